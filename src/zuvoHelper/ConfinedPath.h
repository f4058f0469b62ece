#pragma once

#include "zuvoHelper/FileDescriptor.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace zuvo::helper {

// Paths inside an owner's home, reached from the home one folder at a time without following
// any symbolic link below it: a link planted in a home must never lead root elsewhere. The
// home's own path is trusted as it stands: the account's home with its links resolved, which
// only the account database and the system lead to (OwnerAccount).
//
// Failures carry the errno of the call that failed.
class ConfinedPath {
public:
    // `home` written plainly: absolute, without empty or "." components and without a trailing
    // slash. Empty when it is not absolute or holds "..".
    static QString plainHome(const QString& home);

    // The components of `path` below `home` (none for the home itself), or nothing when `path`
    // is not absolute, holds a "." or ".." component, or does not lie inside `home` by whole
    // components.
    static std::optional<QStringList> componentsInside(const QString& home, const QString& path);

    struct Folder {
        FileDescriptor fd;
        int error = 0;
    };

    // Who a folder made here belongs to from the moment it is made.
    struct Creator {
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // Opens the folder `components` below `home`. With a creator, missing folders are made with
    // the default mode and given to the creator before anything can be put in them. `opened`,
    // when given, receives each folder opened below the home, from the home down.
    static Folder openFolder(const QString& home, const QStringList& components,
                             std::optional<Creator> creator = std::nullopt,
                             std::vector<FileDescriptor>* opened = nullptr);
};

} // namespace zuvo::helper
