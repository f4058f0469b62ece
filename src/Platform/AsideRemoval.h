#pragma once

#include "Platform/OpenRegularFile.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

// Removes an entry of a folder only while it is the one expected and nobody else holds it, so
// that no save is ever lost with it. The file is opened and a write lease taken on it, which the
// system grants only while no other program has it open and breaks, telling us, when one opens
// it meanwhile; with the lease held it is compared with what is expected (its change time too,
// which nobody can set back). It is then moved aside within its folder, without replacing
// anything, to a hidden name written down first, so that a removal ended midway leaves it to be
// found again; and it is removed there only while the lease still stands. A program that saves
// by renaming over the name, or by opening it anew, finds the name free once the entry is aside,
// and its save stays there. An entry that cannot have its name back because a new one took it
// meanwhile stays under its aside name.
//
// Where no lease can be had (a file system without them, a file that may not be opened to hold
// it), nothing tells whether another program has the file open or opens it as it goes: it stays
// as it is. Where it cannot move a file without replacing what is at the new name, nothing is
// removed.
//
// Header-only: the privileged helper shares it without linking the application's libraries.
struct AsideRemoval {
    enum class Outcome {
        // The entry was the one expected, and is gone.
        removed,
        // Nothing was at the name.
        gone,
        // Something else is there, or the file changed: it has its name, as it is.
        changed,
        // Another program has the file open, or opened it while it was being removed: it has
        // its name, as it is.
        inUse,
        // No lease could be had on it (for `error`), so nothing could tell whether another program
        // has it open: it has its name, as it is.
        unheld,
        // It changed or was opened, and a new entry took the name meanwhile: it stays under
        // `asideName`, in the same folder.
        keptAside,
        // Another program opened it in the instant it was removed, the lease held until then, and
        // so has the removed file: a copy made through the descriptor still held has its name.
        // `error`, when set, tells why the copy has not all of the file's owner, group, mode and
        // times: it then gives nobody more than the file gave.
        copied,
        // As for `copied`, but the copy could not be finished, for `error`: what of it was made
        // stays under `asideName` (none when nothing could be), and only that program has the
        // whole file.
        notCopied,
        // It could not be moved aside, or removed, for `error`: it has its name, as it was.
        // EOPNOTSUPP: the file system cannot move it without replacing.
        failed,
    };
    // Where a removal is between its steps; a test acts there as a person saving would, or ends
    // the removal there as a kill would.
    enum class Step {
        // About to look at the entry, hold it and move it aside.
        movingAside,
        // Moved aside, about to check it is the one held.
        comparing,
        // Checked, about to remove it or give it its name back.
        settling,
        // Removed, about to look whether anyone opened it meanwhile.
        removed,
    };

    // Whether the entry, as its status tells before it is moved, is the one to remove.
    using Expected = std::function<bool(const struct stat&)>;
    using Watch = std::function<void(Step)>;
    // Renames `from` of `fromFolder` to `to` of `toFolder` only while nothing has that name: 0,
    // or -1 with errno set.
    using Rename = std::function<int(int fromFolder, const char* from, int toFolder, const char* to)>;
    // Takes a write lease on the open file: 0, or -1 with errno set (EAGAIN: it is open elsewhere).
    using Lease = std::function<int(int fd)>;

    struct Options {
        // The hidden name to move the entry to; one is drawn when empty.
        std::string asideName;
        // Told the aside name before the entry is moved there: false keeps it where it is.
        std::function<bool(const std::string&)> record;
        // Told once the aside name no longer needs to be found again.
        std::function<void(const std::string&)> forget;
        Watch watch;
        Rename rename = renameNoReplace;
        Lease lease = writeLease;
        // The caller's own file, which nobody else writes (its temporary file): it goes also where
        // no lease can be had, and is not put back when opened as it goes.
        bool callersOwn = false;
    };

    Outcome outcome = Outcome::removed;
    int error = 0;
    // The hidden name the entry was moved to; where it stays when kept aside.
    std::string asideName;

