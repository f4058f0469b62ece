#include "Transfer/Accounts/FilePlacement.h"

#include "Platform/PathPrefix.h"

namespace zuvo {

std::optional<QString> FilePlacement::target(const QString& receivedPath) const
{
    auto target = rule.resolve(folders.apply(receivedPath));
    if (target && PathPrefix::normalised(*target) == rule.homeFolder())
        return std::nullopt;
    return target;
}

} // namespace zuvo
