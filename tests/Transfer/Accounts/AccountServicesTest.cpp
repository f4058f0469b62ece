/*
 * Tests for the destination's account services: UserAccountMapper holding a mapping and yielding
 * rewrite rules, ContentRewrite rewriting received text and property-list files in place, and
 * PermissionsCorrector changing ownership. rewriteReceived follows the destination's order: ask
 * the mapper for rules, rewrite the file under a received name that selects its form, then record
 * the rewrites back in the mapper. The mapper's rewriteLogs then grow across calls. Ownership
 * tests go through a fixture with a fake helper connector and a fake clock. Tests that need root
 * skip themselves otherwise.
 */
#include "Platform/HostIdentity.h"
#include "Transfer/Accounts/ContentRewrite.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include "support/FakeClock.h"
#include "support/FakeHelper.h"
#include "support/PlistFixture.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// The same rule is listed twice so tests can show that an equal rule is not applied a second time.
UserMapping annToBob()
{
    UserMapping mapping;
    mapping.sourceUsername = "ann";
    mapping.sourceHomeFolder = "/home/ann";
    mapping.destinationUsername = "bob";
    mapping.destinationHomeFolder = "/home/bob";
    mapping.pathRewriteRules = {{"/home/ann", "/home/bob"}, {"/home/ann", "/home/bob"}};
    return mapping;
}

