#include "Transfer/Accounts/UserMapping.h"

namespace zuvo {

QString UserMapping::rewrite(const QString& text) const
{
    if (!homesDiffer())
        return text;
    QString out = text;
    for (qsizetype i = 0; i < pathRewriteRules.size(); ++i) {
        const PathRewriteRule& rule = pathRewriteRules.at(i);
        if (pathRewriteRules.first(i).contains(rule))
            continue;
        out = rule.apply(out);
    }
    return out;
}

void toJson(Json& json, const UserMapping& value)
{
    json::Writer w(json);
    w.put("sourceUsername", value.sourceUsername);
    w.put("sourceHomeFolder", value.sourceHomeFolder);
    w.put("destinationUsername", value.destinationUsername);
    w.put("destinationHomeFolder", value.destinationHomeFolder);
    w.put("destinationIsMDMManaged", value.destinationIsMDMManaged);
    w.put("pathRewriteRules", value.pathRewriteRules);
}

void fromJson(const Json& json, UserMapping& value)
{
    const json::Reader r(json);
    r.get("sourceUsername", value.sourceUsername);
    r.get("sourceHomeFolder", value.sourceHomeFolder);
    r.get("destinationUsername", value.destinationUsername);
    r.get("destinationHomeFolder", value.destinationHomeFolder);
    r.get("destinationIsMDMManaged", value.destinationIsMDMManaged);
    r.get("pathRewriteRules", value.pathRewriteRules);
}

} // namespace zuvo
