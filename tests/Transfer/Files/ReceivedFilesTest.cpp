#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Wire/Sha256.h"

#include "support/OpenWatch.h"
#include "support/QtPrinters.h"
#include "support/RemovalRaces.h"
#include "support/RunTask.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr quint64 kChunk = 1'048'576;

QByteArray filled(qsizetype size, char value)
{
    return QByteArray(size, value);
}

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

TEST(IncomingFileWriter, BuildsTheFileBesideItsPlaceAndPutsItThereWithItsModeAndTime)
{
    test::TempDir dir;
    const QString target = dir.file("deep/folder/report.pdf");
    IncomingFileWriter writer;
    const QString temporary = writer.create(target);
    writer.write(temporary, 0, filled(kChunk, 'a'));
    writer.write(temporary, kChunk, "tail");
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(temporary.startsWith(dir.file("deep/folder/.report.pdf.zuvo-"))) << temporary.toStdString();
    EXPECT_TRUE(IncomingFileWriter::isTemporaryName(QFileInfo(temporary).fileName()));
    EXPECT_EQ(IncomingFileWriter::sizeOf(temporary), kChunk + 4);
    EXPECT_EQ(statOf(temporary).st_mode & 0777, 0600u) << "private until placed";

    const QDateTime modified(QDate(2019, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const IncomingFileWriter::Placed placed = writer.place(temporary, target, 0640, modified, false);
    EXPECT_FALSE(placed.found) << "nothing was there before";
    // Taken through the file written, once in place: the change time of its move too.
    ASSERT_TRUE(placed.state);
    EXPECT_TRUE(placed.stateAsWritten);
    EXPECT_TRUE(DiskState::of(statOf(target)).unchangedSince(*placed.state));
    EXPECT_TRUE(placed.state->tellsChange());
    EXPECT_EQ(dir.read("deep/folder/report.pdf"), filled(kChunk, 'a') + "tail");
    EXPECT_EQ(statOf(target).st_mode & 0777, 0640u);
    EXPECT_EQ(statOf(target).st_mtim.tv_sec, modified.toSecsSinceEpoch());
    EXPECT_FALSE(IncomingFileWriter::sizeOf(temporary));

    const QString second = writer.create(target);
    EXPECT_NE(second, temporary) << "each file gets a name of its own";
    writer.write(second, 0, "new");
    // Placed where a file is, it replaces it only when asked to; asked not to, it says what
    // is there and waits.
    const IncomingFileWriter::Placed kept = writer.place(second, target, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(kept.found);
    EXPECT_EQ(kept.foundModified, modified);
    EXPECT_EQ(dir.read("deep/folder/report.pdf"), filled(kChunk, 'a') + "tail");
    EXPECT_EQ(IncomingFileWriter::sizeOf(second), 3u);
    EXPECT_TRUE(writer.place(second, target, std::nullopt, std::nullopt, true).found);
    EXPECT_EQ(dir.read("deep/folder/report.pdf"), "new");
}

TEST(IncomingFileWriter, WritesEachTemporaryFileDownUntilItIsPutInPlaceOrDiscarded)
{
    test::TempDir dir;
    test::TempDir state;
    const auto journal = std::make_shared<TemporaryJournal>(state.path(), QStringLiteral("TRANSFER-1"));
    IncomingFileWriter writer;
    writer.setJournal(journal);
    const QString fresh = writer.create(dir.file("new.txt"));
    const QString replacing = writer.create(dir.file("old.txt"));
    const QString dropped = writer.create(dir.file("dropped.txt"));
    EXPECT_EQ(journal->outstanding(), QStringList({dropped, fresh, replacing}));
    dir.write("old.txt", "before");
    EXPECT_FALSE(writer.place(fresh, dir.file("new.txt"), std::nullopt, std::nullopt, false).found);
    EXPECT_TRUE(writer.place(replacing, dir.file("old.txt"), std::nullopt, std::nullopt, false).found);
    EXPECT_EQ(journal->outstanding(), QStringList({dropped, replacing})) << "one not placed is still written down";
    EXPECT_TRUE(writer.place(replacing, dir.file("old.txt"), std::nullopt, std::nullopt, true).found);
    writer.discard(dropped);
    EXPECT_TRUE(journal->outstanding().isEmpty()) << "a new file as well as one that replaced another";
}

// An entry the disk would not take whole is not lost: the journal is written whole with it at
// the next entry, and a piece of an entry cut short names no file.
TEST(TemporaryJournal, AnEntryThatCouldNotBeWrittenIsWrittenWithTheNext)
{
    test::TempDir state;
    const QString id = QStringLiteral("TRANSFER-2");
    const QString path = state.file(id + ".temporaries");
    {
        TemporaryJournal journal(state.path(), id);
        journal.record(QStringLiteral("/home/a/.x.zuvo-1"));
        // The file may grow by a few bytes only, as on a disk that is full: a short write.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limits {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limits), 0);
        struct rlimit tight = limits;
        tight.rlim_cur = rlim_t(QFileInfo(path).size() + 5);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        journal.record(QStringLiteral("/home/a/.y.zuvo-2"));
        ::setrlimit(RLIMIT_FSIZE, &limits);
        ::signal(SIGXFSZ, previous);
        EXPECT_EQ(QFileInfo(path).size(), qint64(sizeof "/home/a/.x.zuvo-1") + 5) << "a piece of the entry";
        journal.record(QStringLiteral("/home/a/.w.zuvo-3"));
    }
    EXPECT_EQ(TemporaryJournal(state.path(), id).outstanding(),
              QStringList({"/home/a/.w.zuvo-3", "/home/a/.x.zuvo-1", "/home/a/.y.zuvo-2"}));

    QFile torn(path);
    ASSERT_TRUE(torn.open(QIODevice::Append));
    torn.write("/home/a/.z.zu");
    torn.close();
    {
        TemporaryJournal journal(state.path(), id);
        journal.record(QStringLiteral("/home/a/.v.zuvo-4"));
    }
    EXPECT_EQ(TemporaryJournal(state.path(), id).outstanding(),
              QStringList({"/home/a/.v.zuvo-4", "/home/a/.w.zuvo-3", "/home/a/.x.zuvo-1", "/home/a/.y.zuvo-2"}));
}

TEST(IncomingFileWriter, NeverOpensAFileThatWasThereAsItsTemporaryFile)
{
    test::TempDir dir;
    IncomingFileWriter writer;
    // Files whose names look like temporary files are files like any other.
    const QString lookalike = dir.write(".a.zuvo-0000000000000000", "someone's file");
    const QString temporary = writer.create(dir.file("a"));
    EXPECT_NE(temporary, lookalike);
    writer.write(temporary, 0, "received");
    writer.place(temporary, dir.file("a"), std::nullopt, std::nullopt, false);
    EXPECT_EQ(dir.read(".a.zuvo-0000000000000000"), "someone's file");
    EXPECT_EQ(dir.read("a"), "received");

    for (const QString& name : {QString("a"), QString("."), QString(".."), QString(".x/y.zuvo-1"),
                                QString(".plain")})
        EXPECT_FALSE(IncomingFileWriter::isTemporaryName(name)) << name.toStdString();
}

TEST(IncomingFileWriter, ContinuesATemporaryFileOfAnEarlierRunCutToWhatWasRecorded)
{
    test::TempDir dir;
    const QString target = dir.file("movie.mov");
    QString temporary;
    {
        IncomingFileWriter earlier;
        temporary = earlier.create(target);
        earlier.write(temporary, 0, filled(kChunk, 'x'));
        // Written after the last record of the earlier run: cut away again.
        earlier.write(temporary, kChunk, filled(300, 'z'));
    }
    IncomingFileWriter writer;
    writer.reopen(temporary, kChunk);
    EXPECT_EQ(IncomingFileWriter::sizeOf(temporary), kChunk);
    writer.write(temporary, kChunk, filled(10, 'y'));
    writer.place(temporary, target, std::nullopt, std::nullopt, false);
    EXPECT_EQ(dir.read("movie.mov"), filled(kChunk, 'x') + filled(10, 'y'));

    try {
        writer.write(dir.file(".never-started.zuvo-1"), 3 * kChunk, "z");
        FAIL() << "a later chunk needs the file its first chunk made";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(IncomingFileWriter, AFolderThatIsAFileOrAFileThatIsAFolderFailsThatFileOnly)
{
    test::TempDir dir;
    dir.write("a", "a file where the source has a folder");
    QDir().mkpath(dir.file("b"));
    IncomingFileWriter writer;
    try {
        writer.create(dir.file("a/inside"));
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOTDIR);
    }
    const QString temporary = writer.create(dir.file("b"));
    writer.write(temporary, 0, "x");
    try {
        writer.place(temporary, dir.file("b"), std::nullopt, std::nullopt, true);
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    writer.discard(temporary);
    EXPECT_FALSE(IncomingFileWriter::sizeOf(temporary));
    EXPECT_EQ(dir.read("a"), "a file where the source has a folder");
}

TEST(IncomingFileWriter, KeepsHolesWhereZerosFollowTheEndAndWritesZerosOverData)
{
    test::TempDir dir;
    const QString target = dir.file("disk.img");
    IncomingFileWriter writer;
    const QString temporary = writer.create(target);
    writer.write(temporary, 0, filled(kChunk, 0));
    writer.write(temporary, kChunk, filled(kChunk, 0));
    writer.write(temporary, 2 * kChunk, filled(100, 'd'));
    writer.write(temporary, 3 * kChunk, filled(kChunk, 0));
    // A chunk sent again over data of an earlier attempt must overwrite it.
    writer.write(temporary, 2 * kChunk, filled(100, 0));
    writer.place(temporary, target, std::nullopt, std::nullopt, false);

    const QByteArray bytes = dir.read("disk.img");
    EXPECT_EQ(bytes, filled(4 * kChunk, 0));
    EXPECT_LT(qint64(statOf(target).st_blocks) * 512, qint64(kChunk)) << "the holes take no space";
}

TEST(IncomingFileWriter, NamesTheTemporaryFileOfAVeryLongNameByItsTokenAlone)
{
    test::TempDir dir;
    const QString name = QString(250, QChar('n'));
    IncomingFileWriter writer;
    const QString temporary = writer.create(dir.file(name));
    EXPECT_TRUE(temporary.startsWith(dir.path() + "/.zuvo-"));
    EXPECT_LE(QFile::encodeName(QFileInfo(temporary).fileName()).size(), 255);
    writer.write(temporary, 0, "long");
    writer.place(temporary, dir.file(name), std::nullopt, std::nullopt, false);
    EXPECT_EQ(dir.read(name), "long");
}

// Root writing into another account's home: a link that account planted, at a folder or at a
// name, never leads the writer elsewhere, while the account gets everything made in its home.
TEST(IncomingFileWriter, WritingForAnotherAccountFollowsNoLinkInItsHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root writes for another account";
    constexpr uid_t kAccount = 4242;
    test::TempDir dir;
    // The account reaches its home.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString home = dir.mkdir(QStringLiteral("home/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kAccount, kAccount), 0);
    const QString elsewhere = dir.mkdir(QStringLiteral("elsewhere"), 0755);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(home + "/Docs").constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(home + "/Docs").constData(), kAccount, kAccount), 0);

    IncomingFileWriter writer;
    writer.setHome(home, AccountIdentity{{}, kAccount, kAccount, {kAccount}, home});
    const QString landed = home + QStringLiteral("/Projects/site/a.txt");
    const QString temporary = writer.create(landed);
    writer.write(temporary, 0, "a");
    writer.place(temporary, landed, 0640, std::nullopt, false);
    EXPECT_EQ(statOf(landed).st_uid, kAccount);
    EXPECT_EQ(statOf(home + "/Projects").st_uid, kAccount);
    EXPECT_EQ(statOf(home + "/Projects/site").st_uid, kAccount);

    // A folder swapped for a link while its file is written: the file is put in place in the
    // folder it was made in, wherever that is now, never where the link leads.
    const QString swapped = home + QStringLiteral("/Projects/late/b.txt");
    const QString late = writer.create(swapped);
    writer.write(late, 0, "b");
    ASSERT_EQ(::rename(QFile::encodeName(home + "/Projects/late").constData(),
                       QFile::encodeName(home + "/Projects/aside").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(home + "/Projects/late").constData()),
              0);
    writer.place(late, swapped, 0640, std::nullopt, false);
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/Projects/aside/b.txt")));

    EXPECT_THROW(writer.create(home + QStringLiteral("/Docs/b.txt")), std::system_error);
    EXPECT_THROW(writer.makeFolder(home + QStringLiteral("/Docs/sub"), 0700), std::system_error);
    EXPECT_THROW(writer.finishFolder(home + QStringLiteral("/Docs"), 0700, std::nullopt), std::system_error);
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing made through the link";
    EXPECT_EQ(statOf(elsewhere).st_mode & 0777, 0755u);
    EXPECT_EQ(statOf(elsewhere).st_uid, 0u);

    // The running user's own links are its to follow.
    IncomingFileWriter own;
    const QString mine = own.create(home + QStringLiteral("/Docs/c.txt"));
    own.place(mine, home + QStringLiteral("/Docs/c.txt"), 0600, std::nullopt, false);
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/c.txt")));
}

// Root writing for another account does it as that account: what it makes is the account's from
// its making, owner-only, and nothing is made or placed in a folder another account owns, root's
// included, which keeps its mode and time and is named with why. What takes the name of a folder
// right after it was made stays whose it is.
TEST(IncomingFileWriter, RootWritingForAnotherAccountMakesAsItAndOnlyInItsFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root writes for another account";
    constexpr uid_t kAccount = 4242;
    constexpr uid_t kAnother = 4243;
    test::TempDir dir;
    // The account reaches its home.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString home = dir.mkdir(QStringLiteral("home/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kAccount, kAccount), 0);
    const QString roots = dir.mkdir(QStringLiteral("home/bob/rootowned"), 0555);
    const QString anothers = dir.mkdir(QStringLiteral("home/bob/anothers"), 0777);
    ASSERT_EQ(::chown(QFile::encodeName(anothers).constData(), kAnother, kAnother), 0);
    const struct timespec longAgo[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    for (const QString& folder : {roots, anothers})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), longAgo, 0), 0);

    IncomingFileWriter writer;
    writer.setHome(home, AccountIdentity{{}, kAccount, kAccount, {kAccount}, home});
    const QString landed = home + QStringLiteral("/made/deeper/a.txt");
    writer.place(writer.create(landed), landed, 0640, std::nullopt, false);
    EXPECT_EQ(writer.makeFolder(home + QStringLiteral("/listed"), 0755), std::nullopt);
    for (const QString& made : {home + "/made", home + "/made/deeper", landed, home + "/listed"})
        EXPECT_EQ(statOf(made).st_uid, kAccount) << made.toStdString();
    EXPECT_EQ(statOf(home + "/made").st_mode & 07777, 0700u) << "owner-only until placing is done with it";
    EXPECT_EQ(statOf(home + "/listed").st_mode & 07777, 0755u);

    for (const auto& [folder, whose] : {std::pair(roots, "root"), std::pair(anothers, "user id 4243")}) {
        SCOPED_TRACE(whose);
        const std::string why =
            "The folder " + folder.toStdString() + " belongs to another account (" + whose + "): nothing is put in it";
        const auto failsWithWhy = [&why](const std::function<void()>& step) {
            try {
                step();
                ADD_FAILURE() << "did not fail";
            } catch (const std::system_error& error) {
                EXPECT_TRUE(std::string(error.what()).starts_with(why)) << error.what();
            }
        };
        failsWithWhy([&] { writer.create(folder + "/b.txt"); });
        failsWithWhy([&] { writer.create(folder + "/below/b.txt"); });
        failsWithWhy([&] { writer.makeFolder(folder + "/below", 0700); });
        failsWithWhy([&] { writer.makeFolder(folder, 0700); });
        EXPECT_TRUE(QDir(folder).isEmpty());
        EXPECT_EQ(statOf(folder).st_mtim.tv_sec, 1'500'000'000) << "its time is as it was";
    }
    EXPECT_EQ(statOf(roots).st_mode & 07777, 0555u);
    EXPECT_EQ(statOf(anothers).st_mode & 07777, 0777u);

    // Right after a folder is made, the account moves it away and puts a folder of root's in its
    // place: nothing is given to anyone afterwards, so root's stays root's.
    const QString raced = home + QStringLiteral("/raced");
    const QString rootsSpare = dir.mkdir(QStringLiteral("home/bob/roots-spare"));
    writer.setFolderWatch([&](const QString& folder) {
        if (folder == raced) {
            ::rename(QFile::encodeName(raced).constData(), QFile::encodeName(raced + "-moved").constData());
            ::rename(QFile::encodeName(rootsSpare).constData(), QFile::encodeName(raced).constData());
        }
    });
    EXPECT_EQ(writer.makeFolder(raced, 0755), std::nullopt);
    EXPECT_EQ(statOf(raced).st_uid, 0u) << "root's folder stays root's";
    EXPECT_EQ(statOf(raced + "-moved").st_uid, kAccount);
    EXPECT_THROW(writer.create(raced + QStringLiteral("/c.txt")), std::system_error);
}

// Root placing for another account without the helper: the file found at a place holding the
// bytes received is given its mode and time as the account, through the descriptor that read it.
// Right after her own file was read, the account swaps a file of root's into its name: root's
// keeps its mode and time, and nothing of it is read.
TEST(IncomingFileWriter, RootStampsAndReadsAFoundFileAsTheAccountThroughWhatFoundIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root writes for another account";
    constexpr uid_t kAccount = 4242;
    test::TempDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString home = dir.mkdir(QStringLiteral("home/ann"));
    const QString documents = dir.mkdir(QStringLiteral("home/ann/Documents"));
    const QByteArray bytes = "the same bytes\n";
    const QString target = dir.write(QStringLiteral("home/ann/Documents/notes.txt"), bytes, 0600);
    for (const QString& hers : {home, documents, target})
        ASSERT_EQ(::chown(QFile::encodeName(hers).constData(), kAccount, kAccount), 0);
    // Root's, left in her folder, which she may rename.
    const QString roots = dir.write(QStringLiteral("home/ann/Documents/.roots"), bytes, 0600);
    const struct timespec longAgo[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(roots).constData(), longAgo, 0), 0);

    IncomingFileWriter writer;
    writer.setHome(home, AccountIdentity{{}, kAccount, kAccount, {kAccount}, home});
    const IncomingFileWriter::Content content{quint64(bytes.size()), Sha256::hex(bytes)};
    ASSERT_TRUE(writer.holds(target, content));
    const QString moved = documents + QStringLiteral("/notes moved.txt");
    ASSERT_EQ(::rename(QFile::encodeName(target).constData(), QFile::encodeName(moved).constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(roots).constData(), QFile::encodeName(target).constData()), 0);
    const QDateTime modified(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    writer.giveStamp(target, 0666, modified);
    EXPECT_EQ(statOf(moved).st_mode & 07777, 0666u) << "the file that was read is the one stamped";
    EXPECT_EQ(statOf(moved).st_mtim.tv_sec, modified.toSecsSinceEpoch());

    // Looked at anew, root's file is out of the account's reach: not read, not stamped, and the
    // stamp not given is told.
    EXPECT_FALSE(writer.holds(target, content));
    EXPECT_EQ(writer.contents(target, quint64(bytes.size())), std::nullopt);
    EXPECT_THROW(writer.giveStamp(target, 0666, modified), std::system_error);
    EXPECT_EQ(statOf(target).st_uid, 0u);
    EXPECT_EQ(statOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(target).st_mtim.tv_sec, 1'500'000'000);
}

// The part of a file an earlier run left is hashed through the descriptor that continues it:
// what stands at its name meanwhile (a link to another file) is never read.
TEST(IncomingFileWriter, HashesTheEarlierPartThroughTheFileItContinues)
{
    test::TempDir dir;
    QString temporary;
    {
        IncomingFileWriter earlier;
        temporary = earlier.create(dir.file("movie.mov"));
        earlier.write(temporary, 0, filled(kChunk + 10, 'x'));
    }
    const QString other = dir.write(QStringLiteral("other"), filled(2 * kChunk, 'o'));
    IncomingFileWriter writer;
    writer.reopen(temporary, kChunk);
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(temporary + "-moved").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(temporary).constData()), 0);
    Sha256 hash;
    writer.hashCurrent(hash, kChunk);
    EXPECT_EQ(hash.finishHex(), Sha256::hex(filled(kChunk, 'x')));
    Sha256 longer;
    EXPECT_THROW(writer.hashCurrent(longer, kChunk + 1), std::system_error) << "it holds no more";
}

// Root's journal lies in root's own folder, which the account it receives for may not write in.
// Written by a thread acting as that account (a cancel's removal writes down each hidden name
// there), it is still written, reopened and rewritten whole, as root: every entry is there.
TEST(TemporaryJournal, IsKeptWithThisProgramsRightsByAThreadActingForAnAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root acts for another account";
    constexpr uid_t kAccount = 4242;
    test::TempDir state;
    ASSERT_EQ(::chmod(QFile::encodeName(state.path()).constData(), 0700), 0);
    const QString id = QStringLiteral("TRANSFER-3");
    // More than are appended before the journal is written whole again.
    constexpr int kEntries = 1'500;
    {
        TemporaryJournal journal(state.path(), id);
        const FileSystemIdentity acting(AccountIdentity{{}, kAccount, kAccount, {kAccount}, {}});
        for (int i = 0; i < kEntries; ++i) {
            const TemporaryJournal::Aside aside{QStringLiteral("/home/ann/f%1").arg(i),
                                                QStringLiteral(".f.kept-%1").arg(i)};
            ASSERT_TRUE(journal.recordAside(aside)) << i;
            if (i % 2 == 0)
                journal.settleAside(aside);
        }
        journal.compact();
    }
    const QList<TemporaryJournal::Aside> kept = TemporaryJournal(state.path(), id).asides();
    EXPECT_EQ(kept.size(), kEntries / 2);
    EXPECT_EQ(statOf(state.file(id + ".temporaries")).st_uid, 0u);
}

// Writing for its own user into that user's home, the writer keeps the user's own links (a
// folder kept on another disk) but not one another account planted in a folder the user shares.
TEST(IncomingFileWriter, WritingForItsOwnUserFollowsOnlyThatUsersLinks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another account's is made by root";
    constexpr uid_t kOther = 4242;
    test::TempDir dir;
    // The running user's home, with a folder others may write to.
    const QString home = dir.mkdir(QStringLiteral("home"));
    const QString shared = dir.mkdir(QStringLiteral("home/shared"), 01777);
    const QString disk = dir.mkdir(QStringLiteral("disk"), 0755);
    const QString others = dir.mkdir(QStringLiteral("others"), 0755);
    const auto link = [](const QString& target, const QString& at, uid_t owner) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0
            && ::lchown(QFile::encodeName(at).constData(), owner, owner) == 0;
    };
    ASSERT_TRUE(link(disk, home + "/Documents", ::geteuid()));
    ASSERT_TRUE(link(others, shared + "/drop", kOther));
    // A link of the user's own that leads through another's is refused there.
    ASSERT_TRUE(link(shared + "/drop", home + "/Through", ::geteuid()));

    IncomingFileWriter writer;
    writer.setHome(home, std::nullopt);
    const QString kept = home + QStringLiteral("/Documents/sub/a.txt");
    writer.place(writer.create(kept), kept, 0600, std::nullopt, false);
    EXPECT_TRUE(QFileInfo::exists(disk + "/sub/a.txt")) << "the user's own link leads the file";
    writer.makeFolder(home + QStringLiteral("/Documents/made"), 0700);
    EXPECT_TRUE(QFileInfo(disk + "/made").isDir());

    for (const QString& folder : {shared + "/drop", home + "/Through"}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_THROW(writer.create(folder + "/b.txt"), std::system_error);
        EXPECT_THROW(writer.makeFolder(folder + "/sub", 0700), std::system_error);
        EXPECT_THROW(writer.finishFolder(folder, 0700, std::nullopt), std::system_error);
    }
    EXPECT_TRUE(QDir(others).isEmpty()) << "nothing made through another account's link";
    EXPECT_EQ(statOf(others).st_mode & 0777, 0755u);
}

