/*
 * Google Test cases that drive the privileged file helper over a private system bus, beside a fake
 * authorisation service and a throwaway account whose home sits in a temporary folder. The
 * HelperOverTheBus fixture reaches the helper the bus starts through the application's
 * HelperInstaller client, and it wraps each connection in a CountingConnection so that the tests
 * can see how requests were batched. The HelperServiceCallers fixture and some single tests host
 * HelperService in this process instead, with limits they choose. Callers of other accounts run as
 * child processes under setpriv, running the call tool or the flood tool, and the tests read what
 * those tools print on standard output, parsing the flood tool's lines with tally(). Every test
 * needs root and skips itself otherwise.
 */
#include "Helpers/HelperInstaller.h"
#include "Helpers/HelperRequests.h"
#include "Platform/DiskState.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "zuvoHelper/HelperProtocolAdaptor.h"
#include "zuvoHelper/HelperService.h"

#include "support/FakePolkitAuthority.h"
#include "support/ForwardingHelper.h"
#include "support/PrivateSystemBus.h"
#include "support/RemovalRaces.h"
#include "support/FileStatus.h"
#include "support/RunTask.h"
#include "support/TempDir.h"
#include "support/TestAccount.h"

#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

// Google Test finds this overload by argument-dependent lookup in namespace zuvo, so a failed
// comparison of two HelperReply values prints as (false, "Invalid argument") and not as raw bytes.
// An absent message prints as <absent>, which keeps it apart from an empty one.
void PrintTo(const HelperReply& reply, std::ostream* out)
{
    *out << "(" << (reply.success ? "true" : "false") << ", \"" << reply.message.value_or("<absent>").toStdString()
         << "\")";
}

namespace {

using namespace std::chrono_literals;

using test::contentOf;
using test::statusOf;

// Whether `process` has ended within `ms`: an event loop the test ran may have seen it end
// already, and waitForFinished() is false for a process no longer running.
bool ended(QProcess& process, int ms)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

// Passes every request on to the helper on the bus and counts the ownership requests.
class CountingConnection final : public test::ForwardingHelper {
public:
    using ForwardingHelper::ForwardingHelper;

    // Holds one entry per correctOwnership request, in the order the requests were made, giving
    // the number of paths in each. For example, 1234 paths sent in batches of at most 500 leave
    // {500, 500, 234}.
    std::vector<qsizetype> ownershipBatches;

    void correctOwnership(const QStringList& paths, const QString& username, ReplyCallback reply) override
    {
        // The size is recorded before the request is passed on, so a batch that the helper then
        // fails is still counted.
        ownershipBatches.push_back(paths.size());
        // The reply callback is moved on unchanged, so the caller gets the helper's own answer and
        // not one made up by this wrapper.
        inner().correctOwnership(paths, username, std::move(reply));
    }
};

// Runs a command as another account, a caller whom only the authorisation service may let in;
// its errors pass to the test's own.
void startAs(QProcess& process, uid_t uid, gid_t gid, const QStringList& command)
{
    // Under ForwardedErrorChannel the child's standard error goes to the test's, while its
    // standard output stays readable through readAllStandardOutput(), which is where the callers
    // read the tool's answer.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // setpriv sets the real and effective user and group IDs and clears the supplementary groups,
    // so the child keeps none of root's groups. The "--" ends setpriv's own options, so options
    // that belong to the command are not taken as setpriv's.
    process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(uid),
                                                         QStringLiteral("--regid=%1").arg(gid),
                                                         QStringLiteral("--clear-groups"), QStringLiteral("--")}
                                                 + command);
}

// The helper as the bus starts it from the build tree, the application's client, a fake
// authorisation service and a throwaway account whose home is in a temporary folder.
class HelperOverTheBus : public ::testing::Test {
protected:
    // The members are built in declaration order before SetUp runs: the bus first, then the
    // authorisation service on it, then the account. SetUp only checks that each of them came up.
    // systemFile is a file owned by root with mode 0600, placed outside the home, and the tests
    // point links at it as bait.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root and gives files to a test account: needs root";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(polkit.isServing());
        ASSERT_TRUE(account.isValid());
        systemFile = account.outside() + "/system-file";
        test::writeFileAt(systemFile, "system", 0600);
    }

    // Wraps the request in the installer's Body: the helper gets the request, and its done
    // callback hands the HelperReply back to client.call, which waits at most 10 seconds for it.
    QCoro::Task<HelperReply> ask(std::function<void(ZuvoHelperProtocol&, ZuvoHelperProtocol::ReplyCallback)> request)
    {
        HelperInstaller::Body<HelperReply> body = [request](ZuvoHelperProtocol& helper,
                                                            std::function<void(HelperReply)> done) {
            request(helper, std::move(done));
        };
        co_return co_await client.call<HelperReply>(10s, std::move(body));
    }

    HelperReply askNow(std::function<void(ZuvoHelperProtocol&, ZuvoHelperProtocol::ReplyCallback)> request)
    {
        // test::run drives the coroutine to its end. When it yields nothing, the result becomes
        // {false, "no answer"}, so an EXPECT_EQ against it fails with a readable reply instead of
        // touching an empty value.
        return test::run(ask(std::move(request))).value_or(HelperReply{false, QStringLiteral("no answer")});
    }

    void expectSystemFileUntouched() const
    {
        // Compares against exactly what SetUp wrote: the content "system", owner root (uid 0) and
        // mode 0600. Any write, chown or chmod that got through a link would change at least one
        // of the three.
        EXPECT_EQ(contentOf(systemFile), "system");
        EXPECT_EQ(statusOf(systemFile).uid, 0u);
        EXPECT_EQ(statusOf(systemFile).mode, 0600u);
    }

    test::PrivateSystemBus bus;
    // The fake authorisation service is constructed on the bus, which is why bus has to be
    // declared before it.
    test::FakePolkitAuthority polkit{bus};
    test::TestAccount account;
    // The last connection made.
    std::shared_ptr<CountingConnection> counting;
    // The factory runs once for each connection the client makes, wraps it in a CountingConnection
    // and keeps that wrapper in counting. counting is declared before client, so it already exists
    // when the factory first runs.
    HelperInstaller client{std::make_shared<test::ForwardingConnector>([this](auto inner) {
                               counting = std::make_shared<CountingConnection>(std::move(inner));
                               return counting;
                           }),
                           Clock::system(), test::PrivateSystemBus::kHelperStartTime};
    QString systemFile;
};

