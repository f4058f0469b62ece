#pragma once

#include "Platform/AccountIdentity.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zuvo {

// An account's file-system identity, taken by the calling thread for as long as the object
// lives: what the thread makes is the account's from its making (never given to it afterwards
// by name, which a rename could have pointed at something else), and the system refuses the
// thread whatever the account itself could not do. Root takes it to act for another account;
// anyone else, or root for root, acts as itself and nothing changes.
//
// Only the calling thread changes: the file-system user and group ids are the thread's own, and
// so are its supplementary groups when set by the system call itself (the C library's setgroups
// changes every thread of the process). Guards nest: an inner one for the account the thread
// acts as already changes nothing, and one for the process's own work (ProcessOwn) gives the
// thread back its own identity for that while.
//
// Header-only: the privileged helper shares it without linking the application's libraries.
class FileSystemIdentity {
public:
    // Acts as `account` when this process runs as root and it is another account; as itself
    // otherwise. Throws std::system_error when the identity cannot be taken.
    explicit FileSystemIdentity(const std::optional<AccountIdentity>& account)
    {
        if (!account || account->uid == 0 || ::geteuid() != 0 || actingAs() == account->uid)
            return;
        const Identity previous = current();
        if (actingAs() == 0)
            own() = previous;
        take(previous, {account->uid, account->gid, account->groups});
        actingAs() = account->uid;
    }
    // Marks what the process itself keeps (its own state, in its own folders), done by a thread
    // that may be acting for an account: the thread acts as the process again, with root's
    // rights, for as long as the object lives, and then as the account once more.
    struct ProcessOwn {};
    explicit FileSystemIdentity(ProcessOwn)
    {
        if (actingAs() == 0)
            return;
        take(current(), own());
        actingAs() = 0;
    }
    ~FileSystemIdentity()
    {
        if (m_taken)
            restore();
    }
    FileSystemIdentity(const FileSystemIdentity&) = delete;
    FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;

    // The account whose files this process makes when it acts for `account`: that account when
    // this process runs as root, this process's own otherwise.
    static uid_t ownerFor(const std::optional<AccountIdentity>& account)
    {
        return account && ::geteuid() == 0 ? account->uid : ::geteuid();
    }

private:
    // A thread's file-system user and group and its supplementary groups.
    struct Identity {
        uid_t uid = uid_t(-1);
        gid_t gid = gid_t(-1);
        std::vector<gid_t> groups;
    };

    // The account the calling thread acts as now; root's id when it acts as itself.
    static uid_t& actingAs()
    {
        thread_local uid_t uid = 0;
        return uid;
    }
    // What the calling thread was before it first acted for an account: the process's own.
    static Identity& own()
    {
        thread_local Identity identity;
        return identity;
    }

    static Identity current()
    {
        Identity identity;
        const int groups = ::getgroups(0, nullptr);
        identity.groups.resize(size_t(std::max(groups, 0)));
        if (groups > 0 && ::getgroups(groups, identity.groups.data()) != groups)
            throw std::system_error(errno, std::generic_category(), "Cannot read the supplementary groups");
        identity.uid = uid_t(::setfsuid(uid_t(-1)));
        identity.gid = gid_t(::setfsgid(gid_t(-1)));
        return identity;
    }

    // Takes `next`, to give back `previous` at the end; throws when it cannot.
    void take(Identity previous, const Identity& next)
    {
        m_previous = std::move(previous);
        m_previousActing = actingAs();
        m_taken = true;
        if (!apply(next)) {
            restore();
            const char* what = next.uid == 0 ? "Cannot act as this program" : "Cannot act as the receiving account";
            throw std::system_error(EPERM, std::generic_category(), what);
        }
    }

    static bool apply(const Identity& identity)
    {
        // Root's id first: the rights to change the rest come back with it.
        ::setfsuid(0);
        bool taken = ::syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) == 0;
        if (taken) {
            ::setfsgid(identity.gid);
            taken = gid_t(::setfsgid(gid_t(-1))) == identity.gid;
        }
        if (taken) {
            ::setfsuid(identity.uid);
            taken = uid_t(::setfsuid(uid_t(-1))) == identity.uid;
        }
        return taken;
    }

    void restore()
    {
        apply(m_previous);
        actingAs() = m_previousActing;
        m_taken = false;
    }

    bool m_taken = false;
    Identity m_previous;
    uid_t m_previousActing = 0;
};

} // namespace zuvo
