#pragma once

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

// Gives the entry `from` of the folder `fromFolder` the name `to` in `toFolder` only while
// nothing has that name: 0, or -1 with errno set, EEXIST when something has it. A file system
// that cannot rename without replacing gets a second name for the entry and loses the first;
// one that cannot make a second name either has the name looked at just before the rename.
// Header-only: the privileged helper shares it without linking the application's libraries.
inline int renameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    if (::linkat(fromFolder, from, toFolder, to, 0) == 0) {
        // The entry is in place; a first name that stays is only a second name of it.
        ::unlinkat(fromFolder, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return -1;
    struct stat found {};
    if (::fstatat(toFolder, to, &found, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return ::renameat(fromFolder, from, toFolder, to);
}

} // namespace zuvo