// Writes a file in two chunks under a partial name, renames it into place, then sets its mode and
// its modification time, each as a separate helper call from root.
TEST_F(HelperOverTheBus, IsFoundAndWritesAFileForTheAccountChunkByChunk)
{
    // A non-null result means the bus started the helper and the client holds a connection to it.
    ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
    EXPECT_EQ(client.availability(), HelperInstaller::Availability::available);

    const QByteArray first(1'048'576, 'a');
    // The second chunk is 1 MiB plus four bytes, so the finished file is 2,097,156 bytes long, and
    // a chunk placed at the wrong offset would show as a wrong length or wrong content.
    const QByteArray second = QByteArray(1'048'576, 'b') + "tail";
    const QString partial = account.file("Documents/.report.pdf.zuvo-part");
    const QString target = account.file("Documents/report.pdf");
    const QString owner = account.name();
    EXPECT_EQ(askNow([&](auto& helper, auto done) { helper.writeFileData(first, partial, owner, done); }),
              (HelperReply{true, std::nullopt}));
    EXPECT_EQ(askNow([&](auto& helper, auto done) {
                  // The offset is first.size(), which is 1,048,576, so the second chunk starts
                  // right where the first one ends, with no gap between them and no overlap.
                  helper.writeFileDataAtOffset(second, partial, first.size(), owner, done);
              }),
              (HelperReply{true, std::nullopt}));
    EXPECT_EQ(askNow([&](auto& helper, auto done) { helper.renameFile(partial, target, owner, done); }),
              (HelperReply{true, std::nullopt}));
    EXPECT_EQ(askNow([&](auto& helper, auto done) { helper.setFileMode(target, 0640, done); }),
              (HelperReply{true, std::nullopt}));
    EXPECT_EQ(askNow([&](auto& helper, auto done) {
                  helper.setModificationTime(target, 1'600'000'000, 123'456'789, owner, done);
              }),
              (HelperReply{true, std::nullopt}));

    EXPECT_EQ(contentOf(target), first + second);
    struct stat placed {};
    // lstat reports on the target name itself; it does not report on anything that name might link
    // to.
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &placed), 0);
    EXPECT_EQ(placed.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(placed.st_mtim.tv_nsec, 123'456'789);
    // The rename left nothing behind under the partial name.
    EXPECT_FALSE(statusOf(partial).exists);
    EXPECT_EQ(statusOf(target).uid, account.uid());
    EXPECT_EQ(statusOf(target).mode, 0640u);
    // Documents did not exist before the first write, so the helper created it, and it created it
    // as the account's.
    EXPECT_EQ(statusOf(account.file("Documents")).uid, account.uid());
    EXPECT_TRUE(polkit.questions().empty()) << "root is admitted without asking";
}

TEST_F(HelperOverTheBus, RefusesWhatLiesOutsideTheAccountsHomeAndChangesNothing)
{
    const QString owner = account.name();
    const QString plain = account.file("plain.txt");
    test::writeFileAt(plain, "plain", 0644);
    // evil is a link inside the home that points at systemFile, which is root's file outside the
    // home.
    ASSERT_TRUE(test::symlinkAt(account.file("evil"), systemFile));

    struct Case {
        const char* what;
        std::function<void(ZuvoHelperProtocol&, ZuvoHelperProtocol::ReplyCallback)> request;
        HelperReply expected;
    };
    // The refusal message names the home followed by a slash. The two cases with paths that leave
    // the home expect exactly this text.
    const std::optional<QString> refused = "Refused — path not inside " + account.home() + "/";
    const std::vector<Case> cases{
        {"a path outside the home",
         [&](auto& helper, auto done) { helper.writeFileData("x", account.outside() + "/new", owner, done); },
         {false, refused}},
        {"a path with ..",
         [&](auto& helper, auto done) {
             // The path begins with the home but leaves it through "..", and it is refused with
             // the same message as a path that is plainly outside.
             helper.writeFileData("x", account.home() + "/../outside/new", owner, done);
         },
         {false, refused}},
        {"a link planted in the home",
         [&](auto& helper, auto done) { helper.writeFileData("x", account.file("evil"), owner, done); },
         {false, QStringLiteral("Failed to write file: Too many levels of symbolic links")}},
        {"a mode through that link",
         [&](auto& helper, auto done) { helper.setFileMode(account.file("evil"), 0666, done); },
         {false, QStringLiteral("Too many levels of symbolic links")}},
        {"root as the owner",
         [&](auto& helper, auto done) { helper.correctOwnership({plain}, QStringLiteral("root"), done); },
         {false, QStringLiteral("Could not resolve user ID for root")}},
        {"a system account as the owner",
         [&](auto& helper, auto done) {
             // daemon is an existing system account, yet it gets the same message as a user that
             // cannot be resolved at all, just as root does.
             helper.writeFileData("x", account.file("new"), QStringLiteral("daemon"), done);
         },
         {false, QStringLiteral("Could not resolve user ID for daemon")}},
        {"a mode with setuid", [&](auto& helper, auto done) { helper.setFileMode(plain, 04755, done); },
         {false, QStringLiteral("Invalid argument")}},
        {"a mode for root's file in the home", [&](auto& helper, auto done) { helper.setFileMode(plain, 0666, done); },
         {false, QStringLiteral("Operation not permitted")}},
    };
    // The untouched check runs after every case and not only once at the end, so that a later case
    // cannot hide a change made by an earlier one.
    for (const Case& c : cases) {
        EXPECT_EQ(askNow(c.request), c.expected) << c.what;
        expectSystemFileUntouched();
    }
    // plain stays root's file with mode 0644 even after the rejected 0666 and setuid requests, and
    // neither "new" path was created by a refused write.
    EXPECT_EQ(statusOf(plain).mode, 0644u);
    EXPECT_EQ(statusOf(plain).uid, 0u);
    EXPECT_FALSE(statusOf(account.outside() + "/new").exists);
    EXPECT_FALSE(statusOf(account.file("new")).exists);
}

