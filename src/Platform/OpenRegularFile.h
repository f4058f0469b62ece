#pragma once

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

// What a regular file is opened for: reading, or reading and writing.
enum class RegularFileAccess { read, readWrite };

// Opens the file that `held` (a descriptor opened with O_PATH) stands for, for reading unless
// `access` says otherwise, only when it is a regular file: through the descriptor, so that what
// opens is the file looked at and never a device, a pipe or a socket put at its name meanwhile.
// `flags` (O_NONBLOCK, say; no access mode) are added to O_NOCTTY | O_CLOEXEC. The descriptor,
// or -1 with errno set: ELOOP for a symbolic link, ENXIO for anything else that is no regular
// file, ENOSYS without /proc. `opened`, when given, receives the status of the file opened.
// Header-only: the privileged helper shares it without linking the application's libraries.
inline int openHeldRegularFile(int held, int flags, RegularFileAccess access = RegularFileAccess::read,
                               struct stat* opened = nullptr)
{
    struct stat status {};
    if (::fstat(held, &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISLNK(status.st_mode) ? ELOOP : ENXIO;
        return -1;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", held);
    const int mode = access == RegularFileAccess::readWrite ? O_RDWR : O_RDONLY;
    const int fd = ::open(path, mode | O_NOCTTY | O_CLOEXEC | (flags & ~O_ACCMODE));
    if (fd < 0) {
        // The descriptor is held: what is missing is /proc, not the file.
        if (errno == ENOENT)
            errno = ENOSYS;
        return -1;
    }
    // Only a /proc that is not the system's could give another file.
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != status.st_dev || now.st_ino != status.st_ino) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    if (opened)
        *opened = now;
    return fd;
}

// Opens the entry `name` of `folder`, as openHeldRegularFile() does, only when it is a regular
// file: a symbolic link is not followed, and what is no regular file is told from its status,
// without being opened.
inline int openRegularFile(int folder, const char* name, int flags, RegularFileAccess access = RegularFileAccess::read)
{
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISLNK(status.st_mode) ? ELOOP : ENXIO;
        return -1;
    }
    const int held = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0)
        return -1;
    const int fd = openHeldRegularFile(held, flags, access);
    const int error = errno;
    ::close(held);
    errno = error;
    return fd;
}

} // namespace zuvo