qint64 mtimeNs(const QString& path)
{
    struct stat info {};
    ::stat(path.toLocal8Bit().constData(), &info);
    // Combining seconds with nanoseconds lets a rewrite within the same second still show as a
    // changed time.
    return qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// What the destination does to a received file once its category is in: the file's contents
// rewritten with the mapper's rules, as a file of a known plain-text or property-list form, and
// the rewrites recorded in the mapper.
QList<PathRewriteLog> rewriteReceived(UserAccountMapper& mapper, const QString& path, const char* receivedAs)
{
    // Without rules nothing is read, rewritten or recorded.
    const std::optional<QList<PathRewriteRule>> rules = mapper.rewriteRules();
    if (!rules)
        return {};
    const ContentRewrite::Result result = ContentRewrite::rewrite(path, QString::fromUtf8(receivedAs), *rules);
    // The rewrites are appended to the mapper's log, which later checks compare with rewriteLogs.
    mapper.recordRewrites(result.rewrites, {});
    return result.rewrites;
}

QList<PathRewriteLog> rewriteText(UserAccountMapper& mapper, const QString& path)
{
    // The received name, not the temporary file's name, tells ContentRewrite to treat the file as
    // plain-text configuration.
    return rewriteReceived(mapper, path, "~/.config/app/settings.conf");
}

QList<PathRewriteLog> rewritePlist(UserAccountMapper& mapper, const QString& path)
{
    // The .plist received name selects property-list handling.
    return rewriteReceived(mapper, path, "~/.config/app/com.example.plist");
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    ::stat(path.toLocal8Bit().constData(), &info);
    // Masks to the permission bits, including setuid, setgid and sticky, so the mode can be
    // compared with an octal literal.
    return info.st_mode & 07777;
}

// With no mapping, and with a mapping whose homes are equal, neither file is rewritten or logged.
TEST(UserAccountMapper, RewritesNothingWithoutAMappingOrWithEqualHomes)
{
    test::TempDir dir;
    const QString text = dir.write("a.txt", "cd /home/ann/src\n");
    const QString plist = dir.write("a.plist", test::plistDictionary("<key>p</key><string>/home/ann/x</string>"));
    UserAccountMapper mapper;
    UserMapping equal = annToBob();
    equal.destinationHomeFolder = equal.sourceHomeFolder;
    // Both cases run on one mapper, so each setMapping replaces the previous mapping.
    for (const auto& mapping : {std::optional<UserMapping>(), std::optional<UserMapping>(equal)}) {
        mapper.setMapping(mapping);
        EXPECT_TRUE(rewriteText(mapper, text).isEmpty());
        EXPECT_TRUE(rewritePlist(mapper, plist).isEmpty());
    }
    EXPECT_EQ(dir.read("a.txt"), "cd /home/ann/src\n");
    EXPECT_TRUE(mapper.rewriteLogs().isEmpty());
}

// Three occurrences in one file yield one log entry per applied rule, not one per occurrence.
// "/home/anne" stays because the rule matches whole paths only, and the file keeps mode 0750.
TEST(UserAccountMapper, RewritesTextFilesByWholeComponentsKeepingTheirMode)
{
    test::TempDir dir;
    const QString path =
        dir.write(".zshrc", "export A=/home/ann\ncd /home/ann/src; ls /home/anne\nX=\"/home/ann\"\n", 0750);
    UserAccountMapper mapper;
    mapper.setMapping(annToBob());

    const auto logs = rewriteText(mapper, path);
    EXPECT_EQ(dir.read(".zshrc"), "export A=/home/bob\ncd /home/bob/src; ls /home/anne\nX=\"/home/bob\"\n");
    ASSERT_EQ(logs.size(), 1) << "the second, equal rule is not applied again";
    EXPECT_EQ(logs[0], (PathRewriteLog{path, "/home/ann", "/home/bob", std::nullopt}));
    EXPECT_EQ(mapper.rewriteLogs(), logs);
    EXPECT_EQ(modeOf(path), 0750u);

    // A new name that extends the old one is not extended twice.
    UserMapping anne = annToBob();
    anne.destinationHomeFolder = "/home/anne";
    // Applying the second rule would match "/home/ann" again inside the already written
    // "/home/anne/x" only if matching ignored whole paths; the result shows each rule pattern is
    // applied once.
    anne.pathRewriteRules = {{"/home/ann", "/home/anne"}, {"/home/ann", "/home/anne"}};
    mapper.setMapping(anne);
    const QString other = dir.write("cfg", "/home/ann/x");
    rewriteText(mapper, other);
    EXPECT_EQ(dir.read("cfg"), "/home/anne/x");

    // Only the paths change: a byte-order mark stays.
    const QString marked = dir.write("marked.txt", "\xEF\xBB\xBF" "cd /home/ann\n", 0600);
    rewriteText(mapper, marked);
    EXPECT_EQ(dir.read("marked.txt"), "\xEF\xBB\xBF" "cd /home/anne\n");
    EXPECT_EQ(modeOf(marked), 0600u);
}

// A file that is not valid UTF-8, a malformed property list, and missing files all yield no logs,
// and the unreadable file's bytes stay as they were.
TEST(UserAccountMapper, LeavesFilesItCannotReadAsTextOrPropertyListAlone)
{
    test::TempDir dir;
    const QByteArray latin1("caf\xe9 /home/ann/x");
    const QString notUtf8 = dir.write("latin1.txt", latin1);
    const QString notPlist = dir.write("broken.plist", "<plist><dict><key>a</key>");
    UserAccountMapper mapper;
    mapper.setMapping(annToBob());
    EXPECT_TRUE(rewriteText(mapper, notUtf8).isEmpty());
    EXPECT_TRUE(rewriteText(mapper, dir.file("missing")).isEmpty());
    EXPECT_TRUE(rewritePlist(mapper, notPlist).isEmpty());
    EXPECT_TRUE(rewritePlist(mapper, dir.file("missing.plist")).isEmpty());
    EXPECT_EQ(dir.read("latin1.txt"), latin1);
}

// The same document is checked as XML and as binary. String values, including array elements, are
// rewritten. Keys and data values are left as they are, and the file keeps its form, which
// isBinary confirms.
TEST(UserAccountMapper, RewritesStringValuesOfPropertyListsInTheirOwnFormat)
{
    const QByteArray xml = test::plistDictionary(
        "<key>/home/ann/key</key><string>/home/ann/Library/Caches/x</string>"
        "<key>recent</key><array><string>/home/ann/a</string><string>/tmp/b</string></array>"
        "<key>bookmark</key><data>L2hvbWUvYW5uL3g=</data>");
    for (const bool binary : {false, true}) {
        test::TempDir dir;
        const QString path = dir.write("com.example.plist", binary ? test::plistToBinary(xml) : xml);
        UserAccountMapper mapper;
        mapper.setMapping(annToBob());
        const auto logs = rewritePlist(mapper, path);

        // plistStrings lists key=value pairs for string values and reports whether the bytes were
        // binary.
        bool isBinary = false;
        EXPECT_EQ(test::plistStrings(dir.read("com.example.plist"), &isBinary),
                  QStringList({"/home/ann/key=/home/bob/Library/Caches/x", "recent=/home/bob/a", "recent=/tmp/b"}));
        EXPECT_EQ(isBinary, binary);
        EXPECT_TRUE(dir.read("com.example.plist").size() > 0);
        QStringList keys;
        for (const auto& log : logs)
            keys.append(log.key.value_or("<none>") + ":" + log.originalValue);
        // Sorted because the order in which the list's values are visited is not under test.
        keys.sort();
        EXPECT_EQ(keys, QStringList({"/home/ann/key:/home/ann/Library/Caches/x", "recent:/home/ann/a"}));
    }
}

// A string's log names the key of its nearest enclosing dictionary: "nested" for a string two
// arrays deep, and "path" inside an array's dictionary. "/home/anne/b" stays unchanged.
TEST(UserAccountMapper, NamesTheNearestDictionaryKeyAndKeepsDataValuesAndTheFileMode)
{
    const QByteArray xml = test::plistDictionary(
        "<key>recent</key><array>"
        "<dict><key>path</key><string>/home/ann/a</string><key>bookmark</key><data>L2hvbWUvYW5uL3g=</data></dict>"
        "<dict><key>name</key><string>/home/anne/b</string></dict>"
        "</array>"
        "<key>nested</key><array><array><string>/home/ann</string></array></array>");
    const QByteArray rootArray = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                 "<string>/home/ann/x</string><dict><key>k</key><string>/home/ann</string></dict>"
                                 "</array></plist>";
    for (const bool binary : {false, true}) {
        test::TempDir dir;
        const QString path = dir.write("p.plist", binary ? test::plistToBinary(xml) : xml, 0600);
        const QString top = dir.write("top.plist", binary ? test::plistToBinary(rootArray) : rootArray, 0600);
        UserAccountMapper mapper;
        mapper.setMapping(annToBob());

        const auto logs = rewritePlist(mapper, path);
        const QByteArray written = dir.read("p.plist");
        EXPECT_EQ(test::plistStrings(written), QStringList({"name=/home/anne/b", "nested=/home/bob", "path=/home/bob/a"}));
        EXPECT_TRUE(written.contains(binary ? QByteArray("/home/ann/x") : QByteArray("L2hvbWUvYW5uL3g=")))
            << "data values are not rewritten";
        EXPECT_EQ(modeOf(path), 0600u);
        QStringList entries;
        for (const auto& log : logs)
            entries.append(log.key.value_or("<none>") + ":" + log.originalValue + ">" + log.rewrittenValue);
        entries.sort();
        EXPECT_EQ(entries, QStringList({"nested:/home/ann>/home/bob", "path:/home/ann/a>/home/bob/a"}));

        // A root-array element has no dictionary key, while a string in a dictionary inside it
        // takes that dictionary's key "k".
        const auto topLogs = rewritePlist(mapper, top);
        ASSERT_EQ(topLogs.size(), 2);
        EXPECT_EQ(topLogs[0].key, std::nullopt) << "an element of the root array lies in no dictionary";
        EXPECT_EQ(topLogs[1].key, "k");
        EXPECT_EQ(modeOf(top), 0600u);
        // The mapper's log holds both files' rewrites in call order.
        EXPECT_EQ(mapper.rewriteLogs(), logs + topLogs);
    }
}

// A property list without the old home is not written back, so its modification time is unchanged.
TEST(UserAccountMapper, APropertyListWithoutTheOldHomeIsNotWritten)
{
    test::TempDir dir;
    const QString path = dir.write("p.plist", test::plistDictionary("<key>a</key><string>/tmp/x</string>"));
    const qint64 before = mtimeNs(path);
    UserAccountMapper mapper;
    mapper.setMapping(annToBob());
    // Lets time pass so that a write, had it happened, would move the modification time.
    test::spinFor(20ms);
    EXPECT_TRUE(rewritePlist(mapper, path).isEmpty());
    EXPECT_EQ(mtimeNs(path), before);

    // A string that is the whole property list is logged without a key.
    const QString top = dir.write("top.plist",
                                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>/home/ann</string></plist>");
    const auto logs = rewritePlist(mapper, top);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_FALSE(logs[0].key);
    EXPECT_EQ(logs[0].rewrittenValue, "/home/bob");
}

// The connector is shared so tests can inspect the requests the fake helper received and how many
// connections were made; the corrector reaches the helper through the installer.
class OwnershipCorrection : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeHelperConnector> connector = std::make_shared<test::FakeHelperConnector>();
    test::FakeClock clock;
    HelperInstaller helper{connector, clock};
    PermissionsCorrector corrector{helper};
};

// 1,234 paths go out as batches of 500, 500 and 234, with "~/" expanded to the home. Progress
// counts every path, and the run ends with no errors and nothing running.
TEST_F(OwnershipCorrection, SendsThePathsToTheHelperInBatchesOf500)
{
    QStringList paths;
    for (int i = 0; i < 1234; ++i)
        paths.append(QStringLiteral("~/f%1").arg(i));
    ASSERT_TRUE(test::run(corrector.correctOwnership("/home/bob", "bob", paths)));

    const auto& requests = connector->helper->requests;
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].paths.size(), 500);
    EXPECT_EQ(requests[1].paths.size(), 500);
    EXPECT_EQ(requests[2].paths.size(), 234);
    EXPECT_EQ(requests[0].paths.first(), "/home/bob/f0");
    EXPECT_EQ(requests[2].paths.last(), "/home/bob/f1233");
    EXPECT_EQ(requests[0].username, "bob");
    EXPECT_EQ(corrector.filesProcessed(), 1234);
    EXPECT_EQ(corrector.totalFiles(), 1234);
    EXPECT_TRUE(corrector.errors().isEmpty());
    EXPECT_FALSE(corrector.isRunning());
}