TEST_F(HelperOverTheBus, CorrectsTheOwnershipOfManyPathsInBatches)
{
    QStringList paths;
    for (int i = 0; i < 1234; ++i) {
        const QString path = account.file(QStringLiteral("Received/f%1").arg(i));
        test::writeFileAt(path, "x", 0644);
        paths.append(path);
    }
    // The corrector uses the fixture's client, so its connection goes through the counting factory
    // and its batches are recorded in counting.
    PermissionsCorrector corrector(client);
    ASSERT_TRUE(test::run(corrector.correctOwnership(account.home(), account.name(), paths)));

    EXPECT_EQ(corrector.filesProcessed(), 1234);
    EXPECT_TRUE(corrector.errors().isEmpty());
    ASSERT_TRUE(counting);
    // 1234 paths give two full batches of 500 and a final batch of 234.
    EXPECT_EQ(counting->ownershipBatches, (std::vector<qsizetype>{500, 500, 234}));
    // Samples the first path, one in the middle and the last, one from each of the three batches.
    for (const QString& path : {paths.first(), paths.at(777), paths.last()})
        EXPECT_EQ(statusOf(path).uid, account.uid()) << path.toStdString();
}

TEST_F(HelperOverTheBus, RepairsTheAccountsSshFolder)
{
    const QString ssh = account.file(".ssh");
    // Each file is listed with the mode the repair should leave on it. Every one of them is
    // written 0666 first, so each mode the test sees afterwards was set by the repair.
    const std::vector<std::pair<QString, unsigned>> files{
        {"id_ed25519", 0600}, {"id_ed25519.pub", 0644}, {"known_hosts", 0644},
        {"authorized_keys", 0600}, {"config", 0600},     {"sub/id_rsa", 0600},
    };
    for (const auto& [file, mode] : files)
        test::writeFileAt(ssh + "/" + file, "key", 0666);
    // A link to systemFile placed inside .ssh. The final untouched check shows that the repair did
    // not follow it.
    ASSERT_TRUE(test::symlinkAt(ssh + "/linked", systemFile));

    const QString home = account.home();
    const QString owner = account.name();
    EXPECT_EQ(askNow([&](auto& helper, auto done) { helper.fixSSHPermissions(home, owner, done); }),
              (HelperReply{true, std::nullopt}));
    for (const auto& [file, mode] : files) {
        EXPECT_EQ(statusOf(ssh + "/" + file).mode, mode) << file.toStdString();
        EXPECT_EQ(statusOf(ssh + "/" + file).uid, account.uid()) << file.toStdString();
    }
    EXPECT_EQ(statusOf(ssh).mode, 0700u);
    // The nested folder sub is brought to 0700 as well as .ssh itself.
    EXPECT_EQ(statusOf(ssh + "/sub").mode, 0700u);
    expectSystemFileUntouched();
}

TEST_F(HelperOverTheBus, AdmitsAnUnprivilegedCallerOnlyWhenTheAuthorisationServiceAllows)
{
    const QString file = account.file("shared.txt");
    test::writeFileAt(file, "x", 0600);
    // The file has to be the account's own before an admitted account may change it, so it is
    // handed over to the account here.
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), account.uid(), account.gid()), 0);

    // The fake authorisation service answers from a thread of its own while this one waits.
    const auto callAs = [&](uid_t uid, gid_t gid) -> QString {
        QProcess process;
        // Runs the call tool as the given account, asking for mode 644 on the file.
        startAs(process, uid, gid, {QStringLiteral(ZUVO_HELPER_CALL_TOOL), file, QStringLiteral("644")});
        EXPECT_TRUE(ended(process, 20000));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    polkit.setAllowed(false);
    // A refused caller gets the same answer it would get if the helper were not installed at all.
    EXPECT_EQ(callAs(nobody->pw_uid, nobody->pw_gid), "error Privileged helper is not installed");
    EXPECT_EQ(statusOf(file).mode, 0600u);
    const auto questions = polkit.questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].subjectKind, "system-bus-name");
    // A unique bus name starts with ':', so the question names the caller's connection and not a
    // well-known name.
    EXPECT_TRUE(questions[0].subjectName.startsWith(':')) << "the caller's own bus connection";
    EXPECT_EQ(questions[0].uid, nobody->pw_uid);
    EXPECT_EQ(questions[0].action, "com.veltrano.zuvo.helper.manage-files");
    EXPECT_EQ(questions[0].flags, 1u) << "the user may be asked to authenticate";

    polkit.allowUser(account.uid());
    EXPECT_EQ(callAs(account.uid(), account.gid()), "reply 1");
    EXPECT_EQ(statusOf(file).mode, 0644u);
    // Exactly one question was asked about the account for its one call.
    EXPECT_EQ(polkit.questionsAbout(account.uid()).size(), 1u);
}

// The removal of a placed file, over the bus: one changed since is told changed and stays; the
// file as placed goes, and only for a caller the authorisation service admits, as every change.
TEST_F(HelperOverTheBus, RemovesAnAccountsFileOnlyAsPlacedAndOnlyForAnAdmittedCaller)
{
    const QString owner = account.name();
    const QString edited = account.file("Documents/edited.txt");
    const QString placed = account.file("Documents/placed.txt");
    // Takes the identity the removal compares against: lstat of the path, turned into a DiskState.
    const auto placedState = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        return DiskState::of(info);
    };
    for (const QString& path : {edited, placed}) {
        test::writeFileAt(path, "as sent\n", 0644);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
    }
    ASSERT_EQ(::chown(QFile::encodeName(account.file("Documents")).constData(), account.uid(), account.gid()), 0);

    // The state is taken before the edit. The edit then changes the file's size, so at the time of
    // removal the file no longer matches that state.
    const DiskState editedState = placedState(edited);
    test::writeFileAt(edited, "as sent\nand edited\n", 0644);
    const auto removal =
        test::run(HelperRequests(client).removeUnchangedFile(edited, editedState, ".edited.txt.kept-01", owner));
    ASSERT_TRUE(removal);
    EXPECT_FALSE(removal->first.success);
    // The first field of the removal result, set true, is what the test reads as the file being
    // told changed. The edited text staying in place confirms that nothing was removed.
    EXPECT_EQ(removal->second, (HelperRemoval{true, std::nullopt})) << "told changed";
    EXPECT_EQ(contentOf(edited), "as sent\nand edited\n");

    const DiskState state = placedState(placed);
    // Passes the placed file's device, inode, size and modification time in seconds and
    // nanoseconds, so the tool asks to remove only the file that has exactly that identity.
    const auto removeAs = [&](const passwd& caller) -> QString {
        QProcess process;
        startAs(process, caller.pw_uid, caller.pw_gid,
                {QStringLiteral(ZUVO_HELPER_CALL_TOOL), QStringLiteral("--remove-unchanged"), placed, owner,
                 QString::number(state.device), QString::number(state.inode), QString::number(state.size),
                 QString::number(state.modifiedSeconds), QString::number(state.modifiedNanoseconds)});
        EXPECT_TRUE(ended(process, 20000));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(false);
    EXPECT_EQ(removeAs(*nobody), "error Privileged helper is not installed");
    EXPECT_EQ(contentOf(placed), "as sent\n") << "a refused caller removes nothing";
    ASSERT_EQ(polkit.questions().size(), 1u);
    EXPECT_EQ(polkit.questions()[0].action, "com.veltrano.zuvo.helper.manage-files");

    polkit.allowUser(account.uid());
    // The account's own passwd record, from its uid, used to start the caller that the
    // authorisation service now allows.
    EXPECT_EQ(removeAs(*::getpwuid(account.uid())), "reply 1");
    EXPECT_FALSE(statusOf(placed).exists);
}

