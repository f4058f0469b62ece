#include "Transfer/Accounts/FilePlacement.h"

namespace zuvo {

QString FilePlacement::placed(const QString& receivedPath) const
{
    return shared ? shared->placed(receivedPath, folders) : folders.apply(receivedPath);
}

std::optional<QString> FilePlacement::target(const QString& receivedPath) const
{
    // The rule's paths are normalised, as its home is.
    auto target = rule.resolve(placed(receivedPath));
    if (target && *target == rule.homeFolder())
        return std::nullopt;
    return target;
}

} // namespace zuvo
