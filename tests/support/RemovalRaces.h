#pragma once

#include "Platform/AsideRemoval.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

// What a person, or a program of theirs, does to a landed file ("as sent\n") while a cancel
// removes it, at the steps of the removal; how the removal may end (as a kill ends it, a later
// start then settling what it left); and what must be left of the person's bytes: at the file's
// name, or under a hidden name beside it that is named. Each road of the removal (this process,
// the privileged helper) runs the same cases.
struct RemovalRace {
    using Step = AsideRemoval::Step;
    // Acts on the file at `path`; false when the act itself failed.
    using Act = std::function<bool(const QString& path)>;
    // As AsideRemoval's; a copy put back whole or without all of the file's group, mode and
    // times told apart.
    enum class Outcome { removed, changed, inUse, unheld, keptAside, copied, copiedWithoutStatus, notCopied, failed };

    const char* what;
    std::vector<std::pair<Step, Act>> acts;
    // What the program does once the removal is over.
    Act after;
    // The removal ends at that step, as a kill would end it.
    std::optional<Step> endedAt;
    // The removal's outcome, when it was not ended.
    Outcome outcome = Outcome::removed;
    // What is at the file's name in the end; nothing when no file is.
    std::optional<QByteArray> left;
    // What stays under a hidden name beside it.
    std::optional<QByteArray> aside;
    // The file system gives no write lease.
    bool withoutLease = false;
    // The file system cannot rename without replacing: this act (a save renamed over the name)
    // comes as the removal tries to, and the rename is refused.
    Act refusedRename;
    // Done to the landed file before what it is as placed is read, as placing left it so.
    Act placed;
    // The mode of what is left at the file's name, when told.
    std::optional<mode_t> leftMode;
};

// Ends a removal at a step, as a kill would.
struct RemovalEnded {};

// A group no test account is in.
constexpr gid_t kForeignGroup = 65534;

// A program that looked up the file at `path` before a removal moved it aside opens it only once
// it is removed: through this process's descriptor of it, which is all that still leads to it.
// It has to wait for the removal's lease. False when no such descriptor is open here, or the
// open did not wait.
inline bool openRemoved(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray aside =
        QFile::encodeName(path.left(slash + 1) + QLatin1Char('.') + path.mid(slash + 1) + QStringLiteral(".kept-"));
    const QByteArray deleted = " (deleted)";
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(descriptors.filePath(fd));
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        const QByteArray to(target, length > 0 ? qsizetype(length) : 0);
        if (!to.startsWith(aside) || !to.endsWith(deleted))
            continue;
        const int opened = ::open(link.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (opened >= 0)
            ::close(opened);
        return opened < 0 && errno == EWOULDBLOCK;
    }
    return false;
}

// What a removal of the file at `path` runs through in race `race`: the race's acts at their
// steps and its end, and a file system without a write lease or a rename that never replaces,
// as the race has it. The race must outlive them.
struct RemovalSeams {
    AsideRemoval::Watch watch;
    AsideRemoval::Rename rename = AsideRemoval::renameNoReplace;
    AsideRemoval::Lease lease = AsideRemoval::writeLease;
};

inline RemovalSeams removalSeams(const RemovalRace& race, const QString& path)
{
    RemovalSeams seams;
    seams.watch = [&race, path](AsideRemoval::Step step) {
        for (const auto& [at, act] : race.acts) {
            if (at == step) {
                EXPECT_TRUE(act(path));
            }
        }
        if (race.endedAt == step)
            throw RemovalEnded();
    };
    if (race.refusedRename) {
        seams.rename = [&race, path](int, const char*, int, const char*) {
            EXPECT_TRUE(race.refusedRename(path));
            errno = EINVAL;
            return -1;
        };
    }
    if (race.withoutLease) {
        seams.lease = [](int) {
            errno = EINVAL;
            return -1;
        };
    }
    return seams;
}