// A removal that could not hold the file, and one of a file another program opened in the instant
// it was removed, over the bus from the helper's bus face in this process: each is told as it
// ended, the file at its name with its bytes, the copy with what it could not be given said.
TEST_F(HelperOverTheBus, TellsAFileItCouldNotHoldAndOneItPutBackAsACopy)
{
    const QString owner = account.name();
    const QString unheld = account.file("Documents/unheld.txt");
    const QString opened = account.file("Documents/opened.txt");
    for (const QString& path : {unheld, opened}) {
        test::writeFileAt(path, "as sent\n", 0664);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
    }
    ASSERT_EQ(::chown(QFile::encodeName(account.file("Documents")).constData(), account.uid(), account.gid()), 0);
    // Of a group the account is not in: the copy cannot have it.
    ASSERT_EQ(::chown(QFile::encodeName(opened).constData(), account.uid(), test::kForeignGroup), 0);
    // A file system that gives no lease on the one file; the other opened once it is removed.
    auto tool = std::make_shared<helper::HelperTool>();
    // Resolves the descriptor to its path through /proc/self/fd. The unheld file gets EINVAL, as
    // on a file system that grants no lease; every other descriptor is passed to the real
    // writeLease.
    const auto lease = [unheld](int fd) {
        char target[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        // readlink does not end its result with a NUL, so the path is built from the returned
        // length. A failed readlink gives an empty path, which never equals unheld.
        if (QByteArray(target, length > 0 ? qsizetype(length) : 0) == QFile::encodeName(unheld)) {
            errno = EINVAL;
            return -1;
        }
        return AsideRemoval::writeLease(fd);
    };
    // At the removed step the watch opens the removed opened file, playing another program that
    // opens it in that instant.
    tool->setRemovalWatch(
        [opened](AsideRemoval::Step step) {
            if (step == AsideRemoval::Step::removed)
                test::openRemoved(opened);
        },
        AsideRemoval::renameNoReplace, lease);
    // The service in this process registers the helper's object path and service name on a
    // connection of its own, so the removals below go through this tool with its watch and lease.
    QDBusConnection serviceBus = bus.connect(QStringLiteral("zuvo-test-helper-service"));
    {
        helper::HelperService service(serviceBus, tool);
        new HelperProtocolAdaptor(&service);
        ASSERT_TRUE(serviceBus.registerObject(QString::fromLatin1(helper::HelperService::kObjectPath), &service,
                                              QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(serviceBus.registerService(QString::fromLatin1(helper::HelperService::kServiceName)));
        const auto remove = [&](const QString& path, const char* aside) {
            struct stat info {};
            EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            // The state is read from the file as it is right now, so these removals fail only for
            // the reasons that were set up above, and not because the file changed.
            return test::run(HelperRequests(client).removeUnchangedFile(path, DiskState::of(info),
                                                                        QString::fromLatin1(aside), owner));
        };

        const auto kept = remove(unheld, ".unheld.txt.kept-01");
        ASSERT_TRUE(kept);
        const QString keptWhy = QStringLiteral("Kept — could not make sure no other program has the file open");
        EXPECT_EQ(kept->first, (HelperReply{false, keptWhy}));
        EXPECT_EQ(kept->second, (HelperRemoval{false, std::nullopt, false, true}));
        EXPECT_EQ(contentOf(unheld), "as sent\n");

        const auto copied = remove(opened, ".opened.txt.kept-01");
        ASSERT_TRUE(copied);
        EXPECT_FALSE(copied->first.success);
        // The copy could not be given the foreign group, so the reply ends with the system's error
        // text for that chown.
        EXPECT_TRUE(copied->first.message.value_or("").endsWith(": Operation not permitted"))
            << copied->first.message.value_or("").toStdString();
        EXPECT_EQ(copied->second,
                  (HelperRemoval{false, std::nullopt, true, false, HelperRemoval::Copy::withoutStatus}));
        EXPECT_EQ(contentOf(opened), "as sent\n");
        EXPECT_EQ(statusOf(opened).uid, account.uid());
        // 0664 becomes 0644. The copy's group is not the original one, so that group gets no more
        // than others do.
        EXPECT_EQ(statusOf(opened).mode, 0644u) << "its group may do no more than others";
        // QDir::Hidden lists dot-files too, so no aside name such as .opened.txt.kept-01 is left
        // in the folder.
        EXPECT_EQ(QDir(account.file("Documents")).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"opened.txt", "unheld.txt"}));
        serviceBus.unregisterObject(QString::fromLatin1(helper::HelperService::kObjectPath));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zuvo-test-helper-service"));
}

// The removal of a folder while it is empty, over the bus: one that holds something is told so
// and stays with what is in it; an empty one goes, and only for a caller the authorisation service
// admits, as every change.
TEST_F(HelperOverTheBus, RemovesAnAccountsEmptyFolderOnlyForAnAdmittedCaller)
{
    const QString owner = account.name();
    const QString full = account.file("Documents/full");
    const QString empty = account.file("Documents/empty");
    for (const QString& folder : {account.file("Documents"), full, empty}) {
        // Documents and both folders are made the account's, since the helper removes only what
        // the owner it is given holds.
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account.uid(), account.gid()), 0);
    }
    test::writeFileAt(full + "/kept.txt", "kept", 0644);
    const auto holding = test::run(HelperRequests(client).removeEmptyFolder(full, owner));
    ASSERT_TRUE(holding);
    // The reply carries the system's error text for a folder that is not empty, and the second
    // value tells the caller that the folder holds something.
    EXPECT_EQ(holding->first, (HelperReply{false, "Failed to remove folder: Directory not empty"}));
    EXPECT_TRUE(holding->second) << "told that it holds something";
    EXPECT_EQ(contentOf(full + "/kept.txt"), "kept");

    const auto removeAs = [&](const passwd& caller) -> QString {
        QProcess process;
        // Asks, as the given account, for the removal of the empty folder on the account's behalf.
        startAs(process, caller.pw_uid, caller.pw_gid,
                {QStringLiteral(ZUVO_HELPER_CALL_TOOL), QStringLiteral("--remove-empty-folder"), empty, owner});
        EXPECT_TRUE(ended(process, 20000));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(false);
    EXPECT_EQ(removeAs(*nobody), "error Privileged helper is not installed");
    EXPECT_TRUE(QFileInfo(empty).isDir()) << "a refused caller removes nothing";
    ASSERT_EQ(polkit.questions().size(), 1u);
    EXPECT_EQ(polkit.questions()[0].action, "com.veltrano.zuvo.helper.manage-files");

    polkit.allowUser(account.uid());
    EXPECT_EQ(removeAs(*::getpwuid(account.uid())), "reply 1");
    EXPECT_FALSE(statusOf(empty).exists);
}

// The last tally the flood tool printed.
struct FloodTally {
    int answered = 0;
    int refused = 0;
    int busy = 0;
    int served = 0;
};

FloodTally tally(const QByteArray& said)
{
    FloodTally last;
    // Scans every line and keeps the last one that splits into the eight words "answered N refused
    // N busy N served N". Other lines, such as "sent", are skipped, and text with no such line
    // gives all zeros.
    for (const QByteArray& line : said.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 8 && words.at(0) == "answered")
            last = {words.at(1).toInt(), words.at(3).toInt(), words.at(5).toInt(), words.at(7).toInt()};
    }
    return last;
}

