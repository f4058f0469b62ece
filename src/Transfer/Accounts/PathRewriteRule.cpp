/*
 * Applies one rewrite rule to text. A path pattern goes through replacePaths twice, first as
 * written and then with every slash escaped, while any other non-empty pattern is replaced
 * everywhere as plain text; both ways scan left to right and add to one count.
 */
#include "Transfer/Accounts/PathRewriteRule.h"

#include "Platform/PathPrefix.h"

namespace zuvo {

namespace {

QString escapedSlashes(const QString& path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1String("\\/"));
}

// Replaces every whole-path occurrence of `pattern` in `text`, counting them into `count`.
QString replacePaths(const QString& text, const QString& pattern, const QString& replacement, bool escaped,
                     qsizetype& count)
{
    QString out;
    qsizetype from = 0;
    for (qsizetype found = text.indexOf(pattern); found >= 0;) {
        const qsizetype end = found + pattern.size();
        // A hit that does not start a path or end a component is passed over by one character, so
        // "/home/anne" is skipped while a later true "/home/ann" is still found.
        if (!PathPrefix::startsPathAt(text, found, escaped) || !PathPrefix::endsComponentAt(text, end)) {
            found = text.indexOf(pattern, found + 1);
            continue;
        }
        out.append(QStringView(text).mid(from, found - from));
        out.append(replacement);
        from = end;
        ++count;
        found = text.indexOf(pattern, end);
    }
    // A path pattern is never empty, so from stays 0 only when nothing was replaced and the text
    // is returned as it was.
    if (from == 0)
        return text;
    out.append(QStringView(text).mid(from));
    return out;
}

} // namespace

bool PathRewriteRule::isPath() const
{
    return pattern.startsWith(QLatin1Char('/')) && !pattern.endsWith(QLatin1Char('/'));
}

QString PathRewriteRule::apply(const QString& text) const
{
    return apply(text, nullptr);
}

QString PathRewriteRule::apply(const QString& text, qsizetype* replacements) const
{
    qsizetype count = 0;
    QString out = text;
    if (isPath()) {
        out = replacePaths(out, pattern, replacement, false, count);
        // JSON may write every "/" of a string as "\/".
        out = replacePaths(out, escapedSlashes(pattern), escapedSlashes(replacement), true, count);
    } else if (!pattern.isEmpty()) {
        for (qsizetype found = out.indexOf(pattern); found >= 0; found = out.indexOf(pattern, found)) {
            out.replace(found, pattern.size(), replacement);
            // Searching resumes after the inserted text, so a replacement containing its pattern
            // ("a" to "aa") is not rewritten again, which would never end.
            found += replacement.size();
            ++count;
        }
    }
    if (replacements)
        *replacements = count;
    return out;
}

} // namespace zuvo
