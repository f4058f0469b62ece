/*
 * Runs HelperTool's file operations as root against a real test account and checks each reply and
 * the disk. Each test calls a HelperTool method, compares the returned reply struct field by
 * field, and then reads the result back with statusOf, contentOf or lstat. The fixture skips
 * unless the process runs as root and plants a root-owned file outside the home;
 * expectSystemFileUntouched is then called after risky calls to show that the file and its folder
 * stayed as they were. Races are staged in three ways: through hooks the tool offers
 * (setMadeWatch, setRemovalWatch), through a second thread, or by the seams of test::removalRaces.
 * Several tests also rewrite the account's home in the account database through usermod. The
 * PrintTo overloads let gtest print the reply structs in its failure messages.
 */
#include "zuvoHelper/HelperTool.h"

#include "support/FileStatus.h"
#include "support/OpenWatch.h"
#include "support/RemovalRaces.h"
#include "support/TempDir.h"
#include "support/TestAccount.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zuvo::helper {

// These overloads are defined in zuvo::helper, outside the unnamed namespace below, because gtest
// finds PrintTo by argument-dependent lookup on HelperTool's nested types. Without them a failed
// EXPECT_EQ would dump the struct as raw bytes. A successful Reply prints as (true, "").
void PrintTo(const HelperTool::Reply& reply, std::ostream* out)
{
    *out << "(" << (reply.success ? "true" : "false") << ", \"" << reply.message.toStdString() << "\")";
}

// The size follows the message. For example, a refused continuation prints as (false, "Failed to
// continue file: it holds 10 bytes, fewer than 11", 10).
void PrintTo(const HelperTool::TemporaryFile& file, std::ostream* out)
{
    *out << "(" << (file.success ? "true" : "false") << ", \"" << file.message.toStdString() << "\", " << file.size
         << ")";
}

// The data goes through QByteArray::toStdString, so any NUL or binary bytes it holds are printed
// as they are, between the quotes.
void PrintTo(const HelperTool::FileData& read, std::ostream* out)
{
    *out << "(" << (read.success ? "true" : "false") << ", \"" << read.message.toStdString() << "\", \""
         << read.data.toStdString() << "\")";
}

// `holds` is printed as a word rather than as a bool, so that the message text and this flag
// cannot be confused in the output.
void PrintTo(const HelperTool::FolderRemoval& removal, std::ostream* out)
{
    *out << "(" << (removal.success ? "true" : "false") << ", \"" << removal.message.toStdString() << "\", "
         << (removal.holds ? "holds" : "holds nothing") << ")";
}

// `changed` is printed as a word, and keptAs is quoted so that an empty keep-aside name shows up
// as "".
void PrintTo(const HelperTool::Removal& removal, std::ostream* out)
{
    *out << "(" << (removal.success ? "true" : "false") << ", \"" << removal.message.toStdString() << "\", "
         << (removal.changed ? "changed" : "not changed") << ", \"" << removal.keptAs.toStdString() << "\")";
}

namespace {

using Reply = HelperTool::Reply;

using test::contentOf;
using test::statusOf;

// The device and inode of the file at `path` itself.
std::pair<quint64, quint64> fileOf(const QString& path)
{
    // lstat rather than stat, so for a link this reports the link's own device and inode. The
    // return value is ignored: on a missing path the zeroed struct yields {0, 0}, which would then
    // fail the comparison that uses it.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

// When the entry at `path` last changed, in seconds and nanoseconds since 1970.
std::pair<qint64, quint32> changeOf(const QString& path)
{
    // The change time cannot be set through utimensat, so tests read it back here to build the
    // expected Status rather than choosing a value. As with fileOf, a failed lstat leaves both
    // parts zero.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return {qint64(info.st_ctim.tv_sec), quint32(info.st_ctim.tv_nsec)};
}

// Shared by every test: one live test account, one HelperTool with its default locations, and the
// planted root-owned file whose state every refusal test checks.
class HelperToolTest : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp stops the test body from running, so no test below has to check the
    // effective user again.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper's operations need root: they give files to another account";
        // Every later path comes from the account (home, file, outside, uid), so nothing can run
        // without it.
        ASSERT_TRUE(account.isValid());
        // A file of the system's that nothing the helper is asked may reach.
        systemFile = account.outside() + "/system-file";
        // The file is written as root with mode 0600, so the account can neither read nor write it
        // on its own. Any change to it must therefore have come through the helper acting as root.
        test::writeFileAt(systemFile, "system", 0600);
    }

