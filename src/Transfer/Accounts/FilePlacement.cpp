#include "Transfer/Accounts/FilePlacement.h"

#include "Platform/PathPrefix.h"

namespace zuvo {

std::optional<QString> FilePlacement::target(const QString& receivedPath) const
{
    QString path = receivedPath;
    path = folders.apply(path);
    if (rewriting)
        path = rewriting->rewrite(path);
    auto target = rule.resolve(path);
    if (target && PathPrefix::normalised(*target) == rule.homeFolder())
        return std::nullopt;
    return target;
}

} // namespace zuvo
