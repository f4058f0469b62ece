/*
 * Converts paths between the home-relative "~" form and absolute form as plain text, takes a
 * path's last component, and turns raw path bytes into readable text. Each one-argument overload
 * looks up the home folder through AppPaths and hands it to its two-argument form, which callers
 * and tests can point at any folder. The bytes are decoded as a whole when all valid UTF-8;
 * otherwise they are walked one character at a time.
 */
#include "Platform/PathText.h"

#include "Platform/AppPaths.h"
#include "Platform/PathPrefix.h"

#include <QUtf8StringView>

namespace zuvo {

QString PathText::expandTilde(const QString& path)
{
    return expandTilde(path, AppPaths::homeFolder());
}

QString PathText::expandTilde(const QString& path, const QString& homeFolder)
{
    // Only "~" and "~/" match, so "~name/x" falls through unchanged.
    if (path == QLatin1String("~"))
        return homeFolder;
    // mid(1) keeps the slash: "~/x" against "/home/ann" gives "/home/ann/x".
    if (path.startsWith(QLatin1String("~/")))
        return homeFolder + path.mid(1);
    return path;
}

QString PathText::tildePath(const QString& absolutePath)
{
    return tildePath(absolutePath, AppPaths::homeFolder());
}

QString PathText::tildePath(const QString& absolutePath, const QString& homeFolder)
{
    // Normalising lets a home given as "/home/ann/" still match. An empty or "/" home is refused
    // because every absolute path would start with it.
    const QString home = PathPrefix::normalised(homeFolder);
    if (home.isEmpty() || home == QLatin1String("/") || !absolutePath.startsWith(home))
        return absolutePath;
    if (absolutePath.size() == home.size())
        return QStringLiteral("~");
    // Whole-component test: "/home/anne/x" against "/home/ann" has 'e' here and stays as it is;
    // "/home/ann/x" becomes "~/x".
    if (absolutePath.at(home.size()) != QLatin1Char('/'))
        return absolutePath;
    return QLatin1Char('~') + absolutePath.mid(home.size());
}

QString PathText::lastComponent(const QString& path)
{
    // With no slash, lastIndexOf gives -1 and mid(0) returns the whole text; a trailing slash
    // gives an empty result.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {

// The length of the UTF-8 character that `lead` starts; 0 for a byte that starts none.
qsizetype utf8Length(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    // Continuation bytes (10xxxxxx) and bytes from 0xF8 up start no character and give 0.
    return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

} // namespace

QString PathText::readable(const QByteArray& path)
{
    if (QUtf8StringView(path).isValidUtf8())
        return QString::fromUtf8(path);
    QString text;
    for (qsizetype at = 0; at < path.size();) {
        const auto lead = uchar(path.at(at));
        const qsizetype length = utf8Length(lead);
        // A character is copied only when all its bytes are present and valid together. Otherwise
        // only the lead byte is escaped and the walk resumes at the next byte: bytes 0x61 0xFF
        // give "a\xFF".
        if (length > 0 && at + length <= path.size()
            && QUtf8StringView(path.constData() + at, length).isValidUtf8()) {
            text += lead == '\\' ? QStringLiteral("\\\\") : QString::fromUtf8(path.constData() + at, length);
            at += length;
        } else {
            text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++at;
        }
    }
    return text;
}

} // namespace zuvo