// The writer tells each folder it makes, on the way to a file or to a folder and the folder asked
// for, the highest first, so that a cancel knows them as the transfer's; none that was there.
TEST(IncomingFileWriter, TellsEachFolderItMakesAndNoneThatWasThere)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home"));
    dir.mkdir(QStringLiteral("home/Documents"));
    IncomingFileWriter writer;
    writer.setHome(home, std::nullopt);
    QStringList made;
    writer.setFolderWatch([&made](const QString& folder) { made.append(folder); });
    const QString file = home + QStringLiteral("/Documents/a/b/c.txt");
    writer.place(writer.create(file), file, 0600, std::nullopt, false);
    EXPECT_EQ(writer.makeFolder(home + QStringLiteral("/Music/new"), 0700), std::nullopt) << "made now";
    EXPECT_NE(writer.makeFolder(home + QStringLiteral("/Documents/a"), std::nullopt), std::nullopt) << "there";
    EXPECT_EQ(made,
              QStringList({home + "/Documents/a", home + "/Documents/a/b", home + "/Music", home + "/Music/new"}));
}

// The files of one folder walk the way from the home once; what becomes of the folder between
// two of them still leads none elsewhere. One removed, and made again, gets the next file where it
// is now; one moved away, with a link in its place, gets it where it went, never where the link
// leads; one that fails the walk is walked again for the next.
TEST(IncomingFileWriter, AFolderKeptForItsNextFileLeadsNoneElsewhere)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home"));
    const QString elsewhere = dir.mkdir(QStringLiteral("elsewhere"));
    IncomingFileWriter writer;
    writer.setHome(home, std::nullopt);
    const QString folder = home + QStringLiteral("/Music");
    const auto receive = [&writer](const QString& path) {
        const QString temporary = writer.create(path);
        writer.write(temporary, 0, "x");
        writer.place(temporary, path, 0600, std::nullopt, false);
    };
    receive(folder + "/a.txt");
    receive(folder + "/b.txt");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt", "b.txt"}));

    ASSERT_TRUE(QDir(folder).removeRecursively());
    receive(folder + "/c.txt");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"c.txt"})) << "made again";

    ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(home + "/Moved").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0);
    receive(folder + "/d.txt");
    EXPECT_EQ(QDir(home + "/Moved").entryList(QDir::Files | QDir::Hidden), QStringList({"c.txt", "d.txt"}));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // Another folder, and back: the name is walked again, and a file there is no folder.
    receive(home + QStringLiteral("/Other/e.txt"));
    ASSERT_EQ(::unlink(QFile::encodeName(folder).constData()), 0);
    dir.write(QStringLiteral("home/Music"), "a file");
    EXPECT_THROW(writer.create(folder + "/f.txt"), std::system_error);
    EXPECT_THROW(writer.create(folder + "/f.txt"), std::system_error) << "nothing kept of a failed walk";
    ASSERT_EQ(::unlink(QFile::encodeName(folder).constData()), 0);
    receive(folder + "/g.txt");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"g.txt"}));
    EXPECT_EQ(QDir(home + "/Moved").entryList(QDir::Files | QDir::Hidden), QStringList({"c.txt", "d.txt"}));
}

