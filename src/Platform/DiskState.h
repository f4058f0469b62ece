#pragma once

#include <cstdint>

#include <sys/stat.h>

namespace zuvo {

// What a file is known by on disk: the file itself (device and inode) with its size and
// modification time. A rewrite in place changes the size or the time, a replacement by rename
// the inode.
struct DiskState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    static DiskState of(const struct stat& status)
    {
        return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::int64_t(status.st_size),
                std::int64_t(status.st_mtim.tv_sec), std::int64_t(status.st_mtim.tv_nsec)};
    }

    bool operator==(const DiskState&) const = default;
};

} // namespace zuvo