    static int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to)
    {
        return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
    }

    static int writeLease(int fd)
    {
        // Breaking the lease signals this process: with a signal that is ignored unless handled,
        // not with SIGIO, which would end it.
        if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
            return -1;
        return ::fcntl(fd, F_SETLEASE, F_WRLCK);
    }

    // A hidden name for `name`'s entry while it is aside: "." name ".kept-" and random digits,
    // or those digits alone when that would be too long a name.
    static std::string asideNameFor(const char* name)
    {
        std::random_device random;
        char digits[17] = {};
        std::snprintf(digits, sizeof digits, "%08x%08x", unsigned(random()), unsigned(random()));
        std::string aside = std::string(".") + name + ".kept-" + digits;
        // The longest name most file systems take, in bytes.
        constexpr size_t kMaxName = 255;
        if (aside.size() > kMaxName)
            aside = std::string(".kept-") + digits;
        return aside;
    }

    // Whether `name` may be an aside name: one hidden component.
    static bool isAsideName(const std::string& name)
    {
        constexpr size_t kMaxName = 255;
        return name.size() > 1 && name.size() <= kMaxName && name.front() == '.' && name != ".." && name.find('/') == std::string::npos
            && name.find('\0') == std::string::npos;
    }

    // Removes the entry `name` of `folder` while `expected` holds for it, as described above.
    static AsideRemoval remove(int folder, const char* name, const Expected& expected)
    {
        return remove(folder, name, expected, Options());
    }
    static AsideRemoval remove(int folder, const char* name, const Expected& expected, const Options& options)
    {
        Removal removal(folder, name, options);
        removal.step(Step::movingAside);
        return removal.run(expected);
    }

