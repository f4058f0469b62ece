#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// What the privileged helper tells, besides its reply, of a placed file asked to go only while
// it is unchanged.
struct HelperRemoval {
    // Kept: something else is there now.
    bool changed = false;
    // Kept under another name in its folder, because a new file took its name while the
    // changed one was aside.
    std::optional<QString> keptAs;
    // Kept: another program has it open, or opened it while it was being removed.
    bool inUse = false;

    bool operator==(const HelperRemoval&) const = default;
};

} // namespace zuvo