// The cases, for files made as the account (`uid`, `gid`) when one is given; they share the
// program's open file, which `program` holds.
inline std::vector<RemovalRace> removalRaces(std::shared_ptr<int> program, std::optional<std::pair<uid_t, gid_t>> owner)
{
    using Step = AsideRemoval::Step;
    using Outcome = RemovalRace::Outcome;
    const auto own = [owner](const QString& path) {
        return !owner || ::chown(QFile::encodeName(path).constData(), owner->first, owner->second) == 0;
    };
    const auto write = [](int fd, const QByteArray& bytes) {
        return fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    };
    const RemovalRace::Act renameOver = [own, write](const QString& path) {
        const QByteArray swap = QFile::encodeName(path + ".swp");
        const int fd = ::open(swap.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = write(fd, "saved\n");
        ::close(fd);
        return written && own(path + ".swp") && ::rename(swap.constData(), QFile::encodeName(path).constData()) == 0;
    };
    const RemovalRace::Act appendByName = [own, write](const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        const bool written = write(fd, "and more\n");
        ::close(fd);
        return written && own(path);
    };
    // The same number of bytes, and the time it had before set back.
    const RemovalRace::Act sameSizeTimeBack = [](const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        struct stat before {};
        if (::stat(name.constData(), &before) != 0)
            return false;
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::pwrite(fd, "AS SENT\n", 8, 0) == 8;
        ::close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        return written && ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
    };
    const RemovalRace::Act openHeld = [program](const QString& path) {
        *program = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        return *program >= 0;
    };
    const RemovalRace::Act writeHeldAndClose = [program, write](const QString&) {
        const bool written = write(*program, "and more\n");
        ::close(std::exchange(*program, -1));
        return written;
    };
    // A program opens the file where it stands aside: it has to wait for the removal's lease.
    const RemovalRace::Act openAside = [](const QString& path) {
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const QDir folder(path.left(path.lastIndexOf(QLatin1Char('/'))));
        const QStringList aside = folder.entryList({QLatin1Char('.') + name + QStringLiteral(".kept-*")},
                                                   QDir::Files | QDir::Hidden);
        if (aside.size() != 1)
            return false;
        const int fd = ::open(QFile::encodeName(folder.filePath(aside.first())).constData(),
                              O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return fd < 0 && errno == EWOULDBLOCK;
    };
    const QByteArray sent = "as sent\n";
    const QByteArray more = "as sent\nand more\n";
    std::vector<RemovalRace> races{
        {"nothing saved", {}, {}, {}, Outcome::removed, {}, {}},
        {"held open across the cancel, then written", {{Step::movingAside, openHeld}}, writeHeldAndClose, {},
         Outcome::inUse, more, {}},
        {"opened while it is aside, then written", {{Step::comparing, openAside}}, appendByName, {}, Outcome::inUse,
         more, {}},
        {"opened once it is compared, then written", {{Step::settling, openAside}}, appendByName, {}, Outcome::inUse,
         more, {}},
        {"appended to before it is moved aside", {{Step::movingAside, appendByName}}, {}, {}, Outcome::changed, more,
         {}},
        {"edited keeping its size, its time set back", {{Step::movingAside, sameSizeTimeBack}}, {}, {},
         Outcome::changed, "AS SENT\n", {}},
        {"renamed over before it is moved aside", {{Step::movingAside, renameOver}}, {}, {}, Outcome::changed,
         "saved\n", {}},
        {"saved by renaming while it is aside", {{Step::comparing, renameOver}}, {}, {}, Outcome::removed, "saved\n",
         {}},
        {"saved by its name while it is aside", {{Step::comparing, appendByName}}, {}, {}, Outcome::removed,
         "and more\n", {}},
        {"renamed over once it is compared", {{Step::settling, renameOver}}, {}, {}, Outcome::removed, "saved\n", {}},
        {"opened while it is aside, then renamed over", {{Step::comparing, openAside}, {Step::settling, renameOver}},
         {}, {}, Outcome::keptAside, "saved\n", sent},
        {"ended before it is moved aside", {}, {}, Step::movingAside, {}, sent, {}},
        {"ended while it is aside", {}, {}, Step::comparing, {}, sent, {}},
        {"ended once it is compared", {}, {}, Step::settling, {}, sent, {}},
        {"ended once it is removed", {}, {}, Step::removed, {}, {}, {}},
        {"saved by renaming while it is aside, then ended", {{Step::comparing, renameOver}}, {}, Step::settling, {},
         "saved\n", sent},
    };
    // Without a lease nothing tells whether a program has the file open: it stays as it is, and
    // what a program writes through a descriptor it held across the cancel is in it.
    RemovalRace unleased{"held open across the cancel, then written, without a lease",
                         {{Step::movingAside, openHeld}},
                         writeHeldAndClose,
                         {},
                         Outcome::unheld,
                         more,
                         {}};
    unleased.withoutLease = true;
    races.push_back(std::move(unleased));
    RemovalRace unleasedUntouched{"nothing saved, without a lease", {}, {}, {}, Outcome::unheld, sent, {}};
    unleasedUntouched.withoutLease = true;
    races.push_back(std::move(unleasedUntouched));
    RemovalRace refused{"renamed over as it is set aside, where nothing renames without replacing", {}, {}, {},
                        Outcome::changed, "saved\n", {}};
    refused.refusedRename = renameOver;
    races.push_back(std::move(refused));
    races.push_back(
        {"opened in the instant it is removed", {{Step::removed, openRemoved}}, {}, {}, Outcome::copied, sent, {}});
    if (!owner)
        return races;
    // The account may not give the copy the file's group: the copy's group may do no more than
    // others.
    RemovalRace foreignGroup{"opened in the instant it is removed, its group not one of the account's",
                             {{Step::removed, openRemoved}},
                             {},
                             {},
                             Outcome::copiedWithoutStatus,
                             sent,
                             {}};
    foreignGroup.placed = [owner](const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        return ::chown(name.constData(), owner->first, kForeignGroup) == 0 && ::chmod(name.constData(), 0664) == 0;
    };
    foreignGroup.leftMode = 0644;
    races.push_back(std::move(foreignGroup));
    // The account may not open it: nothing can hold it.
    RemovalRace unreadable{"its owner may not read it", {}, {}, {}, Outcome::unheld, sent, {}};
    unreadable.placed = [](const QString& path) { return ::chmod(QFile::encodeName(path).constData(), 0200) == 0; };
    races.push_back(std::move(unreadable));
    return races;
}

} // namespace zuvo::test