    // This catches a write, an ownership or mode change, and a new entry beside the file, for
    // example a "new.txt" or "stolen" that a refused call might still have made in the outside
    // folder.
    void expectSystemFileUntouched() const
    {
        EXPECT_EQ(contentOf(systemFile), "system");
        const test::FileStatus status = statusOf(systemFile);
        EXPECT_EQ(status.uid, 0u);
        EXPECT_EQ(status.mode, 0600u);
        // QDir::Hidden is set so that a hidden temporary name left behind would be counted too.
        EXPECT_EQ(QDir(account.outside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList({"system-file"}));
    }

    test::TestAccount account;
    // Built with default locations. Tests that need other locations (a linked users' root, a
    // managed preferences folder) build their own HelperTool from a Locations value.
    HelperTool tool;
    QString systemFile;
};

// writeFileData creates the missing folders a and a/b, and gives those folders and the file to the
// account.
TEST_F(HelperToolTest, WritesAFileForTheOwnerWithTheFoldersBetweenItAndTheHome)
{
    const QString file = account.file("a/b/c.txt");
    EXPECT_EQ(tool.writeFileData("first", file, account.name()), (Reply{true, {}}));
    EXPECT_EQ(contentOf(file), "first");
    for (const QString& path : {file, account.file("a/b"), account.file("a"), account.home()})
        EXPECT_EQ(statusOf(path).uid, account.uid()) << path.toStdString();
    // The mode is checked on a fresh file only; an existing file keeps its own mode, as the next
    // block shows.
    EXPECT_EQ(statusOf(file).mode, 0600u) << "private to the owner until its own mode is set";

    // An existing file of the owner's gets the new content and keeps its mode; root's is not
    // written, nor given to the owner.
    const QString existing = account.file("existing.txt");
    test::writeFileAt(existing, "old content that is longer", 0640);
    const QString roots = account.file("roots.txt");
    test::writeFileAt(roots, "root's", 0644);
    // Chowning the file to the account is what makes it "the owner's". Without that, it would be
    // refused exactly like roots.txt.
    ASSERT_EQ(::chown(QFile::encodeName(existing).constData(), account.uid(), account.gid()), 0);
    EXPECT_EQ(tool.writeFileData("new", existing, account.name()), (Reply{true, {}}));
    // The old content is longer than "new", so this equality also shows that the file was cut to
    // the new length rather than overwritten in place.
    EXPECT_EQ(contentOf(existing), "new");
    EXPECT_EQ(statusOf(existing).uid, account.uid());
    EXPECT_EQ(statusOf(existing).mode, 0640u);
    // The file is inside the home and the folder is writable, yet the write is refused because the
    // file itself belongs to root.
    EXPECT_FALSE(tool.writeFileData("new", roots, account.name()).success);
    EXPECT_EQ(contentOf(roots), "root's");
    EXPECT_EQ(statusOf(roots).uid, 0u);
}

// The helper makes files and folders as the account itself: what it makes is the account's from
// its making and owner-only, and it makes nothing, nor places a file, in a folder of another
// account's, which is named with why and keeps its mode and time. What takes a made folder's
// name right after it is made stays whose it is.
TEST_F(HelperToolTest, MakesOnlyAsTheAccountAndOnlyInTheAccountsFolders)
{
    const QString name = account.name();
    // makeFolder makes both made and made/deeper. The account's folder "made" is used below as the
    // place where temporary files are written.
    const HelperTool::MadeFolder made = tool.makeFolder(account.file("made/deeper"), name);
    ASSERT_TRUE(made.success) << made.message.toStdString();
    for (const QString& folder : {account.file("made"), account.file("made/deeper")}) {
        EXPECT_EQ(statusOf(folder).uid, account.uid()) << folder.toStdString();
        EXPECT_EQ(statusOf(folder).mode, 0700u) << "owner-only until placing is done with it";
    }

    // Root's read-only folder and one of another account's, as a person's home may hold them.
    constexpr uid_t kAnother = 64123;
    const QString roots = account.file("rootowned");
    const QString anothers = account.file("anothers");
    // Root's folder is read-only (0555) and the other's is open to all (0777). So for the second
    // folder, permission bits alone would allow the write, and the refusal must come from the
    // helper's check on the owner.
    for (const auto& [folder, uid, mode] : {std::tuple(roots, uid_t(0), 0555), std::tuple(anothers, kAnother, 0777)}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), uid, uid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        // Both times are set to a known second, so that an entry made and then removed inside the
        // folder would show as a changed modification time in the check at the end of the loop.
        const struct timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    }
    struct Case {
        const char* what;
        QString folder;
        QString why;
    };
    const Case cases[] = {
        {"root's", roots, "The folder " + roots + " belongs to another account (root): nothing is put in it"},
        {"another account's", anothers,
         "The folder " + anothers + " belongs to another account (user id 64123): nothing is put in it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same refusal text is expected for a hidden temporary name, for a path with a missing
        // folder below, and for making that folder. So the owner check runs before anything is
        // made.
        EXPECT_EQ(tool.writeFileData("x", c.folder + "/.x.zuvo-0123456789abcdef", name), (Reply{false, c.why}));
        EXPECT_EQ(tool.writeFileData("x", c.folder + "/below/x.txt", name), (Reply{false, c.why}));
        EXPECT_EQ(tool.makeFolder(c.folder + "/below", name).message, c.why);
        // Making a folder that already exists succeeds, but the foreign field carries the same
        // reason. This lets the caller learn that the folder is not the account's.
        const HelperTool::MadeFolder there = tool.makeFolder(c.folder, name);
        EXPECT_TRUE(there.success);
        EXPECT_EQ(there.foreign, c.why);
        const QString temporary = account.file("made/.y.zuvo-0123456789abcdef");
        ASSERT_EQ(tool.writeFileData("y", temporary, name), (Reply{true, {}}));
        // Neither placeFile nor renameFile may move the account's own finished temporary file into
        // the foreign folder.
        EXPECT_EQ(tool.placeFile(temporary, c.folder + "/y.txt", name).message, c.why);
        EXPECT_EQ(tool.renameFile(temporary, c.folder + "/y.txt", name), (Reply{false, c.why}));
        EXPECT_EQ(QDir(c.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(c.folder).constData(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, 1'500'000'000) << "its time is as it was";
        // The temporary file is removed each round, so "made" holds no stray file when the loop
        // ends.
        EXPECT_EQ(tool.removeFile(temporary, name), (Reply{true, {}}));
    }
    EXPECT_EQ(statusOf(roots).mode, 0555u);
    EXPECT_EQ(statusOf(anothers).mode, 0777u);

    // Right after the helper made the folder, the account moves it away and puts one of root's
    // in its place: nothing is given to anyone afterwards, so root's stays root's.
    const QString raced = account.file("raced");
    const QString rootsSpare = account.file("roots-spare");
    ASSERT_TRUE(QDir().mkpath(rootsSpare));
    // The hook runs with the path of each folder right after the helper has made it. For "raced",
    // the hook moves the new folder away and renames root's spare folder onto the name. Because
    // ASSERT_EQ inside the lambda only returns from the lambda, a failed rename shows up as a test
    // failure rather than stopping the test.
    tool.setMadeWatch([&](const QString& folder) {
        if (folder != raced)
            return;
        ASSERT_EQ(::rename(QFile::encodeName(raced).constData(), QFile::encodeName(raced + "-moved").constData()), 0);
        ASSERT_EQ(::rename(QFile::encodeName(rootsSpare).constData(), QFile::encodeName(raced).constData()), 0);
    });
    // made stays true: the helper did make a folder, which now lives at raced-moved.
    EXPECT_TRUE(tool.makeFolder(raced, name).made);
    EXPECT_EQ(statusOf(raced).uid, 0u) << "root's folder stays root's";
    EXPECT_EQ(statusOf(raced + "-moved").uid, account.uid());
    // A later write treats the swapped-in folder as root's and refuses it, so what was swapped in
    // is never given to the account.
    EXPECT_EQ(tool.writeFileData("z", raced + "/z.txt", name),
              (Reply{false, "The folder " + raced + " belongs to another account (root): nothing is put in it"}));
}

// Another file of the folder moved over the name of the file being written, by someone who
// may rename in that folder, is never given to the owner nor overwritten: the new file is
// written through the descriptor that made it.
TEST_F(HelperToolTest, ANewFileIsWrittenWhereItWasMadeWhateverTakesItsName)
{
    const QString name = account.name();
    const QString folder = account.file("race");
    // The folder is made through the helper, so the account owns it and the helper is willing to
    // write into it.
    ASSERT_EQ(tool.createFolder(folder, name), (Reply{true, {}}));
    const QString target = folder + "/new.txt";
    const QString victim = folder + "/victim";

    // While armed, root's victim replaces whatever else bears the name, as soon as it does.
    std::atomic<bool> armed{false};
    std::atomic<bool> stop{false};
    std::atomic<quint64> looks{0};
    std::atomic<int> moved{0};
    // The paths are encoded once and captured by value, so that the thread never touches the
    // QStrings the test body uses.
    std::thread racer([&, target = QFile::encodeName(target), victim = QFile::encodeName(victim)] {
        while (!stop) {
            struct stat named {};
            struct stat spare {};
            // The rename fires only when the name exists and is not already the victim. The
            // helper's newly made file is the only other thing that can be at that name, so each
            // rename replaces the file the helper is writing.
            if (armed && ::lstat(target.constData(), &named) == 0 && ::lstat(victim.constData(), &spare) == 0
                && named.st_ino != spare.st_ino && ::rename(victim.constData(), target.constData()) == 0)
                ++moved;
            ++looks;
        }
    });
    // Once this returns, the racer looks no more until armed again.
    const auto disarm = [&] {
        armed = false;
        const quint64 seen = looks;
        while (looks < seen + 2)
            std::this_thread::yield();
    };
    // 4000 rounds give the racer many chances to land between the file's creation and the write.
    // The loop stops at the first failure so that a broken build does not print 4000 messages.
    for (int round = 0; round < 4000 && !HasFailure(); ++round) {
        // Removing the target each round makes writeFileData create a new file rather than rewrite
        // an existing one.
        QFile::remove(target);
        test::writeFileAt(victim, "root's", 0644);
        armed = true;
        const Reply written = tool.writeFileData("the owner's", target, name);
        disarm();
        EXPECT_TRUE(written.success) << written.message.toStdString();
        // Where it is now, the victim is root's as it was.
        const QString victimNow = statusOf(victim).exists ? victim : target;
        EXPECT_EQ(contentOf(victimNow), "root's") << "round " << round;
        EXPECT_EQ(statusOf(victimNow).uid, 0u) << "round " << round;
    }
    stop = true;
    racer.join();
    // This guards the test itself: if the racer never managed a rename, the rounds above proved
    // nothing.
    EXPECT_GT(moved, 0) << "the victim never took the name";
}

TEST_F(HelperToolTest, ContinuesAFileAtOffsetsAndMovesItIntoPlace)
{
    const QString partial = account.file("Documents/.report.txt.part");
    const QString target = account.file("Documents/report.txt");
    // Documents is made through the helper, so that folder is the account's.
    ASSERT_EQ(tool.createFolder(account.file("Documents"), account.name()), (Reply{true, {}}));
    // The existing report is root's. renameFile below still replaces it, because renaming over a
    // name needs only rights on the folder, which the account has; placeFile, tested next, refuses
    // in this case instead.
    test::writeFileAt(target, "the old report", 0644);
    ASSERT_EQ(tool.writeFileData("0123", partial, account.name()), (Reply{true, {}}));
    EXPECT_EQ(tool.writeFileDataAtOffset("4567", partial, 4, account.name()), (Reply{true, {}}));
    // Writing at offset 10 when the file ends at 8 leaves bytes 8 and 9 as zeros. That makes the
    // file 12 bytes long: "01234567", two NULs, then "zz".
    EXPECT_EQ(tool.writeFileDataAtOffset("zz", partial, 10, account.name()), (Reply{true, {}}));
    EXPECT_EQ(contentOf(partial), QByteArray("01234567") + QByteArray(2, '\0') + "zz");

    // The mode, owner and time are expected to travel with the inode through the rename, so the
    // time is set on the partial file before it is moved.
    EXPECT_EQ(tool.setModificationTime(partial, 1'600'000'000, 123'456'789, account.name()), (Reply{true, {}}));
    EXPECT_EQ(tool.renameFile(partial, target, account.name()), (Reply{true, {}}));
    EXPECT_EQ(contentOf(target), QByteArray("01234567") + QByteArray(2, '\0') + "zz");
    struct stat placed {};
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &placed), 0);
    EXPECT_EQ(placed.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(placed.st_mtim.tv_nsec, 123'456'789) << "the time keeps its fraction of a second";
    EXPECT_FALSE(statusOf(partial).exists);
    // The target now holds the partial file's inode, so its owner is the account even though the
    // replaced report was root's.
    EXPECT_EQ(statusOf(target).uid, account.uid());

    // Only a file already given to the owner is continued or moved.
    const QString rootsOwn = account.file("roots-own");
    test::writeFileAt(rootsOwn, "root", 0644);
    // The error text is the system's, after a fixed prefix, as these expectations show for each
    // operation.
    EXPECT_EQ(tool.writeFileDataAtOffset("x", rootsOwn, 0, account.name()),
              (Reply{false, "Failed to write file: Operation not permitted"}));
    EXPECT_EQ(tool.renameFile(rootsOwn, account.file("moved"), account.name()),
              (Reply{false, "Failed to rename file: Operation not permitted"}));
    EXPECT_EQ(tool.setModificationTime(rootsOwn, 0, 0, account.name()),
              (Reply{false, "Failed to set the modification time: Operation not permitted"}));
    EXPECT_EQ(contentOf(rootsOwn), "root");
    // An offset write never creates a file. A missing file is reported with the system's text.
    EXPECT_EQ(tool.writeFileDataAtOffset("x", account.file("missing"), 0, account.name()),
              (Reply{false, "Failed to write file: No such file or directory"}));
}

// A finished file goes only where nothing is: what is there stays, and the answer tells its time,
// so the application's policy can decide with it.
TEST_F(HelperToolTest, PutsAFileInPlaceOnlyWhereNothingIsAndTellsWhatIsThere)
{
    const QString partial = account.file("Documents/.report.txt.zuvo-1");
    const QString target = account.file("Documents/report.txt");
    // writeFileData also makes Documents here, as the account's folder.
    ASSERT_EQ(tool.writeFileData("new", partial, account.name()), (Reply{true, {}}));
    test::writeFileAt(target, "the person's", 0644);
    // UTIME_OMIT leaves the access time alone, so only the modification time (1'700'000'000 s and
    // 5 ns) is set on the person's file.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0), 0);

    const HelperTool::Placing found = tool.placeFile(partial, target, account.name());
    EXPECT_FALSE(found.success);
    // The placeFile call fails with the system's EEXIST text, and the person's file stays at the
    // name.
    EXPECT_EQ(found.message, "Failed to put the file in place: File exists");
    const auto [device, inode] = fileOf(target);
    const auto [changed, changedNanoseconds] = changeOf(target);
    // The expected status of what blocks the name. The size 12 is the length of "the person's";
    // the device, inode and change time are read back from the disk because they cannot be chosen
    // in advance; the link count is 1.
    HelperTool::Status persons{true, true, 1'700'000'000, 5, 12, device, inode, 1, changed, changedNanoseconds};
    // The mode is set after the braces, presumably because it is not among the fields listed in
    // the braces.
    persons.mode = S_IFREG | 0644;
    EXPECT_EQ(found.found, persons);
    EXPECT_EQ(contentOf(target), "the person's");
    EXPECT_EQ(contentOf(partial), "new") << "the file waits";

    ASSERT_TRUE(QFile::remove(target));
    // With the name free, placing succeeds and its found field is left empty.
    EXPECT_EQ(tool.placeFile(partial, target, account.name()), (HelperTool::Placing{true, {}, {}}));
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_FALSE(statusOf(partial).exists);

    // Only a file written for the owner, and only inside the home.
    const QString rootsOwn = account.file("roots-own");
    test::writeFileAt(rootsOwn, "root", 0644);
    // A source file still owned by root is never placed, even inside the home.
    EXPECT_EQ(tool.placeFile(rootsOwn, account.file("moved"), account.name()),
              (HelperTool::Placing{false, "Failed to put the file in place: Operation not permitted", {}}));
    // The source is the account's placed file, but the destination is outside the home, so the
    // path check refuses it before anything moves.
    EXPECT_EQ(tool.placeFile(target, account.outside() + "/stolen", account.name()),
              (HelperTool::Placing{false, "Refused — path not inside " + account.home() + "/", {}}));
    EXPECT_FALSE(statusOf(account.outside() + "/stolen").exists);
    expectSystemFileUntouched();
}

TEST_F(HelperToolTest, TellsWhatIsAtPathsOfTheHomeWithoutFollowingLinks)
{
    const QString present = account.file("Documents/here.txt");
    test::writeFileAt(present, "here", 0600);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(present).constData(), times, 0), 0);
    // A link in the home leading to the system file. Its status must describe the link, not the
    // file it leads to.
    ASSERT_TRUE(test::symlinkAt(account.file("evil"), systemFile));
    QString message;
    const QString linked = account.file("Documents/linked.txt");
    test::writeFileAt(linked, "two names", 0600);
    // A second hard link raises the link count of linked.txt to 2, which status 5 must report.
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                     QFile::encodeName(account.file("Documents/second name.txt")).constData()),
              0);
    // "away" leads outside the home, so away/system-file reaches the system file through a linked
    // folder.
    ASSERT_TRUE(test::symlinkAt(account.file("away"), account.outside()));
    const std::optional<QList<HelperTool::Status>> statuses = tool.statusOfFiles(
        {present, account.file("Documents/missing.txt"), account.file("Missing/deeper.txt"), account.file("evil"),
         systemFile, linked, account.file("Documents"), account.file("away/system-file"), account.home()},
        account.name(), message);
    ASSERT_TRUE(statuses) << message.toStdString();
    ASSERT_EQ(statuses->size(), 9);
    const auto [device, inode] = fileOf(present);
    const auto [changed, changedNanoseconds] = changeOf(present);
    HelperTool::Status file{true, true, 1'600'000'000, 7, 4, device, inode, 1, changed, changedNanoseconds};
    file.mode = S_IFREG | 0600;
    EXPECT_EQ(statuses->at(0), file)
        << "the file itself, so that a file replaced since is told apart; when it changed, which no one sets back";
    EXPECT_EQ(statuses->at(1), (HelperTool::Status{true, false}));
    // Both missing cases report told-but-absent, which differs from Status(), the answer for a
    // path outside the home.
    EXPECT_EQ(statuses->at(2), (HelperTool::Status{true, false})) << "nothing below a missing folder";
    EXPECT_TRUE(statuses->at(3).exists) << "the link itself";
    // For a symbolic link, lstat's size is the length of the path it holds, here the length of
    // systemFile in bytes.
    EXPECT_EQ(statuses->at(3).size, quint64(systemFile.toUtf8().size())) << "not what it leads to";
    // A default Status reports nothing at all: not even whether the path exists.
    EXPECT_EQ(statuses->at(4), HelperTool::Status()) << "outside the home nothing is told";
    EXPECT_EQ(statuses->at(5).links, 2u) << "a file with a second name says so";
    EXPECT_FALSE(statuses->at(5).freeBytes) << "a file tells no room";
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(QFile::encodeName(account.file("Documents")).constData(), &volume), 0);
    // The expected total is the volume's block count times its fragment size, as statvfs reports
    // them.
    EXPECT_EQ(statuses->at(6).totalBytes, quint64(volume.f_blocks) * volume.f_frsize)
        << "a folder tells the room of its file system";
    EXPECT_TRUE(statuses->at(6).freeBytes);
    EXPECT_EQ(statuses->at(7), (HelperTool::Status{true, true})) << "the link on the way stands there";
    EXPECT_EQ(statuses->at(8).owner, account.uid()) << "the home itself";
    EXPECT_TRUE(S_ISDIR(statuses->at(8).mode));

    // Looked at as the account: a folder of root's that it may not open keeps what is in it.
    const QString roots = account.file("roots/secret");
    test::writeFileAt(roots, "root's", 0600);
    ASSERT_EQ(::chmod(QFile::encodeName(account.file("roots")).constData(), 0700), 0);
    const std::optional<QList<HelperTool::Status>> hidden =
        tool.statusOfFiles({roots, account.file("roots")}, account.name(), message);
    ASSERT_TRUE(hidden) << message.toStdString();
    // Looked at as the account, root's file behind the closed folder gets the same empty answer as
    // a path outside the home.
    EXPECT_EQ(hidden->at(0), HelperTool::Status()) << "nothing of root's file is told";
    EXPECT_EQ(hidden->at(1).owner, 0u) << "the folder itself is in the account's sight";

    // One path over the limit refuses the whole request; no status is returned.
    EXPECT_FALSE(tool.statusOfFiles(QStringList(HelperTool::kMaxStatusPaths + 1, present), account.name(), message));
    EXPECT_EQ(message, "Refused — more than 4096 paths at once");
    // root is not a person's account, so the owner cannot be resolved and nothing is looked at.
    EXPECT_FALSE(tool.statusOfFiles({present}, "root", message));
    EXPECT_EQ(message, "Could not resolve user ID for root");
}

TEST_F(HelperToolTest, RefusesWhatLiesOutsideAPersonsHomeAndChangesNothing)
{
    const QString name = account.name();
    const QString plain = account.file("plain.txt");
    test::writeFileAt(plain, "plain", 0644);
    // Planted in the home: a link to the system file, a link to a folder outside, and a second
    // name of the system file.
    ASSERT_TRUE(test::symlinkAt(account.file("evil"), systemFile));
    ASSERT_TRUE(test::symlinkAt(account.file("away"), account.outside()));
    // The hard link shares the system file's inode. So the path is inside the home, and only the
    // file's owner can cause the refusal.
    ASSERT_TRUE(test::hardLinkAt(account.file("hard"), systemFile));

    struct Case {
        const char* what;
        std::function<Reply()> operation;
        Reply expected;
    };
    const QString outsideFile = account.outside() + "/new.txt";
    // The system's ELOOP text. The expected replies carry it where the last part of the path is a
    // link.
    const QString loop = QStringLiteral("Too many levels of symbolic links");
    const QString refused = "Refused — path not inside " + account.home() + "/";
    // setFileMode takes no owner. Its paths are checked against every person's home, which gives
    // this message rather than one naming the account's home.
    const QString inNoHome = QStringLiteral("Refused — path not inside the home of a person's account");
    // Root's own file kept in the home, and a folder of root's there.
    const QString rootsFile = account.file("roots-file");
    test::writeFileAt(rootsFile, "root", 0600);
    const QString rootsFolder = account.file("roots-folder");
    // The folder is made by the test as root, and chmod sets a known mode that the final checks
    // compare against.
    ASSERT_TRUE(QDir().mkdir(rootsFolder));
    ASSERT_EQ(::chmod(QFile::encodeName(rootsFolder).constData(), 0755), 0);
    const std::vector<Case> cases{
        {"a path outside the home", [&] { return tool.writeFileData("x", outsideFile, name); },
         {false, refused}},
        {"a path leaving the home with ..",
         [&] { return tool.writeFileData("x", account.home() + "/../outside/new.txt", name); },
         {false, refused}},
        {"a path through a linked folder", [&] { return tool.writeFileData("x", account.file("away/new.txt"), name); },
         {false, "Failed to create directory " + account.file("away") + ": Not a directory"}},
        {"a link to a system file", [&] { return tool.writeFileData("x", account.file("evil"), name); },
         {false, "Failed to write file: " + loop}},
        {"a second name of a system file", [&] { return tool.writeFileData("x", account.file("hard"), name); },
         {false, "Failed to write file: Operation not permitted"}},
        {"root as the owner", [&] { return tool.writeFileData("x", "/root/new.txt", "root"); },
         {false, "Could not resolve user ID for root"}},
        {"a system account as the owner", [&] { return tool.writeFileData("x", account.file("sys.txt"), "daemon"); },
         {false, "Could not resolve user ID for daemon"}},
        {"an offset write through a link",
         [&] { return tool.writeFileDataAtOffset("x", account.file("evil"), 0, name); },
         {false, "Failed to write file: " + loop}},
        {"an offset write outside", [&] { return tool.writeFileDataAtOffset("x", systemFile, 0, name); },
         {false, refused}},
        {"a mode through a link", [&] { return tool.setFileMode(account.file("evil"), 0666); }, {false, loop}},
        {"a mode for a second name", [&] { return tool.setFileMode(account.file("hard"), 0666); },
         {false, "Operation not permitted"}},
        {"a mode outside every home", [&] { return tool.setFileMode(systemFile, 0666); }, {false, inNoHome}},
        {"a mode for root's file in the home", [&] { return tool.setFileMode(rootsFile, 0666); },
         {false, "Operation not permitted"}},
        {"a mode for root's folder in the home", [&] { return tool.setFileMode(rootsFolder, 0777); },
         {false, "Operation not permitted"}},
        {"a mode with setuid", [&] { return tool.setFileMode(plain, 04755); }, {false, "Invalid argument"}},
        {"a mode for a system account's home", [&] { return tool.setFileMode("/root/.bashrc", 0666); },
         {false, inNoHome}},
        {"ownership of paths outside or linked",
         [&] {
             // All three paths fail: one is outside, one is the system file under a second name,
             // one runs through the linked folder. The message counts them and names only the
             // first error.
             return tool.correctOwnership({systemFile, account.file("hard"), account.file("away/system-file")}, name);
         },
         {false, "0 succeeded, 3 failed. First error: " + systemFile + ": refused — not inside " + account.home() + "/"}},
        {"ownership for root", [&] { return tool.correctOwnership({plain}, "root"); },
         {false, "Could not resolve user ID for root"}},
        {"an SSH folder outside the home", [&] { return tool.fixSSHPermissions(account.outside(), name); },
         {false, "Refused — homeFolder not inside " + account.home() + "/"}},
        {"an SSH folder for root", [&] { return tool.fixSSHPermissions("/root", "root"); },
         {false, "Could not resolve user ID for root"}},
        {"a move from outside", [&] { return tool.renameFile(systemFile, account.file("stolen"), name); },
         {false, refused}},
        {"a move of a link", [&] { return tool.renameFile(account.file("evil"), account.file("moved"), name); },
         {false, "Failed to rename file: Invalid argument"}},
        {"a time through a link", [&] { return tool.setModificationTime(account.file("evil"), 0, 0, name); },
         {false, "Failed to set the modification time: Invalid argument"}},
        {"a time for a second name", [&] { return tool.setModificationTime(account.file("hard"), 0, 0, name); },
         {false, "Failed to set the modification time: Operation not permitted"}},
        {"a time outside the home", [&] { return tool.setModificationTime(systemFile, 0, 0, name); },
         {false, refused}},
        {"a removal outside the home", [&] { return tool.removeFile(systemFile, name); },
         {false, refused}},
        {"a removal through a linked folder", [&] { return tool.removeFile(account.file("away/system-file"), name); },
         {false, "Failed to remove file: Not a directory"}},
        {"a removal of a link", [&] { return tool.removeFile(account.file("evil"), name); },
         {false, "Failed to remove file: Invalid argument"}},
        {"a removal of a second name", [&] { return tool.removeFile(account.file("hard"), name); },
         {false, "Failed to remove file: Operation not permitted"}},
        {"a removal for root", [&] { return tool.removeFile("/root/.bashrc", "root"); },
         {false, "Could not resolve user ID for root"}},
        {"a folder outside the home", [&] { return tool.createFolder(account.outside() + "/made", name); },
         {false, refused}},
        {"a folder through a linked folder", [&] { return tool.createFolder(account.file("away/made"), name); },
         {false, "Failed to create directory " + account.file("away/made") + ": Not a directory"}},
        {"the home itself as a folder", [&] { return tool.createFolder(account.home(), name); },
         {false, refused}},
    };
    // The system file is checked after each case, so a failure names the case that touched it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.operation(), c.expected) << c.what;
        expectSystemFileUntouched();
    }
    EXPECT_EQ(contentOf(plain), "plain");
    EXPECT_EQ(statusOf(plain).mode, 0644u);
    EXPECT_EQ(statusOf(rootsFile).mode, 0600u);
    EXPECT_EQ(statusOf(rootsFolder).mode, 0755u);
    // "stolen" and "sys.txt" must not exist: the refused move and the refused write for daemon
    // created nothing.
    EXPECT_FALSE(statusOf(account.file("stolen")).exists);
    EXPECT_FALSE(statusOf(account.file("sys.txt")).exists);
    EXPECT_TRUE(statusOf(account.file("evil")).exists) << "a link planted in the home stays";
}

TEST_F(HelperToolTest, MakesFoldersForTheOwnerAndRemovesOnlyTheOwnersFiles)
{
    const QString name = account.name();
    const QString deep = account.file("Documents/Private/Empty");
    // All three folders are made, each owned by the account.
    EXPECT_EQ(tool.createFolder(deep, name), (Reply{true, {}}));
    for (const QString& folder : {deep, account.file("Documents/Private"), account.file("Documents")}) {
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_EQ(statusOf(folder).uid, account.uid()) << folder.toStdString();
    }
    // A second call on an existing folder is a success and changes nothing.
    EXPECT_EQ(tool.createFolder(deep, name), (Reply{true, {}})) << "a folder that is there is left as it is";
    EXPECT_EQ(tool.setFileMode(account.file("Documents/Private"), 0700), (Reply{true, {}}));
    // Mode and time changes work on folders as well as files.
    EXPECT_EQ(tool.setModificationTime(account.file("Documents/Private"), 1'500'000'000, 0, name), (Reply{true, {}}));
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(account.file("Documents/Private")).constData(), &folder), 0);
    // Masking with 07777 drops the file-type bits before comparing the mode.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_mtim.tv_sec, 1'500'000'000);
    test::writeFileAt(account.file("a-file"), "x", 0644);
    // A file standing where a folder is needed gives the system's ENOTDIR text.
    EXPECT_EQ(tool.createFolder(account.file("a-file/below"), name),
              (Reply{false, "Failed to create directory " + account.file("a-file/below") + ": Not a directory"}));

    const QString written = account.file("Documents/.report.txt.zuvo-0123456789abcdef");
    ASSERT_EQ(tool.writeFileData("partial", written, name), (Reply{true, {}}));
    EXPECT_EQ(tool.removeFile(written, name), (Reply{true, {}}));
    EXPECT_FALSE(statusOf(written).exists);
    // Removal is idempotent: a missing file is reported as removed.
    EXPECT_EQ(tool.removeFile(written, name), (Reply{true, {}})) << "one already gone counts as removed";
    const QString rootsOwn = account.file("Documents/roots-own");
    test::writeFileAt(rootsOwn, "root", 0644);
    EXPECT_EQ(tool.removeFile(rootsOwn, name), (Reply{false, "Failed to remove file: Operation not permitted"}));
    // removeFile refuses a folder with EINVAL, and the folder stays.
    EXPECT_EQ(tool.removeFile(deep, name), (Reply{false, "Failed to remove file: Invalid argument"}));
    EXPECT_EQ(contentOf(rootsOwn), "root");
    EXPECT_TRUE(QFileInfo(deep).isDir());
}

// What a cancel removes is only the file it placed, while it is still that file: the same file,
// size and modification time, compared on the entry that goes. Whatever the person made of it
// stays as they left it and is told changed; one that is gone counts as removed; a link on the
// way is not followed.
TEST_F(HelperToolTest, RemovesAPlacedFileOnlyWhileItIsStillTheFilePlaced)
{
    const QString name = account.name();
    // AT_SYMLINK_NOFOLLOW sets the time on the path itself. UTIME_OMIT leaves the access time as
    // it was.
    const auto setTime = [](const QString& path, qint64 seconds, long nanoseconds) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    // A file of the account's put at `path` by a rename, as an editor saves.
    const auto replaceByRename = [&](const QString& path, const QByteArray& content) {
        // The new content is written under another name and chowned to the account, then renamed
        // over the path. The name now holds a new inode of the account's.
        const QString saved = path + ".swp";
        test::writeFileAt(saved, content, 0644);
        return ::chown(QFile::encodeName(saved).constData(), account.uid(), account.gid()) == 0
            && ::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()) == 0;
    };
    const Reply removed{true, {}};
    // Kept with changed true is the answer for every case in which something other than the placed
    // file, as it was, stands at the name.
    const HelperTool::Removal kept{false, "Kept — the file changed or was replaced since it was placed", true};