// A person's program holds the landed file open and writes to it, saves over it, or edits it
// keeping its size and setting its time back, or the removal is ended midway as a kill ends it,
// at each step of a cancel's removal in turn: the person's bytes are always at the file's name,
// or under a hidden name beside it that the removal, or a later start, names. The placed file
// goes only while it is as placed and held so that nobody has it open: where no lease can be had
// it stays, and one a program opens in the instant it is removed is put back as a copy.
TEST(IncomingFileWriter, APersonsBytesOutliveEveryRaceWithTheRemovalOfAPlacedFile)
{
    using Outcome = IncomingFileWriter::Removal::Outcome;
    using Race = test::RemovalRace;
    const std::map<Race::Outcome, Outcome> outcomes{{Race::Outcome::removed, Outcome::removed},
                                                    {Race::Outcome::changed, Outcome::changed},
                                                    {Race::Outcome::inUse, Outcome::inUse},
                                                    {Race::Outcome::unheld, Outcome::unheld},
                                                    {Race::Outcome::keptAside, Outcome::keptAside},
                                                    {Race::Outcome::copied, Outcome::copied},
                                                    {Race::Outcome::copiedWithoutStatus, Outcome::copied},
                                                    {Race::Outcome::notCopied, Outcome::notCopied},
                                                    {Race::Outcome::failed, Outcome::failed}};
    const auto program = std::make_shared<int>(-1);
    for (const Race& c : test::removalRaces(program, std::nullopt)) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const QString home = dir.mkdir("home");
        const QString folder = dir.mkdir("home/Documents");
        const QString path = dir.write("home/Documents/notes.txt", "as sent\n");
        if (c.placed) {
            ASSERT_TRUE(c.placed(path));
        }
        const DiskState placed = DiskState::of(statOf(path));
        const QString state = dir.mkdir("state");
        const QString transferID = QStringLiteral("4F1C2B3A-5D6E-4F70-8192-A3B4C5D6E7F8");
        auto journal = std::make_shared<TemporaryJournal>(state, transferID);
        IncomingFileWriter writer;
        writer.setJournal(journal);
        writer.setHome(home, std::nullopt);
        const test::RemovalSeams seams = test::removalSeams(c, path);
        writer.setRemovalWatch(seams.watch, seams.rename, seams.lease);

        std::optional<IncomingFileWriter::Removal> removal;
        try {
            removal = writer.removeUnchanged(path, placed);
        } catch (const test::RemovalEnded&) {
        }
        ASSERT_EQ(removal.has_value(), !c.endedAt);
        QStringList named;
        if (removal) {
            EXPECT_EQ(removal->outcome, outcomes.at(c.outcome)) << removal->reason.toStdString();
            if (removal->outcome == Outcome::copied) {
                EXPECT_EQ(removal->reason.isEmpty(), c.outcome == Race::Outcome::copied) << "what the copy lacks";
            }
            if (removal->outcome == Outcome::keptAside)
                named.append(removal->keptAs);
        } else {
            // A later start settles what the journal says was left aside.
            IncomingFileWriter later;
            later.setJournal(std::make_shared<TemporaryJournal>(state, transferID));
            later.setHome(home, std::nullopt);
            for (const TemporaryJournal::Aside& aside : later.removeLeftovers(std::nullopt).keptAside)
                named.append(aside.asidePath());
        }
        if (c.after) {
            EXPECT_TRUE(c.after(path));
        }

        QFile left(path);
        EXPECT_EQ(left.exists(), c.left.has_value());
        if (c.left && left.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(left.readAll(), *c.left);
        }
        if (c.leftMode) {
            EXPECT_EQ(statOf(path).st_mode & 07777, *c.leftMode);
        }
        QStringList hidden = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        hidden.removeOne("notes.txt");
        // A killed process's journal is gone with it.
        if (!c.endedAt)
            journal->compact();
        EXPECT_EQ(TemporaryJournal(state, transferID).asides(), QList<TemporaryJournal::Aside>())
            << "nothing is left written down";
        if (!c.aside) {
            EXPECT_EQ(hidden, QStringList()) << "nothing else is left";
            continue;
        }
        ASSERT_EQ(hidden.size(), 1);
        EXPECT_TRUE(hidden.first().startsWith(".notes.txt.kept-")) << hidden.first().toStdString();
        EXPECT_EQ(named, QStringList{folder + "/" + hidden.first()}) << "where it is, named";
        QFile aside(folder + "/" + hidden.first());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), *c.aside);
    }
}

