#pragma once

#include <cstdint>
#include <tuple>

#include <sys/stat.h>

namespace zuvo {

// What a file is known by on disk: the file itself (device and inode) with its size and
// modification time. A rewrite in place changes the size or the time, a replacement by rename
// the inode. A person can set the modification time back, but not the change time, which
// every change of the file moves on; it is told where it is known.
struct DiskState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // When the file's content or status last changed; both 0 when not told.
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    static DiskState of(const struct stat& status)
    {
        return {std::uint64_t(status.st_dev),        std::uint64_t(status.st_ino),        std::int64_t(status.st_size),
                std::int64_t(status.st_mtim.tv_sec), std::int64_t(status.st_mtim.tv_nsec), std::int64_t(status.st_ctim.tv_sec),
                std::int64_t(status.st_ctim.tv_nsec)};
    }

    bool tellsChange() const { return changedSeconds != 0 || changedNanoseconds != 0; }

    // The same file, size and modification time: what a stamp or an earlier helper tells.
    bool operator==(const DiskState& other) const
    {
        return std::tie(device, inode, size, modifiedSeconds, modifiedNanoseconds)
            == std::tie(other.device, other.inode, other.size, other.modifiedSeconds, other.modifiedNanoseconds);
    }

    // Still the file `earlier` was, unchanged since: equal, and with the same change time where
    // both tell one.
    bool unchangedSince(const DiskState& earlier) const
    {
        return *this == earlier
            && (!tellsChange() || !earlier.tellsChange()
                || (changedSeconds == earlier.changedSeconds && changedNanoseconds == earlier.changedNanoseconds));
    }
};

} // namespace zuvo
