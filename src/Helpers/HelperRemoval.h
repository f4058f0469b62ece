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
    // Kept as it is: no hold could be had on it to be sure no other program has it open.
    bool unheld = false;
    // Removed as another program opened it in that instant, which has the removed file now; put
    // back as a copy, or not.
    enum class Copy {
        none,
        // In its place, with the file's group, mode and times.
        whole,
        // In its place, without all of the file's group, mode and times, and open to nobody more
        // than the file was.
        withoutStatus,
        // No whole copy could be made: what could be copied is at `keptAs`, when anything could.
        notMade,
    };
    Copy copy = Copy::none;

    bool operator==(const HelperRemoval&) const = default;
};

} // namespace zuvo
