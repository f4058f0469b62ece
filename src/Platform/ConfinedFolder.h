#pragma once

#include "Platform/FileSystemIdentity.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace zuvo {

// A folder inside an account's home, reached from the home one folder at a time with openat and
// O_NOFOLLOW: a symbolic link on the way is followed only when this process runs as the home's
// own account and the link is that account's own (or root's, which no other account can make).
// So root in another account's home follows no link at all, and a program writing for its own
// user keeps that user's links (a Documents folder kept on another disk) but never one another
// account planted in a folder it may write to. A followed link's target is walked by the same
// rule. The home's own path comes from the account database and is trusted as it stands. Holds
// the folder open; work in it goes through the *at calls on fd(). Failures throw
// std::system_error carrying the errno of the call that failed.
class ConfinedFolder {
public:
    // What becomes of a folder missing on the way: it is made, owner-only (its mode is set
    // once placing is done with it), by the account that is to own it. The walk that makes
    // folders acts as that account (FileSystemIdentity), so that whatever it makes is the
    // account's from its making and nothing is made where the account could not make it; and it
    // makes nothing, nor hands back a folder to put something in, that another account owns.
    // `made`, when given, is told of each folder made, by its path, as soon as it is made.
    struct Creator {
        // The account that receives; without one, the one this process runs as.
        std::optional<AccountIdentity> account;
        std::function<void(const QString& folder)> made;
    };

    // The links a walk follows at most, as the system does.
    static constexpr int kMaxLinks = 40;

    // Opens `folder`, an absolute path that is `home` or lies below it by whole components (no
    // "." or ".." on the way). With a creator, missing folders are made; not inside the target
    // that a link names, which must exist; and the folder opened is the creator's account's,
    // or this fails with EACCES, saying whose it is.
    static ConfinedFolder open(const QString& home, const QString& folder,
                               const std::optional<Creator>& creator = std::nullopt);
    // The folder holding `path` (below `home`), opened as above, and the last name of `path`.
    static std::pair<ConfinedFolder, QByteArray> openParent(const QString& home, const QString& path,
                                                           const std::optional<Creator>& creator = std::nullopt);

    // Who makes the folders missing on the way below `home`: the home's account when this process
    // runs as root and another account owns the home, this process otherwise.
    static Creator creatorIn(const QString& home);
    // Fails with EACCES, saying whose it is, unless the folder open as `fd`, known as `path`,
    // belongs to `owner`.
    static void requireOwner(int fd, uid_t owner, const QString& path);

    // The home this process keeps to by this walk when it works in `home`: the home itself when
    // the process runs as root and another account owns `home` (or it cannot be looked at);
    // nothing when the process may follow the links there as their own user does.
    static std::optional<QString> keptHome(const QString& home);

    // Opens the regular file at `path` for reading, with `flags` (O_NONBLOCK) added, never
    // through a link at it and never anything but a regular file (openRegularFile()): below
    // `keptHome`, its folder opened as open() does, when given, and as the account that owns that
    // home (root sees and reads there only what the account could); by its path otherwise. A
    // descriptor, or -1 with errno set: ELOOP for a link, ENXIO for what is no regular file.
    static int openEntry(const std::optional<QString>& keptHome, const QString& path, int flags);
    // The status of the entry at `path` itself, its folder reached as openEntry() does; 0, or -1
    // with errno set.
    static int statusOf(const std::optional<QString>& keptHome, const QString& path, struct stat& status);
    // Removes the file at `path` below `home`, its folder reached as open() does, whoever runs
    // this process: as placing reached it. 0, or -1 with errno set.
    static int removeFile(const QString& home, const QString& path);

    ConfinedFolder(ConfinedFolder&& other) noexcept;
    ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;
    ~ConfinedFolder();

    int fd() const { return m_fd; }
    // The descriptor, now the caller's to close.
    int release();

private:
    explicit ConfinedFolder(int fd);

    // The links this walk may follow: those of `owner` and root; none without an owner.
    struct Links {
        std::optional<uid_t> owner;
        int left = kMaxLinks;
    };
    // The folder `name` in this one, made when missing and `creator` says so, or the folder a
    // link there leads to when the walk follows it. `path`: where `name` is, for errors.
    ConfinedFolder enter(const QByteArray& name, const std::optional<Creator>& creator, Links& links,
                         const QString& path) const;
    // The folder the link `name` in this one leads to, its target walked by the same rule.
    ConfinedFolder follow(const QByteArray& name, Links& links, const QString& path) const;

    int m_fd = -1;
};

} // namespace zuvo
