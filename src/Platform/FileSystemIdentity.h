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
// acts as already changes nothing.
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
        const int groups = ::getgroups(0, nullptr);
        m_groups.resize(size_t(std::max(groups, 0)));
        if (groups > 0 && ::getgroups(groups, m_groups.data()) != groups)
            throw std::system_error(errno, std::generic_category(), "Cannot read the supplementary groups");
        m_uid = uid_t(::setfsuid(uid_t(-1)));
        m_gid = gid_t(::setfsgid(gid_t(-1)));
        m_previous = actingAs();
        m_taken = true;
        bool taken = ::syscall(SYS_setgroups, account->groups.size(), account->groups.data()) == 0;
        if (taken) {
            ::setfsgid(account->gid);
            taken = gid_t(::setfsgid(gid_t(-1))) == account->gid;
        }
        if (taken) {
            ::setfsuid(account->uid);
            taken = uid_t(::setfsuid(uid_t(-1))) == account->uid;
        }
        if (!taken) {
            restore();
            throw std::system_error(EPERM, std::generic_category(), "Cannot act as the receiving account");
        }
        actingAs() = account->uid;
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
    // The account the calling thread acts as now; root's id when it acts as itself.
    static uid_t& actingAs()
    {
        thread_local uid_t uid = 0;
        return uid;
    }

    void restore()
    {
        // Root's id first: the rights to change the rest come back with it.
        ::setfsuid(0);
        ::setfsgid(m_gid);
        ::syscall(SYS_setgroups, m_groups.size(), m_groups.data());
        ::setfsuid(m_uid);
        actingAs() = m_previous;
        m_taken = false;
    }

    bool m_taken = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    uid_t m_previous = 0;
    std::vector<gid_t> m_groups;
};

} // namespace zuvo