// A file a program opens in the instant a cancel removes it is put back as a copy; where the disk
// has no room for the whole copy, what could be copied stays beside it under a hidden name, which
// the removal names, and is not removed.
TEST(IncomingFileWriter, ACopyPutBackThatCannotBeFinishedStaysBesideAndIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    test::TempDir dir;
    const QString home = dir.mkdir("home");
    const test::SmallFileSystem disk(home, "1m");
    ASSERT_TRUE(disk.mounted());
    const QString folder = dir.mkdir("home/Documents");
    QByteArray bytes(512 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 4093);
    const QString path = dir.write("home/Documents/notes.txt", bytes);
    const DiskState placed = DiskState::of(statOf(path));
    IncomingFileWriter writer;
    const QString transferID = QStringLiteral("4F1C2B3A-5D6E-4F70-8192-A3B4C5D6E7F8");
    writer.setJournal(std::make_shared<TemporaryJournal>(dir.mkdir("state"), transferID));
    writer.setHome(home, std::nullopt);
    // Another program takes all but a little of the room left, and opens the file once it is gone.
    writer.setRemovalWatch([&](AsideRemoval::Step step) {
        if (step != AsideRemoval::Step::removed)
            return;
        struct statvfs room {};
        ASSERT_EQ(::statvfs(QFile::encodeName(home).constData(), &room), 0);
        const qint64 left = 64 * 1024;
        dir.write("home/filler", QByteArray(qsizetype(room.f_bavail * room.f_frsize) - left, 'f'));
        EXPECT_TRUE(test::openRemoved(path));
    });

    const IncomingFileWriter::Removal removal = writer.removeUnchanged(path, placed);
    EXPECT_EQ(removal.outcome, IncomingFileWriter::Removal::Outcome::notCopied);
    EXPECT_EQ(removal.reason, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_FALSE(QFile::exists(path)) << "the program that opened it has it";
    QStringList hidden = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_EQ(removal.keptAs, folder + "/" + hidden.first()) << "named where it is";
    QFile copy(removal.keptAs);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray copied = copy.readAll();
    EXPECT_FALSE(copied.isEmpty());
    EXPECT_LT(copied.size(), bytes.size());
    EXPECT_TRUE(bytes.startsWith(copied)) << "what could be copied, as it was";
}

// What is at a file's place holds the bytes received only when it is a file of their length and
// hash: what a link there leads to is not looked at.
TEST(IncomingFileWriter, TellsWhetherAFileHoldsTheBytesReceived)
{
    test::TempDir dir;
    const QByteArray bytes = "the bytes received\n";
    const IncomingFileWriter::Content content{quint64(bytes.size()), Sha256::hex(bytes)};
    dir.write("home/same.txt", bytes);
    dir.write("home/other.txt", QByteArray(bytes).replace('t', 'T'));
    dir.write("home/longer.txt", bytes + "more");
    ASSERT_EQ(::symlink("same.txt", QFile::encodeName(dir.file("home/link.txt")).constData()), 0);
    dir.mkdir("home/folder");
    IncomingFileWriter writer;
    writer.setHome(dir.file("home"), std::nullopt);
    const struct {
        const char* name;
        bool holds;
    } cases[] = {{"same.txt", true},  {"other.txt", false}, {"longer.txt", false},
                 {"link.txt", false}, {"folder", false},    {"missing.txt", false}};
    for (const auto& c : cases)
        EXPECT_EQ(writer.holds(dir.file(QStringLiteral("home/") + QLatin1String(c.name)), content), c.holds) << c.name;
}

// What stands at a name in a home can change at any moment, and opening some devices acts (a
// watchdog's arms a reset): a device put at the name of a temporary file or of a file found in
// place is never opened, whatever is asked of it, and what was asked fails; nor is one flipped
// with a placed file at its name while the file's removal looks at it and holds it.
TEST(IncomingFileWriter, OpensNothingAtAFilesNameButARegularFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home"));
    // Of the kind of /dev/null, which does nothing when opened.
    const QByteArray device = QFile::encodeName(dir.file("device"));
    ASSERT_EQ(::mknod(device.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    test::OpenWatch watch(dir.file("device"));
    ASSERT_TRUE(watch.isValid());

    IncomingFileWriter writer;
    writer.setHome(home, std::nullopt);
    const QString target = home + QStringLiteral("/notes.txt");
    const QString temporary = writer.create(target);
    writer.write(temporary, 0, "received");
    writer.close();
    // The device, under a second name, at the temporary file's name and at the target.
    ASSERT_EQ(::unlink(QFile::encodeName(temporary).constData()), 0);
    for (const QString& at : {temporary, target})
        ASSERT_EQ(::link(device.constData(), QFile::encodeName(at).constData()), 0);
    EXPECT_THROW(writer.reopen(temporary, 0), std::system_error);
    EXPECT_THROW(writer.write(temporary, 0, "more"), std::system_error);
    EXPECT_EQ(writer.contents(temporary, 0), std::nullopt);
    EXPECT_FALSE(writer.holds(target, {0, Sha256::hex(QByteArray())}));
    EXPECT_THROW(writer.giveStamp(target, 0644, std::nullopt), std::system_error) << "not given, and told";
    EXPECT_EQ(watch.opens(), 0);

    const QByteArray placed = QFile::encodeName(dir.write(QStringLiteral("home/placed.txt"), "placed"));
    const QByteArray spare = QFile::encodeName(home + QStringLiteral("/spare"));
    ASSERT_EQ(::link(device.constData(), spare.constData()), 0);
    std::atomic<bool> done{false};
    std::thread flipping([&] {
        while (!done)
            ::renameat2(AT_FDCWD, placed.constData(), AT_FDCWD, spare.constData(), RENAME_EXCHANGE);
    });
    const int folder = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int removal = 0; removal < 20'000; ++removal) {
        // Never the one expected: each removal looks, holds and leaves it.
        const AsideRemoval left = AsideRemoval::remove(folder, "placed.txt", [](const struct stat&) { return false; });
        EXPECT_EQ(left.outcome, AsideRemoval::Outcome::changed);
    }
    done = true;
    flipping.join();
    ::close(folder);
    EXPECT_EQ(watch.opens(), 0);

    test::expectWatchSeesAnOpen(watch, QFile::decodeName(device));
}

TEST(VerificationHasher, AnswersEachFileAndReportsWhatItCouldNotRead)
{
    test::TempDir dir;
    const QString a = dir.write("a", "alpha");
    const QString empty = dir.write("empty", "");
    const auto result = test::run(VerificationHasher::hash({
        {"~/a", a, 5},
        {"~/empty", empty, 0},
        {"~/gone", dir.file("gone"), 3},
        {"~/../refused", std::nullopt, 4},
        {"~/huge", a, VerificationHasher::kMaxFileSize + 1},
        {"~/limit", a, VerificationHasher::kMaxFileSize},
        {"~/rewritten", a, 5, Sha256::hex("as received")},
    }));
    ASSERT_TRUE(result);
    std::map<QString, FileVerification> byPath;
    for (const auto& hash : result->hashes)
        byPath[hash.filePath] = hash;
    EXPECT_EQ(byPath.size(), 6u) << "the oversized file is left out";
    EXPECT_EQ(byPath["~/a"].sha256Hash, Sha256::hex("alpha"));
    EXPECT_EQ(byPath["~/empty"].sha256Hash, Sha256::hex(""));
    EXPECT_EQ(byPath["~/gone"].sha256Hash, "") << "an unreadable file is reported, so it counts as a mismatch";
    EXPECT_EQ(byPath["~/gone"].size, 3u);
    EXPECT_EQ(byPath["~/../refused"].sha256Hash, "");
    EXPECT_EQ(byPath["~/limit"].size, VerificationHasher::kMaxFileSize) << "the manifest's size is answered";
    EXPECT_EQ(byPath["~/rewritten"].sha256Hash, Sha256::hex("as received")) << "not read from the file";
    EXPECT_EQ(result->checked, 4);
    EXPECT_EQ(result->oversized, 1);

    const auto none = test::run(VerificationHasher::hash({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->hashes.empty());
}

// Each file's digest waits until the test lets it finish, so the test sees how many files are
// read at once and decides the order in which they finish.
TEST(VerificationHasher, ReadsAtMostEightFilesAtOnceAndAnswersEachOnce)
{
    constexpr int kFiles = 20;
    std::vector<VerificationHasher::File> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back({QStringLiteral("~/f%1").arg(i), QStringLiteral("/f%1").arg(i), 4});

    struct Gates {
        QMutex mutex;
        QWaitCondition changed;
        QStringList reading;
        QSet<QString> released;
        int mostAtOnce = 0;
    };
    auto gates = std::make_shared<Gates>();
    const VerificationHasher::Digest digest = [gates](const QString& path) -> std::optional<QString> {
        QMutexLocker lock(&gates->mutex);
        gates->reading.append(path);
        gates->mostAtOnce = std::max(gates->mostAtOnce, int(gates->reading.size()));
        gates->changed.wakeAll();
        while (!gates->released.contains(path))
            gates->changed.wait(&gates->mutex);
        gates->reading.removeOne(path);
        gates->changed.wakeAll();
        return "digest of " + path;
    };
    std::optional<VerificationHasher::Result> result;
    auto hashing = [](std::vector<VerificationHasher::File> work, VerificationHasher::Digest how,
                      std::optional<VerificationHasher::Result>& out) -> QCoro::Task<> {
        out = co_await VerificationHasher::hash(std::move(work), std::move(how));
    }(files, digest, result);

    QStringList finishOrder;
    for (int done = 0; done < kFiles; ++done) {
        const int expected = std::min(8, kFiles - done);
        ASSERT_TRUE(test::waitUntil([&] {
            QMutexLocker lock(&gates->mutex);
            return int(gates->reading.size()) >= expected;
        }));
        QMutexLocker lock(&gates->mutex);
        // The newest file started finishes first, against the order the files were given in.
        const QString path = gates->reading.last();
        gates->released.insert(path);
        gates->changed.wakeAll();
        while (gates->reading.contains(path))
            gates->changed.wait(&gates->mutex);
        finishOrder.append("~" + path);
    }
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(gates->mostAtOnce, 8);
    QStringList answered;
    for (const auto& hash : result->hashes)
        answered.append(hash.filePath);
    answered.sort();
    finishOrder.sort();
    EXPECT_EQ(answered, finishOrder);
    EXPECT_EQ(result->checked, kFiles);
}

} // namespace
} // namespace zuvo