private:
    // One removal under way, holding the file from its first look to its end.
    class Removal {
    public:
        Removal(int folder, const char* name, const Options& options)
            : m_folder(folder)
            , m_name(name)
            , m_options(options)
        {
        }
        ~Removal()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        Removal(const Removal&) = delete;
        Removal& operator=(const Removal&) = delete;

        void step(Step at) const
        {
            if (m_options.watch)
                m_options.watch(at);
        }

        AsideRemoval run(const Expected& expected)
        {
            struct stat found {};
            if (::fstatat(m_folder, m_name, &found, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? done(Outcome::gone) : failed(errno);
            if (!S_ISREG(found.st_mode))
                return done(Outcome::changed);
            // Opened without waiting on anyone, to be held; only while it is still a regular file,
            // never a device put at its name since it was looked at.
            m_fd = openRegularFile(m_folder, m_name, O_NONBLOCK);
            int unheld = m_fd < 0 ? errno : 0;
            if (unheld == ENOENT || unheld == ELOOP || unheld == ENXIO)
                return done(unheld == ENOENT ? Outcome::gone : Outcome::changed);
            // Another program holds a lease on it.
            if (unheld == EWOULDBLOCK)
                return done(Outcome::inUse);
            struct stat before = found;
            if (m_fd >= 0) {
                if (!m_options.lease)
                    unheld = ENOLCK;
                else if (m_options.lease(m_fd) == 0)
                    m_leased = true;
                else if (errno == EAGAIN)
                    return done(Outcome::inUse);
                else
                    unheld = errno;
                // With the lease, nobody else holds it: its status now tells every change so far.
                if (::fstat(m_fd, &before) != 0)
                    return failed(errno);
                if (before.st_dev != found.st_dev || before.st_ino != found.st_ino)
                    return done(Outcome::changed);
            }
            if (!expected(before))
                return done(Outcome::changed);
            // Nothing could tell whether another program has it open, or opens it as it goes.
            if (!m_leased && !m_options.callersOwn)
                return {Outcome::unheld, unheld, {}};
            if (const int refused = moveAside(); refused != 0)
                return refused == ENOENT ? done(Outcome::gone) : failed(refused);
            const char* aside = m_aside.c_str();
            step(Step::comparing);
            struct stat moved {};
            if (::fstatat(m_folder, aside, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
                // Someone took it from where it was put: nothing is left to remove.
                if (errno == ENOENT)
                    return done(Outcome::gone);
                return putBack(Outcome::changed, errno);
            }
            const bool same = sameContent(moved, before);
            step(Step::settling);
            if (!same)
                return putBack(Outcome::changed, 0);
            if (opened())
                return putBack(Outcome::inUse, 0);
            if (::unlinkat(m_folder, aside, 0) != 0 && errno != ENOENT)
                return putBack(Outcome::failed, errno);
            step(Step::removed);
            // A program that looked it up before it went aside and opens it only now waits for
            // the lease, and then has the removed file.
            if (!m_options.callersOwn && opened())
                return putBackCopy();
            return done(Outcome::removed);
        }

    private:
        // The same file as `before`, with its size and modification time: what the move aside
        // leaves as it was.
        static bool sameContent(const struct stat& now, const struct stat& before)
        {
            return now.st_dev == before.st_dev && now.st_ino == before.st_ino && now.st_size == before.st_size
                && now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
        }

        // Whether another program opened the held file since the lease was taken: it waits for
        // the lease, and then has the file.
        bool opened() const
        {
            return m_leased && (::fcntl(m_fd, F_GETLEASE) != F_WRLCK || m_options.lease(m_fd) != 0);
        }

        // Moves the entry to its aside name, written down first: 0, or the errno of what failed.
        int moveAside()
        {
            // A drawn name already taken is drawn again.
            constexpr int kAttempts = 8;
            for (int attempt = 0;; ++attempt) {
                m_aside = m_options.asideName.empty() ? asideNameFor(m_name) : m_options.asideName;
                if (m_options.record && !m_options.record(m_aside)) {
                    m_aside.clear();
                    return EIO;
                }
                if (m_options.rename(m_folder, m_name, m_folder, m_aside.c_str()) == 0)
                    return 0;
                int refused = errno;
                forgetAside();
                if (refused == EINVAL || refused == ENOSYS || refused == EOPNOTSUPP)
                    return EOPNOTSUPP;
                if (refused != EEXIST || !m_options.asideName.empty() || attempt + 1 == kAttempts)
                    return refused;
            }
        }

        // Gives the entry aside its name back without replacing anything; `outcome` when it has
        // it, and `error` with it.
        AsideRemoval putBack(Outcome outcome, int error)
        {
            m_error = error;
            if (m_options.rename(m_folder, m_aside.c_str(), m_folder, m_name) == 0)
                return done(outcome);
            if (errno == ENOENT)
                return done(Outcome::gone);
            if (m_error == 0)
                m_error = errno;
            return keptAside();
        }

        // Puts a copy of the removed file, read through the descriptor still held, at its name:
        // made whole under a new aside name first, written down, and never removed. Nobody could
        // write to the file while the lease held it, so the copy is the file as compared.
        AsideRemoval putBackCopy()
        {
            // The name it was removed under stands for nothing any more.
            forgetAside();
            m_aside = asideNameFor(m_name);
            if (m_options.record && !m_options.record(m_aside)) {
                m_aside.clear();
                return {Outcome::notCopied, EIO, {}};
            }
            const int copy = ::openat(m_folder, m_aside.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (copy < 0) {
                const int error = errno;
                forgetAside();
                return {Outcome::notCopied, error, {}};
            }
            const int copying = copyInto(copy);
            const int status = copying == 0 ? giveStatus(copy) : 0;
            ::close(copy);
            // What could be copied stays beside it, named: only its own name is kept for the file whole.
            if (copying != 0) {
                forgetAside();
                return {Outcome::notCopied, copying, m_aside};
            }
            return putBack(Outcome::copied, status);
        }

        // Copies every byte of the held file into `copy`: 0, or the errno of what failed.
        int copyInto(int copy) const
        {
            char buffer[65536];
            for (off_t offset = 0;;) {
                const ssize_t read = ::pread(m_fd, buffer, sizeof buffer, offset);
                if (read < 0 && errno == EINTR)
                    continue;
                if (read < 0)
                    return errno;
                if (read == 0)
                    return 0;
                for (ssize_t written = 0; written < read;) {
                    const ssize_t count = ::pwrite(copy, buffer + written, size_t(read - written), offset + written);
                    if (count < 0 && errno != EINTR)
                        return errno;
                    if (count == 0)
                        return EIO;
                    written += count > 0 ? count : 0;
                }
                offset += read;
            }
        }

        // Gives `copy` the held file's owner, group, mode and times: 0, or the errno of the first
        // that could not be given. A group it cannot have (one the account is not in) leaves
        // the copy's group no more than others may.
        int giveStatus(int copy) const
        {
            struct stat file {};
            struct stat made {};
            if (::fstat(m_fd, &file) != 0 || ::fstat(copy, &made) != 0)
                return errno;
            int error = 0;
            mode_t mode = file.st_mode & 07777;
            if ((made.st_uid != file.st_uid || made.st_gid != file.st_gid)
                && ::fchown(copy, file.st_uid, file.st_gid) != 0) {
                error = errno;
                mode = (mode & ~mode_t(S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
            }
            if (::fchmod(copy, mode) != 0 && error == 0)
                error = errno;
            const struct timespec times[2] = {file.st_atim, file.st_mtim};
            if (::futimens(copy, times) != 0 && error == 0)
                error = errno;
            return error;
        }

        AsideRemoval keptAside()
        {
            forgetAside();
            return {Outcome::keptAside, m_error, m_aside};
        }

        AsideRemoval done(Outcome outcome)
        {
            forgetAside();
            return {outcome, outcome == Outcome::failed || outcome == Outcome::copied ? m_error : 0, {}};
        }

        AsideRemoval failed(int error)
        {
            m_error = error;
            return done(Outcome::failed);
        }

        void forgetAside() const
        {
            if (m_options.forget && !m_aside.empty())
                m_options.forget(m_aside);
        }

        int m_folder;
        const char* m_name;
        const Options& m_options;
        int m_fd = -1;
        bool m_leased = false;
        int m_error = 0;
        std::string m_aside;
    };
};

} // namespace zuvo
