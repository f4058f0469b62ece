#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zuvo {

// The names in the folder open as `folder` but "." and "..", as the system gives them; nothing,
// with errno set, when it cannot be read. The descriptor stays open and its own.
// Header-only: the privileged helper shares it without linking the application's libraries.
inline std::optional<std::vector<QByteArray>> folderNames(int folder)
{
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0)
        return std::nullopt;
    DIR* listing = ::fdopendir(listed);
    if (!listing) {
        ::close(listed);
        return std::nullopt;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// Whether the folder open as `folder` holds anything; false when it cannot be told.
inline bool folderHoldsEntries(int folder)
{
    const int listed = folder >= 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    bool holds = false;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            holds = true;
            break;
        }
    }
    ::closedir(listing);
    return holds;
}

} // namespace zuvo