// A path is kept only if it is "~/" or lies under the home by whole components. So "/home/bobby",
// anything with "..", and "~alice" are dropped. totalFiles counts all seven given paths, while
// filesProcessed counts only the two sent.
TEST_F(OwnershipCorrection, KeepsOnlyPathsInsideTheHomeByWholeComponents)
{
    const QStringList paths{"~/a", "/home/bob/b", "/home/bobby/c", "/home/alice/d", "~/../x", "/home/bob/../x",
                            "~alice/e"};
    ASSERT_TRUE(test::run(corrector.correctOwnership("/home/bob", "bob", paths)));
    ASSERT_EQ(connector->helper->requests.size(), 1u);
    EXPECT_EQ(connector->helper->requests[0].paths, QStringList({"/home/bob/a", "/home/bob/b"}));
    EXPECT_EQ(corrector.totalFiles(), 7);
    EXPECT_EQ(corrector.filesProcessed(), 2);

    connector->helper->requests.clear();
    ASSERT_TRUE(test::run(corrector.correctOwnership("/home/bob", "bob", {})));
    EXPECT_TRUE(connector->helper->requests.empty()) << "no request for no paths";
}

// Batch 1 is refused and batch 2 gets no reply. Each becomes a failure labelled by its index
// range, and the corrector goes on, so only batches 0 and 3 count, giving 1,000 processed. After
// the time-out a new connection is made, giving two connections and four requests.
TEST_F(OwnershipCorrection, RecordsRefusedAndUnansweredBatchesAndGoesOn)
{
    int batch = 0;
    connector->helper->answer = [&](const test::FakeHelper::Request&) -> std::optional<HelperReply> {
        // Counts requests, so each call answers the next batch by its position.
        switch (batch++) {
        case 1:
            return HelperReply{false, std::nullopt};
        case 2:
            return std::nullopt;
        default:
            return HelperReply{true, std::nullopt};
        }
    };
    QStringList paths;
    for (int i = 0; i < 2000; ++i)
        paths.append(QStringLiteral("/home/bob/f%1").arg(i));
    // Auto-advancing the fake clock lets the helper's reply time-out pass without real waiting.
    clock.setAutoAdvance(true);
    ASSERT_TRUE(test::run(corrector.correctOwnership("/home/bob", "bob", paths)));

    const QList<PermissionsCorrector::Failure> expected{
        {"batch 500..1000", "Unknown error"}, {"batch 1000..1500", "Privileged helper did not respond in time"}};
    EXPECT_EQ(corrector.errors(), expected);
    EXPECT_EQ(corrector.filesProcessed(), 1000);
    EXPECT_EQ(connector->helper->requests.size(), 4u) << "the batch after a time-out probes the helper anew";
    EXPECT_EQ(connector->connections, 2);
}