    struct Case {
        const char* what;
        // What happens to the placed file (in Documents/<what>/file.txt) before the removal.
        std::function<bool(const QString& path, const HelperTool::Status& placed)> change;
        HelperTool::Removal expected;
        // What is left at the path, when something is.
        std::optional<QByteArray> left;
    };
    const std::vector<Case> cases{
        {"as placed", [](const QString&, const HelperTool::Status&) { return true; }, {true, {}, false}, {}},
        {"saved in place",
         [](const QString& path, const HelperTool::Status&) {
             QFile file(path);
             return file.open(QIODevice::Append) && file.write("and edited\n") > 0;
         },
         kept, "as sent\nand edited\n"},
        {"only its time changed",
         [&](const QString& path, const HelperTool::Status& placed) {
             // Only the nanoseconds move, by one. The modulo wraps 999'999'999 to 0, which still
             // differs from the placed value.
             return setTime(path, placed.seconds, long(placed.nanoseconds + 1) % 1'000'000'000);
         },
         kept, "as sent\n"},
        {"only its size changed",
         [&](const QString& path, const HelperTool::Status& placed) {
             // Cutting the file to 3 bytes and restoring the placed time leaves the size as the
             // only change; the file then holds "as ".
             return ::truncate(QFile::encodeName(path).constData(), 3) == 0
                 && setTime(path, placed.seconds, long(placed.nanoseconds));
         },
         kept, "as "},
        {"replaced by rename with its size and time",
         [&](const QString& path, const HelperTool::Status& placed) {
             // "as SENT\n" has the same 8 bytes' length as "as sent\n", and the time is restored.
             // Only the inode tells this file apart from the placed one.
             return replaceByRename(path, "as SENT\n") && setTime(path, placed.seconds, long(placed.nanoseconds));
         },
         kept, "as SENT\n"},
        {"replaced by root's file",
         [&](const QString& path, const HelperTool::Status&) {
             test::writeFileAt(path + ".new", "root's\n", 0644);
             // Root's file renamed over the path differs in owner and inode from the placed file.
             // It must stay where it is.
             return ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) == 0;
         },
         kept, "root's\n"},
        {"a link in its place",
         [&](const QString& path, const HelperTool::Status&) {
             // contentOf follows the link, so the expected "system" shows that the link still
             // leads to the untouched system file.
             return QFile::remove(path) && test::symlinkAt(path, systemFile);
         },
         kept, "system"},
        {"gone already", [](const QString& path, const HelperTool::Status&) { return QFile::remove(path); },
         {true, {}, false}, {}},
        {"gone with its folder",
         [](const QString& path, const HelperTool::Status&) {
             // With the folder gone there is nothing left to remove, so the removal counts as
             // done.
             return QDir(QFileInfo(path).path()).removeRecursively();
         },
         {true, {}, false}, {}},
        {"its folder replaced by a file",
         [](const QString& path, const HelperTool::Status&) {
             const QString folder = QFileInfo(path).path();
             if (!QDir(folder).removeRecursively())
                 return false;
             // The folder's name now holds a file, so the file path below it cannot exist; the
             // call succeeds with nothing to remove.
             test::writeFileAt(folder, "a file now", 0644);
             return true;
         },
         {true, {}, false}, {}},
        {"its folder replaced by a link to where the folder went",
         [&](const QString& path, const HelperTool::Status&) {
             const QString folder = QFileInfo(path).path();
             // The link is not followed, so removal fails with ELOOP and reports changed as false.
             // The placed file stays in the moved folder, and contentOf reaches it through the
             // link.
             return QDir().rename(folder, folder + "-moved") && test::symlinkAt(folder, folder + "-moved");
         },
         {false, "Failed to remove file: Too many levels of symbolic links", false}, "as sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder named after its description, so what one case leaves
        // behind cannot disturb another.
        const QString path = account.file(QStringLiteral("Documents/%1/file.txt").arg(QLatin1String(c.what)));
        // A hidden temporary name in the same folder, as a transfer writes before placing.
        const QString partial = QFileInfo(path).path() + "/.file.txt.zuvo-0123";
        ASSERT_EQ(tool.writeFileData("as sent\n", partial, name), removed);
        ASSERT_TRUE(tool.placeFile(partial, path, name).success);
        QString message;
        // The status is taken through the helper, as the application would take it, so the removal
        // compares values read the same way.
        const auto statuses = tool.statusOfFiles({path}, name, message);
        ASSERT_TRUE(statuses && statuses->size() == 1) << message.toStdString();
        const HelperTool::Status placed = statuses->first();

        ASSERT_TRUE(c.change(path, placed));
        EXPECT_EQ(tool.removeUnchangedFile(path, placed, name), c.expected);
        if (c.left)
            EXPECT_EQ(contentOf(path), *c.left);
        else
            EXPECT_FALSE(statusOf(path).exists);
    }
    EXPECT_TRUE(QFileInfo(account.file("Documents/a link in its place/file.txt")).isSymLink()) << "the link stays";
    expectSystemFileUntouched();

    // A status that claims nothing about the file. Both refusals below must come from the path and
    // owner checks, before any comparison is made.
    const HelperTool::Status nothing{true, true};
    EXPECT_EQ(tool.removeUnchangedFile(systemFile, nothing, name),
              (HelperTool::Removal{false, "Refused — path not inside " + account.home() + "/", false}));
    EXPECT_EQ(tool.removeUnchangedFile(account.file("x"), nothing, "root"),
              (HelperTool::Removal{false, "Could not resolve user ID for root", false}));
    expectSystemFileUntouched();
}

// The races of a cancel's removal with a person's program (held open and written, saved over,
// edited keeping its size with its time set back, opened in the instant it is removed), and a
// removal ended midway as a kill ends it, through the helper: the person's bytes are always at
// the file's name, or under the hidden name the caller chose beside it, which the removal names
// or the caller's later start puts back (placeFile) or names. Where no lease can be had, on the
// file system or for a file the account may not open, the file stays as it is.
TEST_F(HelperToolTest, APersonsBytesOutliveEveryRaceWithTheRemovalOfAPlacedFile)
{
    using Race = test::RemovalRace;
    const QString name = account.name();
    // A shared value handed to the race table; the races use it between their steps.
    const auto program = std::make_shared<int>(-1);
    for (const Race& c : test::removalRaces(program, std::pair(account.uid(), account.gid()))) {
        SCOPED_TRACE(c.what);
        const QString folder = account.file(QStringLiteral("Racing/%1").arg(QLatin1String(c.what)));
        const QString path = folder + "/file.txt";
        const QString partial = folder + "/.file.txt.zuvo-0123";
        ASSERT_EQ(tool.writeFileData("as sent\n", partial, name), (Reply{true, {}}));
        ASSERT_TRUE(tool.placeFile(partial, path, name).success);
        if (c.placed) {
            ASSERT_TRUE(c.placed(path));
        }
        QString message;
        const auto statuses = tool.statusOfFiles({path}, name, message);
        ASSERT_TRUE(statuses && statuses->size() == 1) << message.toStdString();
        // The seams are installed on the tool for this case only, and cleared again after the
        // call.
        const test::RemovalSeams seams = test::removalSeams(c, path);
        tool.setRemovalWatch(seams.watch, seams.rename, seams.lease);
        // As the application chooses it, and writes it down before it asks.
        const QString asideName = QString::fromStdString(AsideRemoval::asideNameFor("file.txt"));

        std::optional<HelperTool::Removal> removal;
        // A race with endedAt throws RemovalEnded from a seam, as if the process had been killed
        // midway. In that case removal stays empty.
        try {
            removal = tool.removeUnchangedFile(path, statuses->first(), name, asideName);
        } catch (const test::RemovalEnded&) {
        }
        // The hooks are cleared before any ASSERT below can end the loop, so the next race starts
        // with none installed.
        tool.setRemovalWatch({});
        ASSERT_EQ(removal.has_value(), !c.endedAt);
        QStringList named;
        if (removal) {
            const std::map<QString, Race::Outcome> ends{{"unheld", Race::Outcome::unheld},
                                                        {"copied", Race::Outcome::copied},
                                                        {"copiedWithoutStatus", Race::Outcome::copiedWithoutStatus},
                                                        {"notCopied", Race::Outcome::notCopied}};
            // The checks run in a fixed order: success, then a named outcome, then keptAs, then
            // inUse, then changed. A reply that has both a keptAs and changed set therefore counts
            // as kept aside.
            Race::Outcome outcome = Race::Outcome::failed;
            if (removal->success)
                outcome = Race::Outcome::removed;
            else if (ends.count(removal->outcome))
                outcome = ends.at(removal->outcome);
            else if (!removal->keptAs.isEmpty())
                outcome = Race::Outcome::keptAside;
            else if (removal->inUse)
                outcome = Race::Outcome::inUse;
            else if (removal->changed)
                outcome = Race::Outcome::changed;
            EXPECT_EQ(int(outcome), int(c.outcome)) << removal->message.toStdString();
            if (!removal->keptAs.isEmpty()) {
                named.append(removal->keptAs);
                // The message must begin with where the bytes were kept, so that the person can be
                // told the hidden name.
                EXPECT_TRUE(removal->message.startsWith("Kept as " + removal->keptAs))
                    << removal->message.toStdString();
            }
        } else {
            // The application's later start gives the file its name back, or names where it stays.
            const QString aside = folder + "/" + asideName;
            // The recovery after a kill: placing the aside file back succeeds only where nothing
            // holds the name. When something does, found.exists is true and the aside file stays,
            // named.
            const HelperTool::Placing back = tool.placeFile(aside, path, name);
            if (!back.success && back.found.exists)
                named.append(aside);
        }
        if (c.after) {
            EXPECT_TRUE(c.after(path));
        }

        EXPECT_EQ(statusOf(path).exists, c.left.has_value());
        if (c.left) {
            EXPECT_EQ(contentOf(path), *c.left);
            EXPECT_EQ(statusOf(path).uid, account.uid()) << "the account's";
        }
        if (c.leftMode) {
            EXPECT_EQ(statusOf(path).mode, *c.leftMode);
        }
        // QDir::Files with Hidden lists every file the race left in its folder. After file.txt is
        // taken out, only the aside file may remain.
        QStringList hidden = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        hidden.removeOne("file.txt");
        if (!c.aside) {
            EXPECT_EQ(hidden, QStringList()) << "nothing else is left";
            continue;
        }
        ASSERT_EQ(hidden, QStringList{asideName}) << "only under the name the caller wrote down";
        EXPECT_EQ(named, QStringList{folder + "/" + asideName}) << "where it is, named";
        EXPECT_EQ(contentOf(folder + "/" + asideName), *c.aside);
    }
    // A keep-aside name that climbs out of the folder is refused before anything else is looked
    // at.
    EXPECT_EQ(tool.removeUnchangedFile(account.file("x"), HelperTool::Status{true, true}, name, "../x").message,
              "Refused — not a hidden name in the file's folder");
    expectSystemFileUntouched();
}

// A folder the helper makes is the account's; one that was there is left as it is, owner
// included, and the helper tells what it was, so that it can be given back its own mode and time.
TEST_F(HelperToolTest, MakesAFolderOrTellsWhatTheOneThatWasThereWas)
{
    const QString name = account.name();
    // Both levels are made, and made reports that this call made them.
    const HelperTool::MadeFolder made = tool.makeFolder(account.file("new/deeper"), name);
    EXPECT_TRUE(made.success) << made.message.toStdString();
    EXPECT_TRUE(made.made);
    for (const QString& folder : {account.file("new"), account.file("new/deeper")})
        EXPECT_EQ(statusOf(folder).uid, account.uid()) << folder.toStdString();

    const QString there = account.file("private");
    ASSERT_TRUE(QDir().mkpath(there));
    // The folder is the account's with its own mode and time, as a person's existing folder would
    // be.
    ASSERT_EQ(::chown(QFile::encodeName(there).constData(), account.uid(), account.gid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(there).constData(), 0700), 0);
    const struct timespec times[2] = {{1'500'000'000, 5}, {1'500'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(there).constData(), times, 0), 0);
    // For an existing folder, made is false, and the reply carries the mode 0700 and the time
    // 1'500'000'000 s and 5 ns as found. The caller can then restore them after placing.
    EXPECT_EQ(tool.makeFolder(there, name), (HelperTool::MadeFolder{true, {}, false, 0700, 1'500'000'000, 5}));
    EXPECT_EQ(statusOf(there).mode, 0700u);

    ASSERT_EQ(::symlink(QFile::encodeName(account.outside()).constData(),
                        QFile::encodeName(account.file("away-folder")).constData()),
              0);
    EXPECT_FALSE(tool.makeFolder(account.file("away-folder"), name).success) << "a link is no folder";
    // Making a folder outside the home fails, and nothing appears beside the system file.
    EXPECT_FALSE(tool.makeFolder(account.outside() + "/made", name).success);
    expectSystemFileUntouched();
}

// A cancel has the helper remove the account's folders the transfer made while they are empty,
// and never what is in them: a folder that holds something stays and is told so; root's folder,
// one behind a link, one outside the home and one asked for root or a system account stay and
// are refused. One that is gone, or that a file or a link stands in place of now, counts as gone,
// and what stands there stays.
TEST_F(HelperToolTest, RemovesAnEmptyFolderOfTheAccountAndNothingElse)
{
    const QString name = account.name();
    const test::TempDir elsewhere;
    // The folder is made as root and then chowned, so only the last part of the path is given to
    // the account. EXPECT is used instead of ASSERT because this lambda returns the path, and
    // gtest's ASSERT needs a void return.
    const auto accountsFolder = [&](const QString& path) {
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
        return path;
    };
    accountsFolder(account.file("Documents"));
    accountsFolder(account.file("Documents/full"));
    test::writeFileAt(account.file("Documents/full/kept.txt"), "kept", 0644);
    // Made without chown, so this folder stays root's.
    ASSERT_TRUE(QDir().mkpath(account.file("Documents/roots")));
    // The folder outside the home is the account's, so only where it is makes the refusal.
    accountsFolder(elsewhere.file("behind"));
    ASSERT_TRUE(test::symlinkAt(account.file("Documents/away"), elsewhere.path()));
    ASSERT_TRUE(test::symlinkAt(account.file("Documents/link"), elsewhere.file("behind")));
    test::writeFileAt(account.file("Documents/file"), "a file", 0644);

    using Removal = HelperTool::FolderRemoval;
    // Gone with holds false: the answer for a removed folder and for every "counts as gone" case.
    const Removal gone{true, {}, false};
    struct Case {
        const char* what;
        QString path;
        QString owner;
        Removal expected;
        // Something is at the path afterwards.
        bool left;
    };
    const std::vector<Case> cases{
        {"an empty folder of the account's", accountsFolder(account.file("Documents/empty")), name, gone, false},
        {"a folder that holds a file", account.file("Documents/full"), name,
         {false, "Failed to remove folder: Directory not empty", true}, true},
        {"root's empty folder in the home", account.file("Documents/roots"), name,
         {false, "Failed to remove folder: Operation not permitted", false}, true},
        {"a folder behind a link", account.file("Documents/away/behind"), name,
         {false, "Failed to remove folder: Too many levels of symbolic links", false}, true},
        {"a folder outside the home", elsewhere.file("behind"), name,
         {false, "Refused — path not inside " + account.home() + "/", false}, true},
        {"the home itself", account.home(), name, {false, "Refused — path not inside " + account.home() + "/", false},
         true},
        {"a folder asked for root", accountsFolder(account.file("Documents/for-root")), "root",
         {false, "Could not resolve user ID for root", false}, true},
        {"a folder asked for a system account", account.file("Documents/for-root"), "daemon",
         {false, "Could not resolve user ID for daemon", false}, true},
        {"a folder gone already", account.file("Documents/missing"), name, gone, false},
        {"a folder below one gone already", account.file("Documents/missing/below"), name, gone, false},
        {"a link in its place", account.file("Documents/link"), name, gone, true},
        {"a file in its place", account.file("Documents/file"), name, gone, true},
    };
    // Each case is checked both on its reply and on whether something is still at its path.
    for (const Case& c : cases) {
        EXPECT_EQ(tool.removeEmptyFolder(c.path, c.owner), c.expected) << c.what;
        EXPECT_EQ(statusOf(c.path).exists, c.left) << c.what;
    }
    EXPECT_EQ(contentOf(account.file("Documents/full/kept.txt")), "kept") << "what is in a folder stays";
    EXPECT_TRUE(QFileInfo(elsewhere.file("behind")).isDir()) << "nothing behind a link is removed";
    EXPECT_TRUE(QFileInfo(account.file("Documents/link")).isSymLink());
    EXPECT_EQ(contentOf(account.file("Documents/file")), "a file");
    expectSystemFileUntouched();
}

// The helper tells whether a file of the account's holds given bytes, and nothing more of it.
TEST_F(HelperToolTest, TellsWhetherAFileOfTheAccountHoldsGivenBytes)
{
    const QString name = account.name();
    const QByteArray bytes = "the bytes received\n";
    // The expected content is given as its size plus the hex SHA-256 of the bytes.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const auto ownFile = [&](const QString& relative, const QByteArray& content) {
        const QString path = account.file(relative);
        test::writeFileAt(path, content, 0600);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
        return path;
    };
    ownFile("same.txt", bytes);
    // Same length, different bytes: the size matches, so only the hash can tell them apart.
    ownFile("other.txt", QByteArray(bytes).replace('t', 'T'));
    // The content starts with the expected bytes but is longer, so the size differs.
    ownFile("longer.txt", bytes + "more");
    // Root's file holds the very bytes but is not the account's. The reply is success with holds
    // false.
    test::writeFileAt(account.file("roots.txt"), bytes, 0600);
    // A relative link to same.txt. It is not followed, so it does not hold the bytes.
    ASSERT_EQ(::symlink("same.txt", QFile::encodeName(account.file("link.txt")).constData()), 0);
    const struct {
        const char* name;
        bool holds;
    } cases[] = {{"same.txt", true},  {"other.txt", false}, {"longer.txt", false},
                 {"roots.txt", false}, {"link.txt", false},  {"missing.txt", false}};
    for (const auto& c : cases) {
        const HelperTool::Holding holding =
            tool.fileHoldsBytes(account.file(QLatin1String(c.name)), quint64(bytes.size()), hash, name);
        // Each case, the missing file included, is answered with success; only holds differs.
        EXPECT_TRUE(holding.success) << c.name << ": " << holding.message.toStdString();
        EXPECT_EQ(holding.holds, c.holds) << c.name;
    }
    // A path outside the home is not answered at all.
    EXPECT_FALSE(tool.fileHoldsBytes(systemFile, 6, hash, name).success);
    expectSystemFileUntouched();
}

// Gives the account another home in the account database; the account tools may find the
// database busy with another process's change for a moment.
bool moveHome(const QString& name, const QString& home)
{
    // Each attempt waits up to 30 s; a usermod that runs longer ends the retries at once. A
    // non-zero exit is retried every 50 ms, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QProcess usermod;
        // usermod's error output goes through to the test's own, so a failed move explains itself.
        usermod.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        usermod.start(QStringLiteral("/usr/sbin/usermod"), {QStringLiteral("--home"), home, name});
        if (!usermod.waitForFinished(30000))
            return false;
        if (usermod.exitStatus() == QProcess::NormalExit && usermod.exitCode() == 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

TEST_F(HelperToolTest, AnAccountWhoseHomeIsTheRootOrASystemFolderOwnsNothing)
{
    const QString name = account.name();
    // The account's own file outside every home, which a home of "/" would hold.
    test::TempDir elsewhere;
    const QString owned = elsewhere.file("owned");
    test::writeFileAt(owned, "owned", 0600);
    ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), account.uid(), account.gid()), 0);

    const Reply unknown{false, "Could not resolve user ID for " + name};
    const Reply inNoHome{false, "Refused — path not inside the home of a person's account"};
    // With the home moved to each of these folders, the account must be treated as unknown.
    for (const QString home : {"/", "/etc", "/usr/local", "/var/lib/zuvo-test", "/lib64", "/boot", "/run/user",
                               "/root/zuvo-test"}) {
        SCOPED_TRACE(home.toStdString());
        ASSERT_TRUE(moveHome(name, home));
        // For "/" the account's own file outside every home counts as "inside". The other homes
        // use a missing path below them.
        const QString inside = home == "/" ? owned : home + "/zuvo-test-missing";
        // Every operation taking an owner fails to resolve the account, so none of them acts.
        EXPECT_EQ(tool.writeFileData("x", account.outside() + "/new", name), unknown);
        EXPECT_EQ(tool.writeFileData("x", systemFile, name), unknown);
        EXPECT_EQ(tool.correctOwnership({systemFile, inside}, name), unknown);
        EXPECT_EQ(tool.fixSSHPermissions(home, name), unknown);
        // setFileMode takes no owner, so it finds no person's home that holds the path.
        EXPECT_EQ(tool.setFileMode(inside, 0666), inNoHome);
        // readLocalUsers leaves the account out of its list as well.
        for (const QVariantMap& user : tool.readLocalUsers().users)
            EXPECT_NE(user.value("username"), name);
    }

    EXPECT_EQ(statusOf(owned).mode, 0600u);
    EXPECT_FALSE(statusOf(account.outside() + "/new").exists);
    expectSystemFileUntouched();
}

// A home that is not the account's own alone: acting on it would reach what is not the
// account's. The attacks of each case come from the account, whose home is set in the database.
TEST_F(HelperToolTest, AnAccountWhoseHomeIsNotItsOwnAloneOwnsNothing)
{
    const QString name = account.name();
    // Another person, with a file of their own in their home.
    test::TestAccount other;
    ASSERT_TRUE(other.isValid());
    const QString othersFile = other.file("secret");
    test::writeFileAt(othersFile, "the other's", 0600);
    ASSERT_EQ(::chown(QFile::encodeName(othersFile).constData(), other.uid(), other.gid()), 0);
    // The folder holding the other's home, given to the account.
    const QString holdingFolder = QFileInfo(other.home()).path();
    // The folder holding the other person's home is given to the account, so that case tests a
    // home that holds someone else's home.
    ASSERT_EQ(::chown(QFile::encodeName(holdingFolder).constData(), account.uid(), account.gid()), 0);
    // A folder of root's.
    test::TempDir rootsFolder;

    const Reply unknown{false, "Could not resolve user ID for " + name};
    struct Case {
        const char* what;
        QString home;
        // A file below that home that is not the account's.
        QString victim;
        // Prepared before the home is moved there.
        std::function<void()> prepare = [] {};
    };
    const std::vector<Case> cases{
        {"the folder holding people's homes", "/home", QString()},
        {"the shared temporary folder", "/tmp", systemFile},
        {"a folder holding another account's home", holdingFolder, othersFile},
        {"another account's home, given to the account as well", other.home(), othersFile,
         [&] { ASSERT_EQ(::chown(QFile::encodeName(other.home()).constData(), account.uid(), account.gid()), 0); }},
        {"a folder the account does not own", rootsFolder.path(), rootsFolder.write("roots", "root's", 0600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        ASSERT_TRUE(moveHome(name, c.home));
        // The first case has no victim, so a missing path below that home stands in.
        const QString victim = c.victim.isEmpty() ? c.home + "/zuvo-test-missing" : c.victim;
        EXPECT_EQ(tool.correctOwnership({victim}, name), unknown);
        EXPECT_EQ(tool.writeFileData("x", victim, name), unknown);
        EXPECT_EQ(tool.writeFileData("x", c.home + "/zuvo-test-new", name), unknown);
        EXPECT_EQ(tool.fixSSHPermissions(c.home, name), unknown);
        EXPECT_EQ(tool.removeFile(victim, name), unknown);
        if (!c.victim.isEmpty()) {
            // Whatever the victim is, it must not have been given to the account.
            EXPECT_NE(statusOf(victim).uid, account.uid());
        }
        EXPECT_FALSE(statusOf(c.home + "/zuvo-test-new").exists);
        for (const QVariantMap& user : tool.readLocalUsers().users)
            EXPECT_NE(user.value("username"), name);
        // The other home is given back to its person after every case, so a case that handed it to
        // the account does not carry into the next one.
        ASSERT_EQ(::chown(QFile::encodeName(other.home()).constData(), other.uid(), other.gid()), 0);
    }
    EXPECT_EQ(contentOf(othersFile), "the other's");
    EXPECT_EQ(statusOf(othersFile).uid, other.uid());
    expectSystemFileUntouched();

    // Back in a home of its own alone, it is served again.
    ASSERT_TRUE(moveHome(name, account.home()));
    // The same tool serves the account again once its home is its own, so the refusals above came
    // from the home alone.
    EXPECT_EQ(tool.writeFileData("x", account.file("new"), name), (Reply{true, {}}));
}

// Some systems keep people's homes in a system folder that the users' root is a link to, as
// /var/home with /home a link to it: such a home is served under both its names. Here the
// system folder is one below /run and the users' root a link of the test's own.
TEST_F(HelperToolTest, AHomeInASystemFolderTheUsersRootLinksToIsServedUnderBothItsNames)
{
    const QString name = account.name();
    // Outside every home, in a system folder; QTemporaryDir removes it when the test ends.
    QTemporaryDir system(QStringLiteral("/run/zuvo-test-XXXXXX"));
    ASSERT_TRUE(system.isValid());
    // The account reaches its home, as it does below /var.
    ASSERT_EQ(::chmod(QFile::encodeName(system.path()).constData(), 0755), 0);
    const QString homes = system.filePath(QStringLiteral("home"));
    const QString home = homes + "/" + name;
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), account.uid(), account.gid()), 0);
    test::TempDir links;
    const QString usersRoot = links.file("home");
    // The users' root is a link to the homes folder, as with a system home folder and a link to
    // it.
    ASSERT_TRUE(test::symlinkAt(usersRoot, homes));
    HelperTool::Locations locations;
    locations.usersRoot = usersRoot;
    // This tool is built with the linked users' root. The fixture's tool keeps the defaults and
    // refuses the same home below.
    const HelperTool linked(locations);
    ASSERT_TRUE(moveHome(name, home));

    EXPECT_EQ(linked.writeFileData("by its own name", home + "/a.txt", name), (Reply{true, {}}));
    // Going through the link, the helper makes Documents and b.txt for the account in the real
    // home.
    EXPECT_EQ(linked.writeFileData("through the users' root", usersRoot + "/" + name + "/Documents/b.txt", name),
              (Reply{true, {}}));
    // setFileMode also accepts the linked name, though it is given no owner.
    EXPECT_EQ(linked.setFileMode(usersRoot + "/" + name + "/a.txt", 0640), (Reply{true, {}}));
    EXPECT_EQ(contentOf(home + "/a.txt"), "by its own name");
    EXPECT_EQ(contentOf(home + "/Documents/b.txt"), "through the users' root");
    EXPECT_EQ(statusOf(home + "/Documents/b.txt").uid, account.uid());
    EXPECT_EQ(statusOf(home + "/a.txt").mode, 0640u);

    // Without that link the folder is a system folder's like any other.
    EXPECT_EQ(tool.writeFileData("x", home + "/c.txt", name), (Reply{false, "Could not resolve user ID for " + name}));
    ASSERT_TRUE(moveHome(name, account.home()));
}

TEST_F(HelperToolTest, GivesPathsToTheOwnerOneByOneAndReportsTheFirstFailure)
{
    const QString first = account.file("one");
    const QString second = account.file("deep/two");
    test::writeFileAt(first, "1", 0644);
    test::writeFileAt(second, "2", 0644);
    ASSERT_TRUE(test::symlinkAt(account.file("link"), systemFile));

    // Five paths give three successes (one, deep/two, the link) and two failures (/etc/hosts, the
    // missing file). The reply counts both and names only the first error, so the later failure
    // goes unnamed.
    EXPECT_EQ(tool.correctOwnership({"/etc/hosts", first, account.file("missing"), second, account.file("link")},
                                    account.name()),
              (Reply{false, "3 succeeded, 2 failed. First error: /etc/hosts: refused — not inside " + account.home()
                             + "/"}));
    EXPECT_EQ(statusOf(first).uid, account.uid());
    EXPECT_EQ(statusOf(second).uid, account.uid());
    // The link's own owner changes, while the system file it leads to stays root's.
    EXPECT_EQ(statusOf(account.file("link")).uid, account.uid()) << "the link itself";
    expectSystemFileUntouched();

    EXPECT_EQ(tool.correctOwnership({}, account.name()), (Reply{true, {}}));
    // An empty list still needs a known owner, so the owner is resolved before the list is looked
    // at.
    EXPECT_EQ(tool.correctOwnership({}, "no-such-user-zuvo"),
              (Reply{false, "Could not resolve user ID for no-such-user-zuvo"}));
    // setFileMode returns the system's text alone, with no prefix.
    EXPECT_EQ(tool.setFileMode(account.file("missing"), 0644), (Reply{false, "No such file or directory"}));
    EXPECT_EQ(tool.setFileMode(first, 0604), (Reply{true, {}}));
    EXPECT_EQ(statusOf(first).mode, 0604u);
}

TEST_F(HelperToolTest, ContinuesAndReadsBackATemporaryFileOfATransfer)
{
    using TemporaryFile = HelperTool::TemporaryFile;
    using FileData = HelperTool::FileData;
    const QString name = account.name();
    const QString temporary = account.file("Documents/.report.txt.zuvo-0123456789abcdef");
    ASSERT_EQ(tool.writeFileData("0123456789", temporary, name), (Reply{true, {}}));

    // Keeping 11 bytes of a 10-byte file fails. The reply still reports the 10 bytes found, and
    // the file is not cut.
    EXPECT_EQ(tool.continueTemporaryFile(temporary, 11, name),
              (TemporaryFile{false, "Failed to continue file: it holds 10 bytes, fewer than 11", 10}));
    EXPECT_EQ(contentOf(temporary), "0123456789") << "a file that holds too little is left as it is";
    // Keeping 6 cuts the file to 6 bytes. The reply reports the 10 it held before the cut.
    EXPECT_EQ(tool.continueTemporaryFile(temporary, 6, name), (TemporaryFile{true, {}, 10}));
    EXPECT_EQ(contentOf(temporary), "012345") << "cut to the bytes that count";
    EXPECT_EQ(tool.writeFileDataAtOffset("67", temporary, 6, name), (Reply{true, {}}));
    // After "67" is written at 6 the file holds 8 bytes, so keeping 8 changes nothing and reports
    // 8.
    EXPECT_EQ(tool.continueTemporaryFile(temporary, 8, name), (TemporaryFile{true, {}, 8}));
    EXPECT_EQ(contentOf(temporary), "01234567");

    EXPECT_EQ(tool.readTemporaryFile(temporary, 0, 8, name), (FileData{true, {}, "01234567"}));
    EXPECT_EQ(tool.readTemporaryFile(temporary, 2, 3, name), (FileData{true, {}, "234"}));
    // Asking 100 bytes from offset 6 of an 8-byte file gives the 2 there are.
    EXPECT_EQ(tool.readTemporaryFile(temporary, 6, 100, name), (FileData{true, {}, "67"})) << "fewer at the end";
    // Reading at the end gives empty data and still succeeds.
    EXPECT_EQ(tool.readTemporaryFile(temporary, 8, 4, name), (FileData{true, {}, {}}));
    // One byte over kMaxReadSize is refused outright with EINVAL; no shorter read is returned.
    EXPECT_EQ(tool.readTemporaryFile(temporary, 0, HelperTool::kMaxReadSize + 1, name),
              (FileData{false, "Failed to read file: Invalid argument", {}}));
    EXPECT_EQ(statusOf(temporary).uid, account.uid());
    EXPECT_EQ(statusOf(temporary).mode, 0600u);
}

TEST_F(HelperToolTest, TellsNothingOfAndCutsNothingButTheOwnersTemporaryFiles)
{
    const QString name = account.name();
    // The owner's own file, under its name and under temporary names that lead to it.
    const QString report = account.file("report.txt");
    ASSERT_EQ(tool.writeFileData("the owner's report", report, name), (Reply{true, {}}));
    // Temporary-looking names that lead to the owner's report by a symbolic link and by a hard
    // link. Neither may stand in for a temporary file.
    ASSERT_TRUE(test::symlinkAt(account.file(".report.txt.zuvo-1"), report));
    ASSERT_TRUE(test::hardLinkAt(account.file(".report.txt.zuvo-2"), report));
    ASSERT_TRUE(test::symlinkAt(account.file(".system.zuvo-3"), systemFile));
    const QString rootsFile = account.file(".roots.zuvo-4");
    test::writeFileAt(rootsFile, "root", 0600);
    ASSERT_EQ(tool.createFolder(account.file(".folder.zuvo-5"), name), (Reply{true, {}}));
    const test::TempDir elsewhere;
    const QString outside = elsewhere.file(".outside.zuvo-6");
    test::writeFileAt(outside, "outside", 0600);
    ASSERT_EQ(::chown(QFile::encodeName(outside).constData(), account.uid(), account.uid()), 0);
    // The owner's device, of the kind of /dev/null: opening some devices acts, so none is opened.
    const QString device = account.file(".device.zuvo-9");
    // A character device owned by the account under a temporary name. OpenWatch counts every open
    // of it.
    ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(::chown(QFile::encodeName(device).constData(), account.uid(), account.uid()), 0);
    test::OpenWatch watch(device);
    ASSERT_TRUE(watch.isValid());

    const QString refused = "Refused — path not inside " + account.home() + "/";
    const QString notTemporary = QStringLiteral("Refused — not a temporary file of a transfer");
    struct Case {
        const char* what;
        QString path;
        QString owner;
        // The refusal, after "Failed to continue file: " and "Failed to read file: " when it
        // is the system's text.
        QString refusal;
        // False where the reply is the helper's own text, which has no "Failed to ..." prefix.
        bool systemText = true;
    };
    const std::vector<Case> cases{
        {"a name that is not a temporary one", report, name, notTemporary, false},
        {"a link to the owner's file", account.file(".report.txt.zuvo-1"), name, "Too many levels of symbolic links"},
        {"a second name of the owner's file", account.file(".report.txt.zuvo-2"), name, "Too many links"},
        {"a link to a system file", account.file(".system.zuvo-3"), name, "Too many levels of symbolic links"},
        {"root's file", rootsFile, name, "Operation not permitted"},
        {"a folder", account.file(".folder.zuvo-5"), name, "Is a directory"},
        {"the owner's device", device, name, "Invalid argument"},
        {"a file outside the home", outside, name, refused, false},
        {"a path leaving the home with ..", account.home() + "/../.outside.zuvo-6", name, refused, false},
        {"a missing file", account.file(".missing.zuvo-7"), name, "No such file or directory"},
        {"root as the owner", "/root/.profile.zuvo-8", "root", "Could not resolve user ID for root", false},
    };
    for (const Case& c : cases) {
        const QString continued = c.systemText ? "Failed to continue file: " + c.refusal : c.refusal;
        const QString read = c.systemText ? "Failed to read file: " + c.refusal : c.refusal;
        // Continuing with 0 would cut the file to nothing. The content checks after the loop show
        // that none of these files was cut.
        EXPECT_EQ(tool.continueTemporaryFile(c.path, 0, c.owner), (HelperTool::TemporaryFile{false, continued, 0}))
            << c.what;
        EXPECT_EQ(tool.readTemporaryFile(c.path, 0, 100, c.owner), (HelperTool::FileData{false, read, {}})) << c.what;
        expectSystemFileUntouched();
    }
    EXPECT_EQ(contentOf(report), "the owner's report");
    EXPECT_EQ(contentOf(rootsFile), "root");
    EXPECT_EQ(contentOf(outside), "outside");
    // Nor is it written, compared or removed.
    EXPECT_FALSE(tool.writeFileDataAtOffset("x", device, 0, name).success);
    const QString nothing = QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex());
    EXPECT_FALSE(tool.fileHoldsBytes(device, 0, nothing, name).holds);
    EXPECT_FALSE(tool.removeFile(device, name).success);
    EXPECT_EQ(watch.opens(), 0);
}

TEST_F(HelperToolTest, RepairsAnSshFolderWithTheModesSshExpects)
{
    // A home without an SSH folder is a success with nothing done.
    EXPECT_EQ(tool.fixSSHPermissions(account.home(), account.name()), (Reply{true, {}})) << "no SSH folder";

    const QString ssh = account.file(".ssh");
    // Private keys, authorized_keys and config are expected at 0600, public keys and known_hosts
    // at 0644. The nested keys folder is handled like the top one.
    const std::vector<std::pair<QString, unsigned>> files{
        {"id_ed25519", 0600},   {"id_ed25519.pub", 0644}, {"known_hosts", 0644}, {"known_hosts.old", 0644},
        {"authorized_keys", 0600}, {"config", 0600},      {"keys/deploy", 0600},  {"keys/deploy.pub", 0644},
    };
    // Every file is written 0666 as root, so both the mode and the owner must change.
    for (const auto& [file, mode] : files)
        test::writeFileAt(ssh + "/" + file, "key", 0666);
    ::chmod(QFile::encodeName(ssh).constData(), 0777);
    ::chmod(QFile::encodeName(ssh + "/keys").constData(), 0755);
    // A link inside the SSH folder. Its own owner becomes the account's, while the system file
    // behind it stays as it was.
    ASSERT_TRUE(test::symlinkAt(ssh + "/linked", systemFile));

    EXPECT_EQ(tool.fixSSHPermissions(account.home(), account.name()), (Reply{true, {}}));
    for (const auto& [file, mode] : files) {
        EXPECT_EQ(statusOf(ssh + "/" + file).mode, mode) << file.toStdString();
        EXPECT_EQ(statusOf(ssh + "/" + file).uid, account.uid()) << file.toStdString();
    }
    for (const QString& folder : {ssh, ssh + "/keys"}) {
        // Both folders end at 0700, whatever they held before.
        EXPECT_EQ(statusOf(folder).mode, 0700u);
        EXPECT_EQ(statusOf(folder).uid, account.uid());
    }
    EXPECT_EQ(statusOf(ssh + "/linked").uid, account.uid());
    expectSystemFileUntouched();

    // An SSH folder that is a link is not entered.
    const QString other = account.file("other");
    QDir().mkpath(other);
    ASSERT_TRUE(test::symlinkAt(other + "/.ssh", account.outside()));
    EXPECT_EQ(tool.fixSSHPermissions(other, account.name()),
              (Reply{false, other + "/.ssh (Too many levels of symbolic links)"}));
    expectSystemFileUntouched();
}

TEST_F(HelperToolTest, ReadsPeoplesAccountsTheirManagementAndTheEnrolment)
{
    test::TempDir fixture;
    // A preference file under the account's name in the managed folder marks the account as
    // managed.
    fixture.write("managed/" + account.name() + "/com.example.plist", "x");
    fixture.write("profiles",
                  "#!/bin/sh\necho 'Enrolled via DEP: No'\necho '  MDM enrollment: Yes (User Approved)\t'\n", 0755);
    HelperTool::Locations locations;
    locations.managedPreferences = fixture.file("managed");
    locations.profilesTool = fixture.file("profiles");
    // The marker and store paths point at nothing, so the script's output is the only source read
    // for the enrolment.
    locations.profilesMarker = fixture.file("no-marker");
    locations.profileStore = fixture.file("no-store");
    const HelperTool fixtureTool(locations);

    const HelperTool::LocalUsers users = fixtureTool.readLocalUsers();
    EXPECT_TRUE(users.error.isEmpty());
    const QVariantMap expected{{"username", account.name()},
                               {"fullName", "Zuvo Test"},
                               {"homeFolder", account.home()},
                               {"isMDMManaged", true}};
    EXPECT_TRUE(users.users.contains(expected));
    // System accounts such as root and daemon are never listed.
    for (const QVariantMap& user : users.users) {
        EXPECT_NE(user.value("username"), "root");
        EXPECT_NE(user.value("username"), "daemon");
    }

    EXPECT_TRUE(fixtureTool.isUserMDMManaged(account.name()));
    EXPECT_FALSE(fixtureTool.isUserMDMManaged("someone-else"));
    // A name with path parts is not joined onto the managed folder, though it would lead back to
    // the account's entry.
    EXPECT_FALSE(fixtureTool.isUserMDMManaged("../managed/" + account.name())) << "a name is never a path";

    const HelperTool::Enrollment enrollment = fixtureTool.verifyMDMEnrollment();
    EXPECT_FALSE(enrollment.enrolled);
    // The detail is the enrolment line with the surrounding whitespace trimmed. enrolled stays
    // false here nonetheless.
    EXPECT_EQ(enrollment.detail, "MDM enrollment: Yes (User Approved)");
    EXPECT_TRUE(enrollment.error.isEmpty());

    locations.profilesTool = fixture.file("no-such-tool");
    const HelperTool::Enrollment failed = HelperTool(locations).verifyMDMEnrollment();
    EXPECT_FALSE(failed.enrolled);
    // A tool that cannot run is reported in error, with the system's reason after the prefix.
    EXPECT_TRUE(failed.error.startsWith("Failed to run profiles command: ")) << failed.error.toStdString();
}

} // namespace
} // namespace zuvo::helper
