#pragma once

#include "Platform/FileSystemIdentity.h"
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
        // Refused with EACCES for a folder another account owns: its path and its owner.
        QString foreign;
        uid_t foreignOwner = 0;
    };

    // Who makes the folders missing on the way, and puts something in the folder opened.
    struct Creator {
        AccountIdentity account;
    };

    // Opens the folder `components` below `home`. With a creator, the way is walked as its
    // account (FileSystemIdentity): missing folders are made owner-only, the account's from
    // their making, and only in a folder the account owns, as the folder opened must be.
    // `opened`, when given, receives each folder opened below the home, from the home down.
    static Folder openFolder(const QString& home, const QStringList& components,
                             std::optional<Creator> creator = std::nullopt,
                             std::vector<FileDescriptor>* opened = nullptr);
    // `folder`, opened at `path`, when it is open and `owner` owns it or it failed already;
    // refused with EACCES otherwise.
    static Folder ownedBy(Folder folder, uid_t owner, const QString& path);
};

} // namespace zuvo::helper
