#pragma once

#include <cstdint>

#include <sys/stat.h>

namespace zuvo {

// What a folder was when placing first came to it, so that it can be given back as it was: its
// permission bits (set-id and sticky bits included) and its modification time.
struct FolderState {
    std::uint16_t mode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    static FolderState of(const struct stat& status)
    {
        return {std::uint16_t(status.st_mode & 07777), std::int64_t(status.st_mtim.tv_sec),
                std::int64_t(status.st_mtim.tv_nsec)};
    }

    static void fields(auto& self, auto&& visit)
    {
        visit("mode", self.mode);
        visit("modifiedSeconds", self.modifiedSeconds);
        visit("modifiedNanoseconds", self.modifiedNanoseconds);
    }

    bool operator==(const FolderState&) const = default;
};

} // namespace zuvo