TEST_F(HelperOverTheBus, KeepsAnsweringRootWhileACallerFloodsItAndOnceItLeaves)
{
    ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
    const QString flooded = account.file("flooded");
    test::writeFileAt(flooded, "the account's own", 0600);
    ASSERT_EQ(::chown(QFile::encodeName(flooded).constData(), account.uid(), account.gid()), 0);
    const QString owner = account.name();
    polkit.setAllowed(false);
    // getVersion is a call that needs no file. Its answer, "1.0.0", shows that root's calls still
    // get through.
    HelperInstaller::Body<QString> version = [](ZuvoHelperProtocol& helper, std::function<void(QString)> done) {
        helper.getVersion(std::move(done));
    };
    // Root's calls are answered within their time-outs.
    const auto rootIsAnswered = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(test::run(client.call<QString>(10s, version)), QStringLiteral("1.0.0"));
        const QString written = account.file("written-by-root");
        EXPECT_EQ(askNow([&](auto& helper, auto done) { helper.writeFileData(when, written, owner, done); }),
                  (HelperReply{true, std::nullopt}));
        EXPECT_EQ(contentOf(written), when);
    };

    // 160 MiB of writes over 20 connections, more than the helper's bus connection may keep
    // unanswered.
    constexpr int kCalls = 160;
    // The tool sends call i on connection i % 20, so each connection carries 8 calls of 1 MiB, 160
    // MiB in all.
    constexpr int kConnections = 20;
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // A refusal stands for its account for a while: each case floods from an account of its own.
    const struct {
        const char* what;
        bool questionOpen;
        uid_t uid;
        gid_t gid;
    } cases[] = {
        {"refused at once", false, nobody->pw_uid, nobody->pw_gid},
        {"while the question about the caller is still open", true, account.uid(), account.gid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Questions that earlier cases recorded are counted first, so that a rise past this number
        // shows a question asked by this case.
        const std::size_t asked = polkit.questions().size();
        if (c.questionOpen)
            polkit.holdAnswers();
        QProcess flood;
        startAs(flood, c.uid, c.gid,
                {QStringLiteral(ZUVO_HELPER_FLOOD_TOOL), flooded, owner, QString::number(kCalls),
                 QString::number(kConnections)});
        QByteArray said;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                said += flood.readAllStandardOutput();
                return said.contains("sent\n") && polkit.questions().size() > asked;
            },
            30s));
        rootIsAnswered("while the flood is on its way");

        if (c.questionOpen) {
            // Only a few calls wait behind the open question; the rest are turned away as they
            // come.
            EXPECT_TRUE(test::waitUntil(
                [&] {
                    said += flood.readAllStandardOutput();
                    // With at most 8 calls kept behind the open question, at least 152 of the 160
                    // come back as limits exceeded.
                    return tally(said).busy >= kCalls - 8;
                },
                90s))
                << said.toStdString();
            EXPECT_EQ(polkit.questionsAbout(c.uid).size(), 1u)
                << "an account's connections are asked about one at a time";
            // The caller leaves with its calls still waiting: each question about it is
            // cancelled, and nothing it sent is kept.
            flood.terminate();
            ASSERT_TRUE(ended(flood, 30000));
            rootIsAnswered("right after the caller left");
            EXPECT_TRUE(test::waitUntil([&] {
                const auto cancelled = polkit.cancellations();
                for (const auto& question : polkit.questionsAbout(c.uid)) {
                    // Every question about this uid must have its cancellation ID among the
                    // cancellations the service recorded before the wait ends.
                    if (std::find(cancelled.begin(), cancelled.end(), question.cancellationId) == cancelled.end())
                        return false;
                }
                return true;
            })) << "every question about the caller that left is cancelled";
            // Answers are released before the loop goes on, so no held state carries over.
            polkit.releaseAnswers();
        } else {
            // Every call of the flood is answered: refused, or turned away without being kept.
            ASSERT_TRUE(ended(flood, 90000));
            said += flood.readAllStandardOutput();
            const FloodTally last = tally(said);
            // All 160 calls came back from the helper, and none of them was served: each was
            // either refused or turned away as busy.
            EXPECT_EQ(last.answered, kCalls) << said.toStdString();
            EXPECT_EQ(last.refused + last.busy, kCalls) << said.toStdString();
            EXPECT_LT(polkit.questions().size() - asked, 10u) << "a refused caller is not asked about for every call";
            rootIsAnswered("after the flood");
        }
        // In both cases the account's file keeps its own content, so nothing the flooder sent was
        // written.
        EXPECT_EQ(contentOf(flooded), "the account's own");
    }
}