// Without a helper, an unknown user fails before any file with one error and an empty path. With
// the running user, the existing file is processed and the missing one records the system's error
// text under its own path.
TEST(OwnershipCorrectionWithoutHelper, ChangesOwnershipDirectlyAndRecordsFailures)
{
    test::TempDir dir;
    const QString file = dir.write("a", "x");
    PermissionsCorrector corrector;

    ASSERT_TRUE(test::run(corrector.correctOwnership(dir.path(), "no-such-user-zuvo", {file})));
    EXPECT_EQ(corrector.errors(),
              (QList<PermissionsCorrector::Failure>{{"", "Could not resolve user ID for no-such-user-zuvo"}}));
    EXPECT_EQ(corrector.filesProcessed(), 0);

    ASSERT_TRUE(test::run(corrector.correctOwnership(dir.path(), HostIdentity::loginName(), {file, dir.file("gone")})));
    EXPECT_EQ(corrector.filesProcessed(), 1);
    ASSERT_EQ(corrector.errors().size(), 1);
    EXPECT_EQ(corrector.errors()[0].path, dir.file("gone"));
    EXPECT_EQ(corrector.errors()[0].error, "No such file or directory");
}

// The home, owned by the account, holds a link "etc" pointing outside it. Correcting a path
// through that link must not follow it, so the file outside keeps its owner, nothing is processed
// and one error is recorded.
TEST(OwnershipCorrectionWithoutHelper, FollowsNoLinkOnTheWayFromTheHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root changes another account's files";
    test::TempDir dir;
    const QString home = dir.mkdir("home");
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The home is given to nobody so that it belongs to the account whose files are being
    // corrected.
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    const QString outside = dir.write("outside/passwd", "not the account's");
    const QByteArray link = QFile::encodeName(home + "/etc");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("outside")).constData(), link.constData()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &before), 0);
    PermissionsCorrector corrector;
    ASSERT_TRUE(test::run(corrector.correctOwnership(home, "nobody", {home + "/etc/passwd"})));
    EXPECT_EQ(corrector.filesProcessed(), 0);
    ASSERT_EQ(corrector.errors().size(), 1);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid) << "the link's target stays its owner's";
}

} // namespace
} // namespace zuvo
