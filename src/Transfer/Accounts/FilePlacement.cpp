#include "Transfer/Accounts/FilePlacement.h"

#include "Platform/PathPrefix.h"

namespace zuvo {

QString FilePlacement::placed(const QString& receivedPath) const
{
    return shared ? shared->placed(receivedPath, folders) : folders.apply(receivedPath);
}

std::optional<QString> FilePlacement::target(const QString& receivedPath) const
{
    auto target = rule.resolve(placed(receivedPath));
    if (target && PathPrefix::normalised(*target) == rule.homeFolder())
        return std::nullopt;
    return target;
}

} // namespace zuvo