// Three accounts each keep a call of nearly 8 MiB waiting on a question the authorisation
// service holds, which together fill what all accounts that are not admitted yet share: an
// administrator whom the service admits at once is served all the same, its first call kept
// beyond that pool.
TEST_F(HelperOverTheBus, AccountsWaitingForTheirQuestionsDoNotLockOutAnAdministrator)
{
    ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
    polkit.holdAnswers();
    // Answers are held for everyone, yet the account is marked allowed. The three others below are
    // left waiting on their open questions.
    polkit.allowUser(account.uid());
    std::vector<std::unique_ptr<test::TestAccount>> waiting;
    std::vector<std::unique_ptr<QProcess>> holders;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<test::TestAccount>());
        const test::TestAccount& other = *waiting.back();
        ASSERT_TRUE(other.isValid());
        holders.push_back(std::make_unique<QProcess>());
        // Each of the three sends a single write of 8,323,072 bytes, which is 8 MiB less 64 KiB.
        // Because of --probe, each connection first waits for the version reply.
        startAs(*holders.back(), other.uid(), other.gid(),
                {QStringLiteral(ZUVO_HELPER_FLOOD_TOOL), QStringLiteral("--probe"), QStringLiteral("--bytes"),
                 QString::number(8 * 1024 * 1024 - 64 * 1024), other.file("held"), other.name(), QStringLiteral("1")});
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The wait ends once each of the three accounts has exactly one open question, so all
            // three calls are being held by then.
            return std::all_of(waiting.begin(), waiting.end(),
                               [&](const auto& other) { return polkit.questionsAbout(other->uid()).size() == 1; });
        },
        60s));

    const QString file = account.file("by-the-administrator");
    QProcess administrator;
    startAs(administrator, account.uid(), account.gid(),
            {QStringLiteral(ZUVO_HELPER_CALL_TOOL), QStringLiteral("--write"), file, account.name(),
             QStringLiteral("the administrator's")});
    ASSERT_TRUE(ended(administrator, 60000));
    // The call tool prints "reply 1" for a call that was served.
    EXPECT_EQ(QString::fromUtf8(administrator.readAllStandardOutput()).trimmed(), "reply 1");
    EXPECT_EQ(contentOf(file), "the administrator's");

    // Chunks sent one after another without waiting, as fast as the bus carries them.
    QProcess chunks;
    // Six writes of the flood tool's default 1 MiB each, sent as the administrator without waiting
    // between them.
    startAs(chunks, account.uid(), account.gid(),
            {QStringLiteral(ZUVO_HELPER_FLOOD_TOOL), QStringLiteral("--probe"), account.file("chunks"), account.name(),
             QStringLiteral("6")});
    ASSERT_TRUE(ended(chunks, 60000));
    // The output is read only after the process has ended, so the whole tally is there.
    const FloodTally written = tally(chunks.readAllStandardOutput());
    EXPECT_EQ(written.answered, 6);
    EXPECT_EQ(written.served, 6);

    for (const auto& holder : holders)
        holder->terminate();
    for (const auto& holder : holders)
        EXPECT_TRUE(ended(*holder, 30000));
    // Answers are released only after the holders have gone, and their held files never appear.
    polkit.releaseAnswers();
    for (const auto& other : waiting)
        EXPECT_FALSE(statusOf(other->file("held")).exists);
}

// The most memory the process `pid` has held at once, in bytes; 0 when it cannot be read.
qint64 peakMemoryOf(quint32 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmHWM:   123456 kB" gives 123456 × 1024 bytes: the label is cut off, the
    // rest is trimmed, and the first word is taken as kilobytes.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// What the helper holds at its most while the reads below go through it: its own few
// mebibytes, what reads may hold until the bus took their replies and the copies the bus
// library makes of them. Built with the address sanitizer, freed memory also waits in its
// quarantine (256 MiB unless told otherwise) before it is used again.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kHelperMemoryBound = (160 + 256) * 1024 * 1024;
#else
// Without the sanitizer, 160 MiB holds everything the helper keeps while the 300 reads pass
// through it.
constexpr qint64 kHelperMemoryBound = 160 * 1024 * 1024;
#endif

// Reads of 4 MiB sent without waiting by an admitted account, over several connections admitted
// already: the
// helper holds only what it may until the bus has taken their replies, and root is answered
// meanwhile.
TEST_F(HelperOverTheBus, PipelinedReadsKeepTheHelperSmallAndRootAnswered)
{
    ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
    polkit.allowUser(account.uid());
    // The temporary file is 4 MiB, so each read of length 4 MiB covers the whole file.
    const QString temporary = account.file(".big.bin.zuvo-0123456789abcdef");
    test::writeFileAt(temporary, QByteArray(4 * 1024 * 1024, 'r'), 0600);
    ASSERT_EQ(::chown(QFile::encodeName(temporary).constData(), account.uid(), account.gid()), 0);
    // The process that owns the helper's name on the bus, so that its peak memory can be read once
    // the reads are done.
    const quint32 helper = bus.ownerProcess(QStringLiteral("com.veltrano.zuvo.helper"));
    ASSERT_NE(helper, 0u);

    // 300 reads of 4 MiB come to 1200 MiB. With --admitted, each of the 10 connections first makes
    // one extra read that is not counted here.
    constexpr int kReads = 300;
    QProcess reads;
    startAs(reads, account.uid(), account.gid(),
            {QStringLiteral(ZUVO_HELPER_FLOOD_TOOL), QStringLiteral("--read"), QStringLiteral("--probe"),
             QStringLiteral("--admitted"), temporary, account.name(), QString::number(kReads), QStringLiteral("10")});
    QByteArray said;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            said += reads.readAllStandardOutput();
            return said.contains("sent\n");
        },
        60s));
    HelperInstaller::Body<QString> version = [](ZuvoHelperProtocol& helper, std::function<void(QString)> done) {
        helper.getVersion(std::move(done));
    };
    // This is root's call while the 300 reads are still on their way.
    EXPECT_EQ(test::run(client.call<QString>(10s, version)), QStringLiteral("1.0.0"));
    const QString written = account.file("written-by-root");
    const QString owner = account.name();
    EXPECT_EQ(askNow([&](auto& helper, auto done) { helper.writeFileData("root's", written, owner, done); }),
              (HelperReply{true, std::nullopt}));

    ASSERT_TRUE(ended(reads, 240000));
    said += reads.readAllStandardOutput();
    // Only the 300 pipelined reads are counted, since the tool tallies just the calls it sends
    // after admission.
    EXPECT_EQ(tally(said).served, kReads) << said.toStdString();
    // Read as many times over as there are reads, 1.2 GiB went through the helper.
    EXPECT_LT(peakMemoryOf(helper), kHelperMemoryBound);
}

