#include "Transfer/Accounts/PathRewriteRule.h"

#include "Platform/PathPrefix.h"

namespace zuvo {

QString PathRewriteRule::apply(const QString& text) const
{
    return apply(text, nullptr);
}

QString PathRewriteRule::apply(const QString& text, qsizetype* replacements) const
{
    qsizetype count = 0;
    if (pattern.isEmpty()) {
        if (replacements)
            *replacements = 0;
        return text;
    }
    const bool isPath = pattern.startsWith(QLatin1Char('/')) && !pattern.endsWith(QLatin1Char('/'));
    QString out;
    qsizetype from = 0;
    qsizetype found = text.indexOf(pattern, from);
    while (found >= 0) {
        const qsizetype end = found + pattern.size();
        if (!isPath || PathPrefix::endsComponentAt(text, end)) {
            out.append(QStringView(text).mid(from, found - from));
            out.append(replacement);
            from = end;
            ++count;
            found = text.indexOf(pattern, end);
        } else {
            found = text.indexOf(pattern, found + 1);
        }
    }
    if (replacements)
        *replacements = count;
    if (count == 0)
        return text;
    out.append(QStringView(text).mid(from));
    return out;
}

} // namespace zuvo
