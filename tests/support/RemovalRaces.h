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
    enum class Outcome { removed, changed, inUse, keptAside, failed };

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
};

// Ends a removal at a step, as a kill would.
struct RemovalEnded {};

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
    const RemovalRace::Act writeHeld = [program, write](const QString&) { return write(*program, "and more\n"); };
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
    RemovalRace unleased{"written through a held descriptor once compared, without a lease",
                         {{Step::movingAside, openHeld}, {Step::settling, writeHeld}},
                         writeHeldAndClose,
                         {},
                         Outcome::inUse,
                         more,
                         {}};
    // Whatever the program writes after the removal goes to the file removed: without a lease
    // nothing tells it is open; what it wrote before is put back.
    unleased.after = [program](const QString&) {
        ::close(std::exchange(*program, -1));
        return true;
    };
    unleased.withoutLease = true;
    races.push_back(std::move(unleased));
    RemovalRace refused{"renamed over as it is set aside, where nothing renames without replacing", {}, {}, {},
                        Outcome::changed, "saved\n", {}};
    refused.refusedRename = renameOver;
    races.push_back(std::move(refused));
    return races;
}

} // namespace zuvo::test