QDBusPendingCall callOn(QDBusConnection& caller, const QString& method, const QVariantList& arguments)
{
    // Builds the same helper method call the flood tool makes and sends it asynchronously with the
    // connection's default timeout. The tests then poll isFinished() on the pending call.
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("com.veltrano.zuvo.helper"), QStringLiteral("/com/veltrano/zuvo/helper"),
        QStringLiteral("com.veltrano.zuvo.helper.ZuvoHelperProtocol"), method);
    message.setArguments(arguments);
    return caller.asyncCall(message);
}

TEST(HelperService, ServesOneCallerInOrderWhileAnotherIsServedAtTheSameTime)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may own the helper's name and give files to a test account";
    test::PrivateSystemBus bus(false);
    test::TestAccount account;
    ASSERT_TRUE(account.isValid());
    test::TempDir fixture;
    // An enrolment probe that takes until the test lets it finish.
    const QString release = fixture.file("release");
    // The script loops until the release file exists, so the enrolment call on connection one
    // stays busy until the test creates that file.
    const QString script =
        "#!/bin/sh\nwhile [ ! -e '" + release + "' ]; do sleep 0.01; done\necho 'MDM enrollment: Yes'\n";
    fixture.write("profiles", script.toUtf8(), 0755);
    helper::HelperTool::Locations locations;
    locations.profilesTool = fixture.file("profiles");

    QDBusConnection serviceBus = bus.connect(QStringLiteral("zuvo-test-helper-service"));
    // The service's tool uses the script above as its profiles tool.
    helper::HelperService service(serviceBus, std::make_shared<const helper::HelperTool>(locations));
    new HelperProtocolAdaptor(&service);
    ASSERT_TRUE(serviceBus.registerObject(QString::fromLatin1(helper::HelperService::kObjectPath), &service,
                                          QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(serviceBus.registerService(QString::fromLatin1(helper::HelperService::kServiceName)));

    const QString first = account.file("first");
    const QString second = account.file("second");
    for (const auto& [path, content] : {std::pair{first, "1"}, std::pair{second, "2"}}) {
        test::writeFileAt(path, content, 0600);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
    }
    QDBusConnection one = bus.connect(QStringLiteral("zuvo-test-caller-one"));
    QDBusConnection other = bus.connect(QStringLiteral("zuvo-test-caller-other"));
    QDBusPendingCall enrolment = callOn(one, QStringLiteral("verifyMDMEnrollment"), {});
    const QString setMode = QStringLiteral("setFileMode");
    // The mode is sent as a ushort, Qt's type for the bus's 16-bit unsigned integer. Like the
    // enrolment call, it goes on connection one.
    QDBusPendingCall behindIt = callOn(one, setMode, {first, QVariant::fromValue<ushort>(0640)});
    QDBusPendingCall elsewhere = callOn(other, setMode, {second, QVariant::fromValue<ushort>(0604)});

    ASSERT_TRUE(test::waitUntil([&] { return elsewhere.isFinished(); }));
    // The reply is success with an empty message.
    EXPECT_EQ(elsewhere.reply().arguments(), (QVariantList{true, QString()}));
    EXPECT_EQ(statusOf(second).mode, 0604u);
    // Both calls on connection one are still waiting, while the call on the other connection has
    // been served.
    EXPECT_FALSE(enrolment.isFinished());
    EXPECT_FALSE(behindIt.isFinished()) << "a caller's calls run in the order sent";
    EXPECT_EQ(statusOf(first).mode, 0600u);

    // Creating the release file lets the script finish, and with it the enrolment call, and then
    // the call queued behind it.
    test::writeFileAt(release, "", 0644);
    ASSERT_TRUE(test::waitUntil([&] { return enrolment.isFinished() && behindIt.isFinished(); }));
    EXPECT_EQ(enrolment.reply().arguments(),
              (QVariantList{false, QStringLiteral("MDM enrollment: Yes"), QString()}));
    EXPECT_EQ(statusOf(first).mode, 0640u);

    // The object is unregistered before the connections are dropped, and service is destroyed at
    // the end of the test after both.
    serviceBus.unregisterObject(QString::fromLatin1(helper::HelperService::kObjectPath));
    for (const QString& name : {QStringLiteral("zuvo-test-helper-service"), QStringLiteral("zuvo-test-caller-one"),
                                QStringLiteral("zuvo-test-caller-other")})
        QDBusConnection::disconnectFromBus(name);
}

// The helper's bus face in this process beside the fake authorisation service, and callers of
// other accounts in processes of their own: "nobody", whom the service refuses, and the test
// account, whom it allows. A refusal stands longer than any test takes, so that what the tests
// show does not hang on the machine's speed.
class HelperServiceCallers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root may own the helper's name and start callers as other accounts";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(polkit.isServing());
        ASSERT_TRUE(account.isValid());
        const passwd* record = ::getpwnam("nobody");
        ASSERT_NE(record, nullptr);
        nobody = record->pw_uid;
        nobodyGroup = record->pw_gid;

        helper::HelperService::Limits limits;
        // A refusal is kept in mind for an hour, far longer than any test runs.
        limits.refusalMemory = std::chrono::hours(1);
        // Little more for all accounts together than one account may have wait: what a caller
        // leaves behind shows.
        limits.waitingBytes = limits.waitingBytesPerAccount + 1024 * 1024;
        // The service gets these limits and a tool with default locations.
        service = std::make_unique<helper::HelperService>(serviceBus, std::make_shared<const helper::HelperTool>(),
                                                          limits);
        new HelperProtocolAdaptor(service.get());
        ASSERT_TRUE(serviceBus.registerObject(QString::fromLatin1(helper::HelperService::kObjectPath), service.get(),
                                              QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(serviceBus.registerService(QString::fromLatin1(helper::HelperService::kServiceName)));
    }

    // Tears down in order: the object is unregistered first, the service is destroyed while its
    // connection is still open, and then both named connections are dropped.
    void TearDown() override
    {
        serviceBus.unregisterObject(QString::fromLatin1(helper::HelperService::kObjectPath));
        service.reset();
        for (const QString& name : {kServiceConnection, kRootConnection})
            QDBusConnection::disconnectFromBus(name);
    }

    // A file of the account's that callers ask the helper to change.
    QString accountsFile(const QString& name) const
    {
        const QString path = account.file(name);
        // The file is rewritten and handed to the account on every call. EXPECT is used because
        // ASSERT may only be used in functions that return void.
        test::writeFileAt(path, "the account's own", 0600);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
        return path;
    }

    // Runs the call tool as an account until it ends, serving meanwhile; what it printed.
    QString callAs(uid_t uid, gid_t gid, const QStringList& arguments)
    {
        QProcess process;
        startAs(process, uid, gid, QStringList{QStringLiteral(ZUVO_HELPER_CALL_TOOL)} + arguments);
        // Polls for the process to end instead of blocking in waitForFinished, so that this thread
        // can keep serving the calls the child makes to the service hosted here.
        EXPECT_TRUE(test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60s));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    static inline const QString kServiceConnection = QStringLiteral("zuvo-test-helper-service");
    static inline const QString kRootConnection = QStringLiteral("zuvo-test-root-caller");

    test::PrivateSystemBus bus{false};
    test::FakePolkitAuthority polkit{bus};
    test::TestAccount account;
    uid_t nobody = 0;
    gid_t nobodyGroup = 0;
    // Connects while the fixture is being built, so the connection already exists when SetUp
    // registers the service on it.
    QDBusConnection serviceBus = bus.connect(kServiceConnection);
    std::unique_ptr<helper::HelperService> service;
};

TEST_F(HelperServiceCallers, RootAndAnAdmittedCallerAreServedWhileARefusedAccountsCallsWaitAndGoWithIt)
{
    polkit.allowUser(account.uid());
    polkit.holdAnswers();
    const QString flooded = accountsFile(QStringLiteral("flooded"));
    // More than may wait for a question, over several connections.
    constexpr int kCalls = 40;
    QProcess flood;
    // 40 calls from nobody spread over 4 connections, while answers are held, so nobody's question
    // stays open.
    startAs(flood, nobody, nobodyGroup,
            {QStringLiteral(ZUVO_HELPER_FLOOD_TOOL), flooded, account.name(), QString::number(kCalls),
             QStringLiteral("4")});
    QByteArray said;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            said += flood.readAllStandardOutput();
            // At least 32 of the 40 calls came back busy, which leaves at most 8 waiting.
            return said.contains("sent\n") && tally(said).busy >= kCalls - 8;
        },
        60s))
        << said.toStdString();
    const auto asked = polkit.questionsAbout(nobody);
    ASSERT_EQ(asked.size(), 1u) << "an account's connections are asked about one at a time";
    // Every answer so far was a busy one, so none of the calls kept waiting has been answered yet.
    EXPECT_EQ(tally(said).answered, tally(said).busy) << "the calls kept wait for the open question";

    QDBusConnection root = bus.connect(kRootConnection);
    const QString byRoot = account.file(QStringLiteral("by-root"));
    // Root's own connection in this process writes a file and is served while nobody's question is
    // still open.
    QDBusPendingCall rootsWrite =
        callOn(root, QStringLiteral("writeFileData"), {QByteArray("root's"), byRoot, account.name()});
    ASSERT_TRUE(test::waitUntil([&] { return rootsWrite.isFinished(); }));
    EXPECT_EQ(rootsWrite.reply().arguments(), (QVariantList{true, QString()}));
    EXPECT_EQ(contentOf(byRoot), "root's");

    const QString byTheAccount = account.file(QStringLiteral("by-the-account"));
    // The allowed account writes through the call tool and is served despite the flood.
    EXPECT_EQ(callAs(account.uid(), account.gid(), {QStringLiteral("--write"), byTheAccount, account.name(),
                                                    QStringLiteral("the account's")}),
              "reply 1");
    EXPECT_EQ(contentOf(byTheAccount), "the account's");
    EXPECT_EQ(polkit.questionsAbout(account.uid()).size(), 1u);

    // The flooder leaves: its open question is withdrawn at once, and nothing it sent stays.
    flood.terminate();
    ASSERT_TRUE(test::waitUntil([&] { return flood.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto cancelled = polkit.cancellations();
        // The cancellation recorded must be the one that matches the open question about nobody.
        return std::find(cancelled.begin(), cancelled.end(), asked.front().cancellationId) != cancelled.end();
    })) << "the open question is cancelled with the authorisation service";
    EXPECT_EQ(contentOf(flooded), "the account's own");

    // What waited went with it: a new connection of the account may have as much wait again, and
    // is asked about again.
    QProcess again;
    // A fresh process, and so a fresh connection, from the same account, sending 8 calls.
    startAs(again, nobody, nobodyGroup,
            {QStringLiteral(ZUVO_HELPER_FLOOD_TOOL), flooded, account.name(), QStringLiteral("8")});
    // A second question about nobody shows that the account was asked about once more after its
    // first connection left.
    ASSERT_TRUE(test::waitUntil([&] { return polkit.questionsAbout(nobody).size() == 2; }, 60s));
    polkit.releaseAnswers();
    ASSERT_TRUE(test::waitUntil([&] { return again.state() == QProcess::NotRunning; }, 60s));
    const FloodTally last = tally(again.readAllStandardOutput());
    EXPECT_EQ(last.answered, 8);
    // At least 7 of the 8 calls are refused.
    EXPECT_GE(last.refused, 7) << "as many wait as did for the first connection";
    EXPECT_EQ(contentOf(flooded), "the account's own");
}

