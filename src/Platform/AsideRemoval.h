#pragma once

#include "Platform/RenameWithoutReplacing.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

// Removes an entry of a folder only while it is the one expected, so that what someone saved
// there meanwhile is never removed with it. The entry is first moved aside within its folder,
// without replacing anything, to a hidden name of its own; the entry moved is then compared, and
// removed when it is the one expected, or else given its name back without replacing anything.
// A program that saves by renaming over the name, or by opening it anew, finds the name free
// once the entry is aside, and its save stays there; an entry that cannot have its name back
// because a new one took it meanwhile stays under its aside name.
//
// Header-only: the privileged helper shares it without linking the application's libraries.
struct AsideRemoval {
    enum class Outcome {
        // The entry was the one expected, and is gone.
        removed,
        // Nothing was at the name.
        gone,
        // Something else was there: it has its name again, as it was.
        putBack,
        // Something else was there, and a new entry took the name meanwhile: it stays under
        // `asideName`, in the same folder.
        keptAside,
        // It could not be moved aside, or removed, for `error`: it has its name, as it was.
        failed,
    };
    // Where a removal is between its steps; a test acts there as a person saving would.
    enum class Step {
        // About to move the entry aside.
        movingAside,
        // Moved aside, about to compare it.
        comparing,
        // Compared, about to remove it or give it its name back.
        settling,
    };

    // Whether the entry moved aside, as its status tells, is the one to remove.
    using Expected = std::function<bool(const struct stat&)>;
    using Watch = std::function<void(Step)>;

    Outcome outcome = Outcome::removed;
    int error = 0;
    // The hidden name the entry was moved to; where it stays when kept aside.
    std::string asideName;

    // A hidden name for `name`'s entry while it is aside: "." name ".kept-" and random digits,
    // or those digits alone when that would be too long a name.
    static std::string asideNameFor(const char* name)
    {
        std::random_device random;
        char digits[17] = {};
        std::snprintf(digits, sizeof digits, "%08x%08x", unsigned(random()), unsigned(random()));
        std::string aside = std::string(".") + name + ".kept-" + digits;
        // The longest name most file systems take, in bytes.
        constexpr size_t kMaxName = 255;
        if (aside.size() > kMaxName)
            aside = std::string(".kept-") + digits;
        return aside;
    }

    // Removes the entry `name` of `folder` while `expected` holds for it, as described above.
    static AsideRemoval remove(int folder, const char* name, const Expected& expected, const Watch& watch = {})
    {
        const auto step = [&watch](Step at) {
            if (watch)
                watch(at);
        };
        AsideRemoval removal;
        step(Step::movingAside);
        // A name already taken is drawn again.
        constexpr int kAttempts = 8;
        for (int attempt = 0;; ++attempt) {
            removal.asideName = asideNameFor(name);
            if (renameWithoutReplacing(folder, name, folder, removal.asideName.c_str()) == 0)
                break;
            if (errno == ENOENT)
                return {Outcome::gone, 0, {}};
            if (errno != EEXIST || attempt + 1 == kAttempts)
                return {Outcome::failed, errno, {}};
        }
        const char* aside = removal.asideName.c_str();
        step(Step::comparing);
        struct stat moved {};
        const bool looked = ::fstatat(folder, aside, &moved, AT_SYMLINK_NOFOLLOW) == 0;
        // Someone took it from where it was put: nothing is left to remove.
        if (!looked && errno == ENOENT)
            return {Outcome::gone, 0, {}};
        const bool same = looked && expected(moved);
        step(Step::settling);
        if (same) {
            if (::unlinkat(folder, aside, 0) == 0 || errno == ENOENT)
                return removal;
            removal.error = errno;
            removal.outcome = Outcome::failed;
        } else {
            removal.outcome = Outcome::putBack;
        }
        if (renameWithoutReplacing(folder, aside, folder, name) == 0)
            return removal;
        if (errno == ENOENT)
            return {Outcome::gone, 0, {}};
        if (removal.error == 0)
            removal.error = errno;
        removal.outcome = Outcome::keptAside;
        return removal;
    }
};

} // namespace zuvo
