#pragma once

#include "Transfer/Files/ConflictDecision.h"
#include "Transfer/Wire/ConflictPolicy.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zuvo {

// Applies the conflict policy to the first chunk of a received file. Stateless; safe on any
// thread.
class ConflictResolver {
public:
    // Nothing at `destinationPath`: proceed under every policy. Otherwise `overwrite` proceeds,
    // `keepNewer` proceeds only when the source's copy is strictly newer than the existing
    // file, `skip` and `ask` skip. `keptHome`: the home root keeps to (ConfinedFolder), whose
    // links are not followed.
    static ConflictDecision resolve(const QString& destinationPath, const std::optional<QDateTime>& sourceModified,
                                    ConflictPolicy policy, const std::optional<QString>& keptHome = std::nullopt);
};

} // namespace zuvo