TEST_F(HelperServiceCallers, NewConnectionsOfARefusedAccountBuyNoNewQuestions)
{
    const QString file = accountsFile(QStringLiteral("asked-about"));
    // Each call a process, and so a bus connection, of its own.
    constexpr int kConnections = 12;
    QProcess loop;
    startAs(loop, nobody, nobodyGroup,
            {QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("i=0; while [ $i -lt %1 ]; do \"$0\" \"$1\" 644; i=$((i+1)); done").arg(kConnections),
             QStringLiteral(ZUVO_HELPER_CALL_TOOL), file});
    ASSERT_TRUE(test::waitUntil([&] { return loop.state() == QProcess::NotRunning; }, 120s));
    const QStringList answers =
        QString::fromUtf8(loop.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(answers, QStringList(kConnections, QStringLiteral("error Privileged helper is not installed")));
    // Twelve connections, yet one question: the refusal of the first one stands for every later
    // one.
    EXPECT_EQ(polkit.questionsAbout(nobody).size(), 1u);
    EXPECT_EQ(statusOf(file).mode, 0600u);

    // Another account is asked about as before.
    polkit.allowUser(account.uid());
    // The account is asked about and admitted as usual, and its mode change goes through.
    EXPECT_EQ(callAs(account.uid(), account.gid(), {file, QStringLiteral("640")}), "reply 1");
    EXPECT_EQ(statusOf(file).mode, 0640u);
}

} // namespace
} // namespace zuvo
