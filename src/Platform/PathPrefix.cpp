/*
 * Tests whether a path lies in a folder by whole path components, and helps a scanner of free text
 * decide where a path starts and ends. Paths are cleaned with QDir::cleanPath before comparing.
 * The text helpers treat whitespace, quotes and common punctuation as separators, and refuse a
 * start right after a remote host written as "host:" or "user@host:".
 */
#include "Platform/PathPrefix.h"

#include <QDir>

#include <iterator>
#include <string>

namespace zuvo {

QString PathPrefix::normalised(const QString& path)
{
    // An empty path is returned as it is, so the empty checks in containsNormalised() still see
    // it.
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(path);
}

bool PathPrefix::contains(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    return containsNormalised(normalised(folder), normalised(path));
}

bool PathPrefix::containsNormalised(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    if (path == folder)
        return true;
    // The root already ends in a slash, so every absolute path lies in it.
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The character after the folder must be a slash, so "/a/b" contains "/a/b/c" but not "/a/bc".
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

bool PathPrefix::containsStrictly(const QString& folder, const QString& path)
{
    // A folder does not strictly contain itself: "/a/b/" and "/a/b" clean to the same path, so
    // this gives false.
    return contains(folder, path) && normalised(folder) != normalised(path);
}

bool PathPrefix::isSeparator(QChar c)
{
    static constexpr char16_t kSeparators[] = u"\"'`=:;,<>()[]{}";
    // Subtracting one leaves out the array's terminating zero, so a NUL character is not taken as
    // a separator.
    return c.isSpace() || std::char_traits<char16_t>::find(kSeparators, std::size(kSeparators) - 1, c.unicode());
}

bool PathPrefix::endsComponentAt(const QString& text, qsizetype position)
{
    if (position >= text.size())
        return true;
    const QChar next = text.at(position);
    return next == QLatin1Char('/') || next == QLatin1Char('\\') || isSeparator(next);
}

bool PathPrefix::startsPathAt(const QString& text, qsizetype position, bool escaped)
{
    if (position <= 0)
        return true;
    const QStringView before = QStringView(text).first(position);
    // After a separator a path starts, unless the text before it is a remote host: in "scp
    // host:/x" the "/" does not start a local path.
    if (isSeparator(before.back()))
        return !endsWithRemoteHost(before);
    // Escaped text writes the scheme's slashes as "\/", so both spellings are accepted.
    if (before.endsWith(escaped ? QLatin1String("file:\\/\\/") : QLatin1String("file://")))
        return true;
    // A path may also follow ":-", ":+" or ":?", as in a shell default such as "${DIR:-/tmp}".
    return before.size() >= 2 && before.at(before.size() - 2) == QLatin1Char(':')
        && QStringView(u"-+?").contains(before.back());
}

bool PathPrefix::endsWithRemoteHost(QStringView before)
{
    if (!before.endsWith(QLatin1Char(':')))
        return false;
    const auto isNameCharacter = [](QChar c) {
        return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('.') || c == QLatin1Char('-')
            || c == QLatin1Char('_');
    };
    // The name just before the colon, and the user's before an "@".
    const auto nameStart = [&](qsizetype end) {
        qsizetype start = end;
        while (start > 0 && isNameCharacter(before.at(start - 1)))
            --start;
        return start;
    };
    const qsizetype colon = before.size() - 1;
    const qsizetype hostStart = nameStart(colon);
    const QStringView host = before.sliced(hostStart, colon - hostStart);
    // A host has a letter or digit first: "." and ".." are folders; "file:" is this computer.
    if (host.isEmpty() || !host.front().isLetterOrNumber()
        || host.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return false;
    qsizetype start = hostStart;
    // With "user@host:", the user name must not be empty; an "@" with nothing before it means no
    // remote host.
    if (start > 0 && before.at(start - 1) == QLatin1Char('@')) {
        start = nameStart(start - 1);
        if (start == hostStart - 1)
            return false;
    }
    // The name must start the text or follow a separator other than a colon: "ssh me@srv:" is a
    // host, while in "x:y:" the "y" follows a colon and is not.
    return start == 0 || (isSeparator(before.at(start - 1)) && before.at(start - 1) != QLatin1Char(':'));
}

} // namespace zuvo
