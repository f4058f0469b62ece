/*
 * Applies a mapping's rules to text in list order, skipping repeats.
 */
#include "Transfer/Accounts/UserMapping.h"

namespace zuvo {

QString UserMapping::rewrite(const QString& text) const
{
    if (!rewritesPaths())
        return text;
    QString out = text;
    for (qsizetype i = 0; i < pathRewriteRules.size(); ++i) {
        const PathRewriteRule& rule = pathRewriteRules.at(i);
        // A rule equal to an earlier one is skipped, so identical home and users-root rules apply
        // only once.
        if (pathRewriteRules.first(i).contains(rule))
            continue;
        out = rule.apply(out);
    }
    return out;
}

} // namespace zuvo
