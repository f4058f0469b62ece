#include "Transfer/DestinationFixture.h"

#include "Helpers/DBusHelperConnector.h"
#include "Helpers/HelperInstaller.h"
#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "Logging/MigrationLogger.h"
#include "Platform/Json.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/VerificationRecord.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferLeftovers.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include "support/FakeHelper.h"
#include "support/ForwardingHelper.h"
#include "support/FileStatus.h"
#include "support/FakePolkitAuthority.h"
#include "support/PrivateSystemBus.h"
#include "support/QtPrinters.h"
#include "support/RemovalRaces.h"
#include "support/SmallFileSystem.h"
#include "support/TestAccount.h"
#include "Transfer/TransferEngineTestAccess.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <map>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedSource;
using test::Unprivileged;

// A destination receiving into another account's home, the test account's, through the helper
// that a private system bus starts.
class TransferThroughTheHelper : public test::DestinationFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root and gives files to a test account: needs root";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(account.isValid());
        UserMapping mapping;
        mapping.sourceUsername = QStringLiteral("ann");
        mapping.sourceHomeFolder = QStringLiteral("/home/ann-old");
        mapping.destinationUsername = account.name();
        mapping.destinationHomeFolder = account.home();
        mapping.pathRewriteRules = {{QStringLiteral("/home/ann-old"), account.home()}};
        mapper.setMapping(mapping);
        engine->setHelperInstaller(helper);
        engine->setUserMapping(mapping, &mapper, &corrector);
        unreachable.reachable = false;
    }

    // The account the program runs as while it receives, its state folder ready, whatever it
    // asks of the helper allowed, and the home's disk roomy; null when there is none.
    const passwd* unprivilegedReceiver()
    {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || !emptyStateFolderOf(*nobody))
            return nullptr;
        polkit.setAllowed(true);
        TransferEngineTestAccess::setFreeSpace(*engine, [] { return quint64(1) << 40; });
        return nobody;
    }

    // The source's user cancels and asks for the account; what this side tells of it once it has
    // cleaned up.
    QCoro::Task<std::optional<TransferAccount>> cancelAskingForTheAccount()
    {
        MessageHeader cancel = ScriptedSource::header(MessageType::error);
        cancel.errorCode = QStringLiteral("cancelled");
        cancel.account = TransferAccount();
        cancel.accountEntries = true;
        co_await source->send(cancel);
        co_await source->receive();
        const ReceivedMessage after = co_await source->receive();
        if (!after.payload)
            co_return std::nullopt;
        co_return json::tryDecode<TransferAccount>(*after.payload);
    }

    // A new engine that reaches the account's home through `installer`, on a roomy disk.
    void restartWith(HelperInstaller& installer)
    {
        restart();
        engine->setHelperInstaller(installer);
        engine->setUserMapping(*mapper.mapping(), &mapper, &corrector);
        TransferEngineTestAccess::setFreeSpace(*engine, [] { return quint64(1) << 40; });
    }

    test::PrivateSystemBus bus;
    test::FakePolkitAuthority polkit{bus};
    test::TestAccount account;
    HelperInstaller helper{std::make_shared<DBusHelperConnector>(), Clock::system(), test::PrivateSystemBus::kHelperStartTime};
    // No helper to reach: a program running as root places files itself.
    test::FakeHelperConnector unreachable;
    HelperInstaller noHelper{std::shared_ptr<HelperConnector>(&unreachable, [](HelperConnector*) {})};
    UserAccountMapper mapper;
    PermissionsCorrector corrector{helper};
};

TEST_F(TransferThroughTheHelper, MovesAFileOfSeveralChunksOwnedByTheAccountWithItsModeAndTime)
{
    QByteArray content;
    for (int i = 0; content.size() < 2'500'000; ++i)
        content += QByteArray::number(i) + '\n';
    const QDateTime modified(QDate(2022, 5, 6), QTime(7, 8, 9), Qt::UTC);
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/report.txt", content}});
    manifest.modifyItem(0, [&](auto& item) {
        item.mode = 0640;
        item.sourceModified = modified;
    });
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Whatever the application asks of the helper as that account is allowed.
    polkit.setAllowed(true);
    // The running user's home of the fixture is not that account's to read.
    TransferEngineTestAccess::setFreeSpace(*engine, [] { return quint64(1) << 40; });
    bool arrived = false;
    {
        const Unprivileged running(*nobody);
        ASSERT_TRUE(running.dropped());
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            arrived = co_await source.sendFile("~/Documents/report.txt", content);
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
    }

    EXPECT_TRUE(arrived);
    EXPECT_FALSE(polkit.questions().empty()) << "the helper was asked by an unprivileged caller";
    const QString file = account.file("Documents/report.txt");
    EXPECT_FALSE(engine->progress().error());
    EXPECT_TRUE(engine->progress().fileErrors().isEmpty());
    QFile received(file);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), content);
    for (const QString& path : {file, account.file("Documents")}) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, account.uid()) << path.toStdString();
    }
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(QFileInfo(file).lastModified().toUTC(), modified);
    EXPECT_EQ(QDir(account.file("Documents")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"report.txt"}))
        << "no temporary file is left";
}

// Through the helper too, a folder the account had keeps its own mode and time whatever lands in
// it, a folder the transfer makes takes the source's, and a file whose place holds its very bytes
// is not put down again.
TEST_F(TransferThroughTheHelper, FoldersTheAccountHadKeepTheirModesAndAFileAlreadyThereIsNotPlacedAgain)
{
    using Folder = TransferManifest::FolderItem;
    const QDateTime sourceTime(QDate(2021, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QByteArray letter = "Dear carol\n";
    const QString documents = account.file("Documents");
    test::writeFileAt(documents + "/letter.txt", letter, 0640);
    for (const QString& path : {documents, documents + "/letter.txt"})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(documents).constData(), 0700), 0);
    const struct timespec was[2] = {{1'400'000'000, 0}, {1'400'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(documents).constData(), was, 0), 0);
    struct stat letterBefore {};
    ASSERT_EQ(::stat(QFile::encodeName(documents + "/letter.txt").constData(), &letterBefore), 0);

    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/letter.txt", letter}, {"~/Documents/new/a.txt", "a"}});
    manifest.folders = {
        Folder{"~/Documents", "userFiles", quint16(0755), sourceTime},
        Folder{"~/Documents/new", "userFiles", quint16(0750), sourceTime},
    };
    const passwd* nobody = unprivilegedReceiver();
    ASSERT_NE(nobody, nullptr);
    {
        const Unprivileged running(*nobody);
        ASSERT_TRUE(running.dropped());
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
            bool ok = co_await source.sendFile("~/Documents/letter.txt", letter);
            ok = co_await source.sendFile("~/Documents/new/a.txt", "a") && ok;
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
    }
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(engine->progress().filesCompleted(), 2);
    EXPECT_TRUE(engine->progress().conflictsResolved().isEmpty()) << "the letter there is the one sent";
    struct stat letterAfter {};
    ASSERT_EQ(::stat(QFile::encodeName(documents + "/letter.txt").constData(), &letterAfter), 0);
    EXPECT_EQ(letterAfter.st_ino, letterBefore.st_ino) << "nothing new lands over the same bytes";
    EXPECT_EQ(modeOf(documents), 0700u) << "not opened to others as the source's was";
    EXPECT_EQ(QFileInfo(documents).lastModified().toUTC().toSecsSinceEpoch(), 1'400'000'000)
        << "its own time, though a folder was made in it";
    EXPECT_EQ(modeOf(documents + "/new"), 0750u);
    EXPECT_EQ(QFileInfo(documents + "/new").lastModified().toUTC(), sourceTime);
    EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"letter.txt", "new"}));
}

// The account's home holds a read-only folder of root's and a folder of another account's.
// Through the helper, which places as the account, neither receives anything: the source hears
// why for each file, the destination names it in the same words, and both folders keep their
// modes and times, while a file beside them arrives.
TEST_F(TransferThroughTheHelper, NothingLandsInAFolderOfAnotherAccount)
{
    test::TestAccount carol;
    ASSERT_TRUE(carol.isValid());
    const QString roots = account.file("rootowned");
    const QString carols = account.file("carols");
    const struct timespec longAgo[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    for (const auto& [folder, owner, mode] : {std::tuple(roots, uid_t(0), 0555), std::tuple(carols, carol.uid(), 0755)}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), owner, owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), longAgo, 0), 0);
    }
    const std::map<QString, QString> refused{
        {"~/rootowned/a.txt", "The folder " + roots + " belongs to another account (root): nothing is put in it"},
        {"~/carols/b.txt", "The folder " + carols + " belongs to another account (" + carol.name()
                               + "): nothing is put in it"},
    };
    auto manifest =
        test::manifestOf(kTransferID, {{"~/rootowned/a.txt", "a"}, {"~/carols/b.txt", "b"}, {"~/Music/c.txt", "c"}});
    const passwd* nobody = unprivilegedReceiver();
    ASSERT_NE(nobody, nullptr);
    bool arrived = false;
    {
        const Unprivileged running(*nobody);
        ASSERT_TRUE(running.dropped());
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.sendFile("~/rootowned/a.txt", "a");
            co_await source.sendFile("~/carols/b.txt", "b");
            arrived = co_await source.sendFile("~/Music/c.txt", "c");
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
    }
    EXPECT_TRUE(arrived);
    std::map<QString, QString> heard;
    for (const ReceivedMessage& message : source->received()) {
        if (message.header.type == MessageType::error && message.header.filePath)
            heard[*message.header.filePath] = message.header.errorMessage.value_or(QString());
    }
    std::map<QString, QString> named;
    for (const FileError& error : engine->progress().fileErrors()) {
        named[error.filePath] = error.error;
        EXPECT_TRUE(error.refusedEveryRun) << error.filePath.toStdString() << ": refused so on every run";
    }
    for (const std::map<QString, QString>* told : {&heard, &named}) {
        ASSERT_EQ(told->size(), refused.size());
        for (const auto& [path, why] : refused)
            EXPECT_EQ(told->count(path) ? told->at(path) : QString(), why) << path.toStdString();
    }
    for (const auto& [folder, mode] : {std::pair(roots, 0555u), std::pair(carols, 0755u)}) {
        EXPECT_EQ(modeOf(folder), mode) << folder.toStdString();
        EXPECT_EQ(QFileInfo(folder).lastModified().toSecsSinceEpoch(), 1'500'000'000) << folder.toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    struct stat landed {};
    ASSERT_EQ(::stat(QFile::encodeName(account.file("Music/c.txt")).constData(), &landed), 0);
    EXPECT_EQ(landed.st_uid, account.uid());
}

// A file received through the helper keeps the source's time, so a second run under "Keep the
// newer file" finds it as new as the source's and sends none of it again.
TEST_F(TransferThroughTheHelper, ASecondRunKeepingTheNewerFileSendsNothingAgain)
{
    const QByteArray content = QByteArray(1'500'000, 'k');
    const QString path = QStringLiteral("~/Documents/kept.txt");
    auto manifest = test::manifestOf(kTransferID, {{path, content}});
    const QDateTime modified(QDate(2022, 5, 6), QTime(7, 8, 9), Qt::UTC);
    manifest.modifyItem(0, [&](auto& item) { item.sourceModified = modified; });
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    ASSERT_TRUE(emptyStateFolderOf(*nobody));
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "the second run" : "the first run");
        restartWith(helper);
        engine->setConflictPolicy(ConflictPolicy::keepNewer);
        const Unprivileged running(*nobody);
        ASSERT_TRUE(running.dropped());
        QFile::remove(checkpointPath());
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            // The first chunk, whose answer says whether the file is kept.
            const ReceivedMessage answer = co_await source.sendChunk(path, 0, content.left(1'048'576));
            if (!answer.header.fileKept.value_or(false)) {
                co_await source.sendChunk(path, 1, content.mid(1'048'576));
                co_await source.completeFile(path, content);
            }
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
        std::vector<bool> toldKept;
        for (const ReceivedMessage& frame : source->received()) {
            if (frame.header.type == MessageType::chunkAck && frame.header.filePath == std::optional<QString>(path))
                toldKept.push_back(frame.header.fileKept.value_or(false));
        }
        EXPECT_EQ(toldKept, second ? std::vector<bool>(1, true) : std::vector<bool>(2, false));
        EXPECT_EQ(engine->progress().filesCompleted(), second ? 0 : 1);
        EXPECT_TRUE(engine->progress().fileErrors().isEmpty());
    }
    QFile received(account.file("Documents/kept.txt"));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), content);
}

// Received into an account's own 0700 home by a program running as another account, which can
// see nothing there: what is there is learnt through the helper, so every file arrives or is
// kept by the policy where the account had one, nothing is taken as there that is not, the
// files are verified by the bytes the helper wrote, and the account both sides log is true.
TEST_F(TransferThroughTheHelper, IntoAPrivateHomeEveryFileArrivesOrIsKeptAndIsVerified)
{
    const QDateTime sourceTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QDateTime older = sourceTime.addYears(-1);
    const QDateTime newer = sourceTime.addYears(1);
    QByteArray big;
    for (int i = 0; big.size() < 2'500'000; ++i)
        big += QByteArray::number(i) + '\n';
    const std::vector<std::pair<QString, QByteArray>> files{
        {"~/.bashrc", "ann's bashrc\n"},
        {"~/.profile", "ann's profile\n"},
        {"~/Documents/letter.txt", "Dear carol\n"},
        {"~/Documents/big.bin", big},
        {"~/Music/empty.ogg", QByteArray()},
    };
    auto manifest = test::manifestOf(kTransferID, files);
    for (qsizetype i = 0; i < qsizetype(files.size()); ++i)
        manifest.modifyItem(i, [&](auto& item) { item.sourceModified = sourceTime; });
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);

    struct Case {
        ConflictPolicy policy;
        // Whether the account's older .bashrc and newer .profile are replaced.
        bool olderReplaced;
        bool newerReplaced;
    };
    for (const Case c : {Case{ConflictPolicy::skip, false, false}, Case{ConflictPolicy::keepNewer, true, false},
                         Case{ConflictPolicy::overwrite, true, true}}) {
        SCOPED_TRACE(enumToString(c.policy).toStdString());
        // A fresh home of the account's, private to it, with two files of its own.
        QDir(account.home()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(account.home()));
        for (const auto& [name, time] : {std::pair(".bashrc", older), std::pair(".profile", newer)}) {
            const QString path = account.file(name);
            test::writeFileAt(path, "carol's own\n", 0644);
            struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.toSecsSinceEpoch()), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0);
        }
        ASSERT_EQ(::chown(QFile::encodeName(account.home()).constData(), account.uid(), account.gid()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(account.home()).constData(), 0700), 0);
        ASSERT_TRUE(emptyStateFolderOf(*nobody));
        restartWith(helper);
        engine->setConflictPolicy(c.policy);
        // This side receives into the account, and hears the source's policy.
        MachineAccounts own;
        own.accounts = {{account.name(), account.name(), account.home(), false, false, false, {}}};
        own.chosen = account.name();
        std::optional<ConflictPolicy> toldPolicy;
        engine->setAccountsExchange({[own] { return own; }, {}, [&](ConflictPolicy told) { toldPolicy = told; }});

        std::optional<PreFlightConflictResponse> preFlight;
        std::optional<VerificationRecord> verified;
        {
            const Unprivileged running(*nobody);
            ASSERT_TRUE(running.dropped());
            struct stat home {};
            ASSERT_NE(::stat(QFile::encodeName(account.file(".bashrc")).constData(), &home), 0)
                << "the program cannot look into the home";
            exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
                // The review's question: which of the files the account has.
                PreFlightConflictRequest question{{}, "R1", std::nullopt, c.policy};
                for (const auto& [path, content] : files)
                    question.pathsToCheck.append(path);
                const ReceivedMessage reviewed =
                    co_await source.exchange(ScriptedSource::header(MessageType::preFlightConflictRequest),
                                             json::encode(question, json::Format::Compact));
                if (reviewed.payload)
                    preFlight = json::decode<PreFlightConflictResponse>(*reviewed.payload);
                co_await source.sendManifest(manifest);
                co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
                for (const auto& [path, content] : files) {
                    bool kept = false;
                    for (qsizetype offset = 0; !kept && (offset < content.size() || offset == 0);
                         offset += 1'048'576) {
                        const ReceivedMessage answer =
                            co_await source.sendChunk(path, quint32(offset / 1'048'576), content.mid(offset, 1'048'576));
                        kept = answer.header.fileKept.value_or(false);
                    }
                    if (!kept)
                        co_await source.completeFile(path, content);
                }
                co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
                MessageHeader request = ScriptedSource::header(MessageType::verificationRequest);
                request.accountEntries = true;
                const ReceivedMessage answer = co_await source.exchange(request);
                if (answer.payload)
                    verified = json::decode<VerificationRecord>(*answer.payload);
                co_await source.send(ScriptedSource::header(MessageType::transferComplete));
                co_return true;
            });
        }

        // The review named the account's two files, which the helper saw, with their times.
        ASSERT_TRUE(preFlight);
        QStringList conflicts;
        for (const ConflictSummary& conflict : preFlight->conflicts)
            conflicts.append(conflict.path);
        EXPECT_EQ(conflicts, QStringList({"~/.bashrc", "~/.profile"}));
        EXPECT_EQ(preFlight->conflicts.value(1).destModified, newer);
        EXPECT_FALSE(preFlight->uncheckedPaths) << "nothing left unknown";
        EXPECT_EQ(toldPolicy, c.policy) << "the destination says what the source's policy does";

        const TransferProgress& progress = engine->progress();
        ASSERT_TRUE(progress.isComplete()) << progress.error().value_or("").toStdString();
        EXPECT_TRUE(progress.fileErrors().isEmpty());
        const auto read = [&](const QString& relative) {
            QFile file(account.file(relative));
            return file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt;
        };
        EXPECT_EQ(read(".bashrc"), c.olderReplaced ? files[0].second : "carol's own\n");
        EXPECT_EQ(read(".profile"), c.newerReplaced ? files[1].second : "carol's own\n");
        EXPECT_EQ(read("Documents/letter.txt"), files[2].second);
        EXPECT_EQ(read("Documents/big.bin"), big);
        EXPECT_EQ(read("Music/empty.ogg"), QByteArray());
        EXPECT_EQ(QDir(account.home()).entryList(QDir::Files | QDir::Hidden).filter(".zuvo-"), QStringList());

        // Verified by what was written, every file that arrived, each matching the source's.
        ASSERT_TRUE(verified);
        std::map<QString, QString> hashes;
        for (const FileVerification& file : verified->fileHashes)
            hashes[file.filePath] = file.sha256Hash;
        std::map<QString, QString> expected;
        for (const auto& [path, content] : files) {
            const bool kept = (path == "~/.bashrc" && !c.olderReplaced) || (path == "~/.profile" && !c.newerReplaced);
            if (!kept)
                expected[path] = Sha256::hex(content);
        }
        EXPECT_EQ(hashes, expected);
        EXPECT_EQ(progress.verificationFilesChecked(), qint64(expected.size()));

        // What both sides log: the account's own files met, as the policy decided; nothing
        // taken as existing that was not, and nothing left unchecked.
        const TransferAccount& told = verified->account;
        ASSERT_TRUE(told.entries);
        const auto resolution = [](bool replaced) {
            return QString::fromLatin1(replaced ? ConflictOutcome::kOverwritten : ConflictOutcome::kSkipped);
        };
        EXPECT_EQ(told.entries->conflicts,
                  (QList<TransferAccount::Conflict>{{"~/.bashrc", "userFiles", resolution(c.olderReplaced)},
                                                    {"~/.profile", "userFiles", resolution(c.newerReplaced)}}));
        EXPECT_EQ(told.filesCompleted, qint64(expected.size()));
        EXPECT_EQ(told.filesSkipped, qint64(files.size() - expected.size()));
        EXPECT_TRUE(told.entries->notes.isEmpty()) << "the helper told what was there";
        EXPECT_EQ(progress.account().entries->conflicts, told.entries->conflicts);
    }
}

// Every entry below `folder`, hidden ones too, with the uid that owns it.
std::map<QString, uid_t> ownersBelow(const QString& folder)
{
    std::map<QString, uid_t> owners;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        owners[QDir(folder).relativeFilePath(path)] = info.st_uid;
    }
    return owners;
}

// A run into the account's home that stops in the middle of a file, through the helper and
// without it (the application running as root): every folder and file made there is already
// the account's, so a stopped run leaves nothing of root's, and the account can go on using its
// folders. The next run removes the temporary file, through the helper when only it may.
TEST_F(TransferThroughTheHelper, AStoppedRunLeavesNothingOfRootsInTheAccountsHome)
{
    const QByteArray big = QByteArray(3'000'000, 'b');
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/Deep/big.bin", big}});
    manifest.folders = {{"~/Documents/Empty", "userFiles", quint16(0700), std::nullopt}};
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    for (const bool throughHelper : {true, false}) {
        SCOPED_TRACE(throughHelper ? "through the helper" : "as root, without the helper");
        QDir(account.file("Documents")).removeRecursively();
        ASSERT_TRUE(emptyStateFolderOf(throughHelper ? *nobody : *::getpwuid(0)));
        restartWith(throughHelper ? helper : noHelper);
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            start();
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                co_await source->sendManifest(manifest);
                co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
                co_await source->sendChunk("~/Documents/Deep/big.bin", 0, big.left(1'048'576));
            }()));
            sourceConnection->disconnect();
            ASSERT_TRUE(finish());
            // Its last checkpoint is written as the account the run ran as.
            ASSERT_TRUE(test::run(TransferEngineTestAccess::flushCheckpoints(*engine)));
        }
        const std::map<QString, uid_t> owners = ownersBelow(account.file("Documents"));
        EXPECT_EQ(owners.size(), 3u) << "Deep, Empty and the temporary file kept for a resume";
        for (const auto& [path, uid] : owners)
            EXPECT_EQ(uid, account.uid()) << path.toStdString();

        // The next run does not continue that file: it removes its temporary file.
        restartWith(throughHelper ? helper : noHelper);
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            QFile::remove(checkpointPath());
            exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
                co_await source.sendManifest(manifest);
                co_await source.send(ScriptedSource::header(MessageType::transferComplete));
                co_return true;
            });
        }
        EXPECT_EQ(QDir(account.file("Documents/Deep")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

// The source's user cancels a run into the account's home, through the helper and as root
// without it: each file the run placed goes, reached as it was placed, unless the account
// changed it since (saved in place, or replaced by an editor's rename), which stays as the
// account left it and is named kept in the account the source hears; no temporary file and no
// checkpoint are left.
TEST_F(TransferThroughTheHelper, ACancelRemovesOnlyWhatIsAsPlacedReachingItAsPlacingDid)
{
    const QByteArray big = QByteArray(3'000'000, 'b');
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/untouched.txt", "as sent\n"},
                                                   {"~/Documents/edited.txt", "as sent\n"},
                                                   {"~/Documents/renamed.txt", "as sent\n"},
                                                   {"~/Documents/linked.txt", "as sent\n"},
                                                   {"~/Documents/moved.txt", "as sent\n"},
                                                   {"~/Documents/big.bin", big}});
    // Closed to the program: what it cannot look at, the helper looks at and removes.
    ASSERT_EQ(::chmod(QFile::encodeName(account.home()).constData(), 0700), 0);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    // What the account does meanwhile, as the account.
    const auto giveToAccount = [&](const QString& path) {
        return ::chown(QFile::encodeName(path).constData(), account.uid(), account.gid()) == 0;
    };
    for (const bool throughHelper : {true, false}) {
        SCOPED_TRACE(throughHelper ? "through the helper" : "as root, without the helper");
        QDir(account.file("Documents")).removeRecursively();
        ASSERT_TRUE(emptyStateFolderOf(throughHelper ? *nobody : *::getpwuid(0)));
        restartWith(throughHelper ? helper : noHelper);
        std::optional<TransferAccount> told;
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            start();
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                co_await source->sendManifest(manifest);
                co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
                for (const char* name : {"untouched.txt", "edited.txt", "renamed.txt", "linked.txt", "moved.txt"})
                    co_await source->sendFile(QStringLiteral("~/Documents/") + QLatin1String(name), "as sent\n");
                co_await source->sendChunk("~/Documents/big.bin", 0, big.left(1'048'576));
            }()));
        }
        {
            const Unprivileged as(*::getpwuid(account.uid()));
            QFile edited(account.file("Documents/edited.txt"));
            ASSERT_TRUE(edited.open(QIODevice::Append));
            edited.write("and edited\n");
            edited.close();
            ASSERT_EQ(::link(QFile::encodeName(account.file("Documents/linked.txt")).constData(),
                             QFile::encodeName(account.file("Documents/linked too.txt")).constData()),
                      0);
            ASSERT_EQ(::rename(QFile::encodeName(account.file("Documents/moved.txt")).constData(),
                               QFile::encodeName(account.file("Documents/moved away.txt")).constData()),
                      0);
        }
        test::writeFileAt(account.file("Documents/.renamed.txt.swp"), "rewritten\n", 0644);
        ASSERT_TRUE(giveToAccount(account.file("Documents/.renamed.txt.swp")));
        ASSERT_EQ(::rename(QFile::encodeName(account.file("Documents/.renamed.txt.swp")).constData(),
                           QFile::encodeName(account.file("Documents/renamed.txt")).constData()),
                  0);
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                told = co_await cancelAskingForTheAccount();
            }()));
            ASSERT_TRUE(finish());
        }
        const std::map<QString, uid_t> owners = ownersBelow(account.file("Documents"));
        EXPECT_EQ(owners, (std::map<QString, uid_t>{{"edited.txt", account.uid()},
                                                    {"renamed.txt", account.uid()},
                                                    {"linked.txt", account.uid()},
                                                    {"linked too.txt", account.uid()},
                                                    {"moved away.txt", account.uid()}}))
            << "what the account changed, linked or moved stays; the rest goes, the temporary file too";
        EXPECT_EQ(test::contentOf(account.file("Documents/edited.txt")), "as sent\nand edited\n");
        EXPECT_EQ(test::contentOf(account.file("Documents/renamed.txt")), "rewritten\n");
        EXPECT_FALSE(QFile::exists(checkpointPath()));
        ASSERT_TRUE(told) << "the source hears the account once this side cleaned up";
        QStringList kept;
        for (const TransferAccount::Conflict& conflict : told->entries.value_or(TransferAccount::Entries()).conflicts)
            kept.append(conflict.relativePath + ": " + conflict.resolution + " (" + conflict.reason.value_or("") + ")");
        const QString changed = QStringLiteral(" (") + ConflictOutcome::kChangedSinceItLanded + ")";
        const QString moved = QStringLiteral(" (") + ConflictOutcome::kNotWhereItLanded + ")";
        const QString linked = QStringLiteral(" (") + ConflictOutcome::kHasAnotherName + ")";
        EXPECT_EQ(kept, QStringList({"~/Documents/moved.txt: kept" + moved, "~/Documents/linked.txt: kept" + linked,
                                     "~/Documents/renamed.txt: kept" + changed,
                                     "~/Documents/edited.txt: kept" + changed}))
            << "each with why, reached as placing reached it";
        EXPECT_EQ(told->filesSkipped, 4);
    }
}

// The conflicts a migration log records of `account`, as "path: resolution (why)", in its order.
QStringList keptInLog(const TransferProgress& progress, const TransferAccount& account)
{
    const ConfigurationProfileManager profile(
        ManagedPreferences(QStringLiteral("/nonexistent/profile.plist"), ::geteuid()));
    const std::unique_ptr<MigrationLogger> logger = MigrationLogger::keptInMemory(Clock::system());
    logger->startLog(QString(), QString(), QString(), QString(), QString(), false, std::nullopt);
    logger->attachTelemetry(progress, account, profile);
    QStringList kept;
    for (const MigrationLog::ConflictLogEntry& conflict : logger->currentLog()->conflictsResolved)
        kept.append(conflict.relativePath + ": " + conflict.resolution + " (" + conflict.reason.value_or("") + ")");
    return kept;
}

// A cancel into the account's home keeps every file it cannot hold against other programs: one
// the account may not read, through the helper and as root without it; and, as root on a file
// system that gives no lease on it, one a program holds open across the cancel and writes to
// afterwards. A file a program opens in the instant the cancel removes it, in a folder that gave
// it a group the account is not in, is back at its name as a copy that cannot have that group.
// Each stays at its name with its bytes (the program's writes too; the copy no more open to its
// group than to others), and each is named kept, with why, in both logs alike.
TEST_F(TransferThroughTheHelper, ACancelKeepsWhatItCannotHoldAndPutsBackWhatIsOpenedAsItGoes)
{
    const QByteArray big = QByteArray(3'000'000, 'b');
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/untouched.txt", "as sent\n"},
                                                   {"~/Documents/unreadable.txt", "as sent\n"},
                                                   {"~/Documents/held.txt", "as sent\n"},
                                                   {"~/Documents/Shared/opened.txt", "as sent\n"},
                                                   {"~/Documents/big.bin", big}});
    manifest.modifyItem(1, [](auto& item) { item.mode = 0200; });
    manifest.modifyItem(3, [](auto& item) { item.mode = 0664; });
    ASSERT_EQ(::chmod(QFile::encodeName(account.home()).constData(), 0700), 0);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    const QString held = account.file("Documents/held.txt");
    const QString opened = account.file("Documents/Shared/opened.txt");
    for (const bool throughHelper : {true, false}) {
        SCOPED_TRACE(throughHelper ? "through the helper" : "as root, without the helper");
        QDir(account.file("Documents")).removeRecursively();
        // The account's folder whose files take a group the account is not in.
        for (const char* folder : {"Documents", "Documents/Shared"}) {
            const QByteArray path = QFile::encodeName(account.file(folder));
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
            ASSERT_EQ(::chown(path.constData(), account.uid(), account.gid()), 0);
        }
        const QByteArray shared = QFile::encodeName(account.file("Documents/Shared"));
        ASSERT_EQ(::chown(shared.constData(), account.uid(), test::kForeignGroup), 0);
        ASSERT_EQ(::chmod(shared.constData(), 02775), 0);
        ASSERT_TRUE(emptyStateFolderOf(throughHelper ? *nobody : *::getpwuid(0)));
        restartWith(throughHelper ? helper : noHelper);
        std::optional<TransferAccount> told;
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            start();
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                co_await source->sendManifest(manifest);
                co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
                for (const char* path : {"~/Documents/untouched.txt", "~/Documents/unreadable.txt",
                                         "~/Documents/held.txt", "~/Documents/Shared/opened.txt"})
                    co_await source->sendFile(QString::fromLatin1(path), "as sent\n");
                co_await source->sendChunk("~/Documents/big.bin", 0, big.left(1'048'576));
            }()));
        }
        ASSERT_EQ(test::statusOf(account.file("Documents/unreadable.txt")).mode, 0200u);
        struct stat landed {};
        ASSERT_EQ(::stat(QFile::encodeName(opened).constData(), &landed), 0);
        ASSERT_EQ(landed.st_gid, test::kForeignGroup) << "given its folder's group";
        // The folder no longer gives what is made in it its group.
        ASSERT_EQ(::chmod(shared.constData(), 0775), 0);
        // A program of the account's holds the file open across the cancel.
        const int program = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(program, 0);
        if (!throughHelper) {
            const auto lease = [held](int fd) {
                char target[4096];
                const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
                const ssize_t length = ::readlink(link.constData(), target, sizeof target);
                if (QByteArray(target, length > 0 ? qsizetype(length) : 0) == QFile::encodeName(held)) {
                    errno = EINVAL;
                    return -1;
                }
                return AsideRemoval::writeLease(fd);
            };
            const auto watch = [opened](AsideRemoval::Step step) {
                if (step == AsideRemoval::Step::removed)
                    test::openRemoved(opened);
            };
            ASSERT_TRUE(
                TransferEngineTestAccess::setRemovalWatch(*engine, watch, AsideRemoval::renameNoReplace, lease));
        }
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                told = co_await cancelAskingForTheAccount();
            }()));
            ASSERT_TRUE(finish());
        }
        const bool written = ::write(program, "and more\n", 9) == 9;
        ::close(program);
        ASSERT_TRUE(written);

        const QString notHeld = QStringLiteral(" (") + ConflictOutcome::kNotHeld + ")";
        QStringList kept{"~/Documents/unreadable.txt: kept" + notHeld};
        std::map<QString, QByteArray> left{{"Shared/opened.txt", "as sent\n"},
                                           {"held.txt", "as sent\nand more\n"},
                                           {"unreadable.txt", "as sent\n"}};
        if (!throughHelper) {
            kept.prepend("~/Documents/held.txt: kept" + notHeld);
            const QString copied = QString::fromLatin1(ConflictOutcome::kCopiedBackInPart);
            kept.prepend("~/Documents/Shared/opened.txt: kept (" + copied + ")");
        } else {
            // A lease held the others: what nobody had open goes.
            kept.prepend("~/Documents/held.txt: kept (" + QString::fromLatin1(ConflictOutcome::kOpenElsewhere) + ")");
            left.erase("Shared/opened.txt");
        }
        std::map<QString, QByteArray> found;
        QDirIterator it(account.file("Documents"), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            found[QDir(account.file("Documents")).relativeFilePath(path)] = test::contentOf(path);
        }
        EXPECT_EQ(found, left) << "each at its name with its bytes; nothing else, nothing hidden";
        if (!throughHelper) {
            const test::FileStatus copy = test::statusOf(opened);
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(opened).constData(), &status), 0);
            EXPECT_EQ(copy.uid, account.uid());
            EXPECT_EQ(status.st_gid, account.gid()) << "a group the account is in";
            EXPECT_EQ(copy.mode, 0644u) << "its group may do no more than others";
        }
        ASSERT_TRUE(told) << "the source hears the account once this side cleaned up";
        EXPECT_EQ(keptInLog(engine->progress(), engine->progress().account()), kept) << "the destination's log";
        EXPECT_EQ(keptInLog(engine->progress(), *told), kept) << "the source's log";
        EXPECT_EQ(told->filesSkipped, kept.size());
    }
}

// Root receiving for the account without the helper keeps its journal in its own folder, which
// the account may not write in: a cancel of more files than the journal takes before it is
// written whole again writes down each hidden name there as root, and every file the account left
// as it landed goes.
TEST_F(TransferThroughTheHelper, ARootCancelOfManyFilesRemovesEveryOneAsPlaced)
{
    constexpr int kFiles = 1'500;
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < kFiles; ++i)
        files.emplace_back(QStringLiteral("~/Documents/%1.txt").arg(i), QByteArray::number(i) + '\n');
    const auto manifest = test::manifestOf(kTransferID, files);
    QDir(account.file("Documents")).removeRecursively();
    ASSERT_TRUE(emptyStateFolderOf(*::getpwuid(0)));
    restartWith(noHelper);
    start();
    std::optional<TransferAccount> told;
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        for (const auto& [path, content] : files)
            co_await source->sendFile(path, content);
        told = co_await cancelAskingForTheAccount();
    }()));
    ASSERT_TRUE(finish());
    EXPECT_EQ(QDir(account.file("Documents")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "every file goes, and no temporary file or hidden name is left";
    ASSERT_TRUE(told);
    EXPECT_EQ(told->filesSkipped, 0);
    EXPECT_EQ(told->filesFailed, 0);
    EXPECT_FALSE(QFile::exists(checkpointPath()));
    EXPECT_FALSE(QFile::exists(ResumeState::transfersDirectory() + '/' + kTransferID + ".temporaries"))
        << "the journal is empty";
}

// A cancel's removal ended by a kill leaves in the journal the hidden name of each file it
// started on: one the removal took away since, one still standing aside, and one whose removal
// never began. Discarded then, through the helper and as root without it, the transfer leaves
// nothing to discard again: the file aside has its name back, the others are as they are, and no
// journal is left to offer them at the next start.
TEST_F(TransferThroughTheHelper, ADiscardAfterACancelKilledMidwayLeavesAnEmptyJournal)
{
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    const QString journalPath = ResumeState::transfersDirectory() + '/' + kTransferID + ".temporaries";
    for (const bool throughHelper : {true, false}) {
        SCOPED_TRACE(throughHelper ? "through the helper" : "as root, without the helper");
        const QString documents = account.file("Documents");
        QDir(documents).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(documents));
        test::writeFileAt(documents + "/.aside.txt.kept-2", "aside\n", 0644);
        test::writeFileAt(documents + "/untouched.txt", "untouched\n", 0644);
        for (const QString& hers : {account.home(), documents, documents + "/.aside.txt.kept-2",
                                    documents + "/untouched.txt"})
            ASSERT_EQ(::chown(QFile::encodeName(hers).constData(), account.uid(), account.gid()), 0);
        // Closed to the program: only the helper reaches what is in it.
        ASSERT_EQ(::chmod(QFile::encodeName(account.home()).constData(), 0700), 0);
        const passwd& running = throughHelper ? *nobody : *::getpwuid(0);
        ASSERT_TRUE(emptyStateFolderOf(running));
        std::optional<Unprivileged> as;
        if (throughHelper)
            as.emplace(running);
        {
            TemporaryJournal journal(ResumeState::transfersDirectory(), kTransferID);
            for (const auto& [name, aside] : {std::pair("removed.txt", ".removed.txt.kept-1"),
                                              std::pair("aside.txt", ".aside.txt.kept-2"),
                                              std::pair("untouched.txt", ".untouched.txt.kept-3")})
                ASSERT_TRUE(journal.recordAside({documents + '/' + name, QString::fromLatin1(aside)}));
        }
        ASSERT_TRUE(TransferLeftovers::withoutCheckpoint().contains(kTransferID));
        ASSERT_TRUE(test::run(TransferLeftovers::discard(kTransferID, throughHelper ? helper : noHelper,
                                                         account.home())));
        EXPECT_FALSE(QFile::exists(journalPath)) << "nothing is left to discard again";
        EXPECT_TRUE(TransferLeftovers::withoutCheckpoint().isEmpty());
        as.reset();
        EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"aside.txt", "untouched.txt"}));
        EXPECT_EQ(test::contentOf(documents + "/aside.txt"), "aside\n");
    }
}

// A cancel into the account's home, through the helper and as root without it, in a run that
// went on from one the connection cut: the folders the transfer made in either run that it leaves
// empty go, those a file's placing made on the way to it among them, each reached as placing
// reached it. The account's folder that was there stays, empty as it is, and so does one the
// account made while the run went on, though it was missing when the manifest came.
TEST_F(TransferThroughTheHelper, ACancelRemovesTheEmptyFoldersTheTransferMadeOnEveryRoad)
{
    using Folder = TransferManifest::FolderItem;
    const QByteArray big = QByteArray(3'000'000, 'b');
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/a/b/c/deep.txt", "deep\n"},
                                                   {"~/Videos/v/big.bin", big},
                                                   {"~/Later/late.txt", "late\n"}});
    manifest.folders = {Folder{"~/Documents/Before", "userFiles", quint16(0755), std::nullopt},
                        Folder{"~/Pictures/Empty", "userFiles", quint16(0755), std::nullopt}};
    // Closed to the program: what it cannot reach, the helper removes.
    ASSERT_EQ(::chmod(QFile::encodeName(account.home()).constData(), 0700), 0);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    const auto accountsFolder = [&](const QString& folder) {
        return QDir().mkpath(folder)
            && ::chown(QFile::encodeName(folder).constData(), account.uid(), account.gid()) == 0;
    };
    for (const bool throughHelper : {true, false}) {
        SCOPED_TRACE(throughHelper ? "through the helper" : "as root, without the helper");
        for (const char* folder : {"Documents", "Pictures", "Videos", "Later"})
            QDir(account.file(QLatin1String(folder))).removeRecursively();
        ASSERT_TRUE(accountsFolder(account.file("Documents/Before")) && accountsFolder(account.file("Documents")));
        ASSERT_TRUE(emptyStateFolderOf(throughHelper ? *nobody : *::getpwuid(0)));
        // The first run makes the listed folders and begins the large file; the connection goes.
        restartWith(throughHelper ? helper : noHelper);
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            start();
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                co_await source->sendManifest(manifest);
                co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
                co_await source->sendChunk("~/Videos/v/big.bin", 0, big.left(1'048'576));
            }()));
            sourceConnection->disconnect();
            ASSERT_TRUE(finish());
            ASSERT_TRUE(test::run(TransferEngineTestAccess::flushCheckpoints(*engine)));
        }
        // The next run goes on from there and places a file deep down.
        restartWith(throughHelper ? helper : noHelper);
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            start();
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                co_await source->sendManifest(manifest);
                co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
                co_await source->sendFile("~/Documents/a/b/c/deep.txt", "deep\n");
            }()));
        }
        // The account makes the folder the last file would land in; then the source's user cancels.
        ASSERT_TRUE(accountsFolder(account.file("Later")));
        std::optional<TransferAccount> told;
        {
            std::optional<Unprivileged> running;
            if (throughHelper)
                running.emplace(*nobody);
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                told = co_await cancelAskingForTheAccount();
            }()));
            ASSERT_TRUE(finish());
        }
        EXPECT_EQ(ownersBelow(account.home()), (std::map<QString, uid_t>{{"Documents", account.uid()},
                                                                         {"Documents/Before", account.uid()},
                                                                         {"Later", account.uid()}}))
            << "the file goes, then the empty folders either run made; the account's stay";
        EXPECT_FALSE(QFile::exists(checkpointPath()));
        ASSERT_TRUE(told) << "the source hears the account once this side cleaned up";
        EXPECT_TRUE(told->entries.value_or(TransferAccount::Entries()).categoryIssues.isEmpty())
            << "no folder is named";
    }
}

// A helper older than the removal of folders removes none: the account's empty folders the
// transfer made stay, and both sides name each that is still there; one the account removed
// meanwhile is not named.
TEST_F(TransferThroughTheHelper, AHelperThatCannotRemoveFoldersLeavesThemAndTheCancelNamesThem)
{
    // The helper on the bus, but for the removal of folders, which it does not know.
    class WithoutFolderRemoval final : public test::ForwardingHelper {
    public:
        using ForwardingHelper::ForwardingHelper;
        void removeEmptyFolder(const QString&, const QString&, EmptyFolderCallback reply) override
        {
            reply({false, QStringLiteral("The privileged helper does not know the request removeEmptyFolder")}, false);
        }
    };
    HelperInstaller older{std::make_shared<test::ForwardingConnector>([](std::shared_ptr<ZuvoHelperProtocol> inner) {
                              return std::make_shared<WithoutFolderRemoval>(std::move(inner));
                          }),
                          Clock::system(), test::PrivateSystemBus::kHelperStartTime};
    const QByteArray big = QByteArray(3'000'000, 'b');
    const auto manifest = test::manifestOf(kTransferID, {{"~/Documents/a/b/deep.txt", "deep\n"},
                                                         {"~/Documents/gone/gone.txt", "gone\n"},
                                                         {"~/Documents/big.bin", big}});
    ASSERT_EQ(::chmod(QFile::encodeName(account.home()).constData(), 0700), 0);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    ASSERT_TRUE(emptyStateFolderOf(*nobody));
    restartWith(older);
    {
        const Unprivileged running(*nobody);
        start();
        ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
            co_await source->sendManifest(manifest);
            co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
            co_await source->sendFile("~/Documents/a/b/deep.txt", "deep\n");
            co_await source->sendFile("~/Documents/gone/gone.txt", "gone\n");
            co_await source->sendChunk("~/Documents/big.bin", 0, big.left(1'048'576));
        }()));
    }
    ASSERT_TRUE(QDir(account.file("Documents/gone")).removeRecursively()) << "the account removes a folder";
    std::optional<TransferAccount> told;
    {
        const Unprivileged running(*nobody);
        ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
            told = co_await cancelAskingForTheAccount();
        }()));
        ASSERT_TRUE(finish());
    }
    EXPECT_EQ(ownersBelow(account.home()), (std::map<QString, uid_t>{{"Documents", account.uid()},
                                                                     {"Documents/a", account.uid()},
                                                                     {"Documents/a/b", account.uid()}}))
        << "the files go, the folders stay";
    const QString left = QStringLiteral(" (userFiles): Left here: the cancel could not remove this folder the "
                                        "transfer made (The privileged helper does not know the request "
                                        "removeEmptyFolder). Remove it if it is not wanted.");
    const QStringList named{"~/Documents/a/b" + left, "~/Documents/a" + left, "~/Documents" + left};
    const auto namedIn = [](const QList<TransferAccount::Entry>& issues) {
        QStringList out;
        for (const TransferAccount::Entry& issue : issues)
            out.append(issue.path + " (" + issue.categoryID + "): " + issue.reason);
        return out;
    };
    EXPECT_EQ(namedIn(engine->progress().categoryIssues()), named) << "the deepest first; not the one gone";
    ASSERT_TRUE(told);
    EXPECT_EQ(namedIn(told->entries.value_or(TransferAccount::Entries()).categoryIssues), named)
        << "the source's log names them too";
}

// A file received through the helper and interrupted in its middle continues from its
// checkpoint: the helper tells what the account's temporary file holds, cuts it to what the
// checkpoint vouches for and reads that back for the file's hash. A helper that does not know
// those requests leaves the file to start again.
TEST_F(TransferThroughTheHelper, AFileInterruptedInItsMiddleContinuesFromItsCheckpoint)
{
    constexpr qsizetype kMiB = 1024 * 1024;
    QByteArray content;
    // More is vouched for than one read back through the helper takes.
    constexpr quint32 kInterruptedAfter = 4;
    for (int i = 0; content.size() < 6 * kMiB + 123; ++i)
        content += QByteArray::number(i) + ',';
    content.truncate(6 * kMiB + 123);
    const QString path = QStringLiteral("~/Documents/big.bin");
    const auto manifest = test::manifestOf(kTransferID, {{path, content}});
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    for (const bool olderHelper : {false, true}) {
        SCOPED_TRACE(olderHelper ? "a helper older than the requests" : "the helper");
        QDir(account.file("Documents")).removeRecursively();
        ASSERT_TRUE(emptyStateFolderOf(*nobody));
        restartWith(helper);
        // Read as the account too: the state folder is its alone.
        std::optional<ResumeState> saved;
        {
            const Unprivileged running(*nobody);
            ASSERT_TRUE(running.dropped());
            start();
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                co_await source->sendManifest(manifest);
                for (quint32 index = 0; index <= kInterruptedAfter; ++index) {
                    if (index == kInterruptedAfter)
                        clock.advance(1s);
                    co_await source->sendChunk(path, index, content.mid(index * kMiB, kMiB));
                }
            }()));
            sourceConnection->disconnect();
            ASSERT_TRUE(finish());
            // Its last checkpoint is written as the account it ran as, and so is what the
            // engine saves as it goes.
            ASSERT_TRUE(test::run(TransferEngineTestAccess::flushCheckpoints(*engine)));
            restart();
            saved = ResumeState::load(kTransferID);
        }
        ASSERT_TRUE(saved && saved->inProgressFile && saved->inProgressFile->temporaryName);
        ASSERT_EQ(saved->inProgressFile->lastAcknowledgedChunk, kInterruptedAfter);
        const QString temporary = account.file("Documents/" + *saved->inProgressFile->temporaryName);
        // Bytes past what the checkpoint vouches for, as a run killed after its last save leaves.
        QFile file(temporary);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek((kInterruptedAfter + 1) * kMiB);
        file.write("past the checkpoint");
        file.close();

        test::FakeHelperConnector older;
        older.helper->answer = [](const test::FakeHelper::Request& request) -> std::optional<HelperReply> {
            if (request.operation == QLatin1String("continueTemporaryFile"))
                return HelperReply{false, "The privileged helper does not know the request continueTemporaryFile"};
            return HelperReply{true, std::nullopt};
        };
        HelperInstaller olderClient{std::shared_ptr<HelperConnector>(&older, [](HelperConnector*) {})};
        engine->setHelperInstaller(olderHelper ? olderClient : helper);
        engine->setUserMapping(*mapper.mapping(), &mapper, &corrector);
        TransferEngineTestAccess::setFreeSpace(*engine, [] { return quint64(1) << 40; });
        std::optional<ResumeState> offered;
        std::optional<ReceivedMessage> completed;
        {
            const Unprivileged running(*nobody);
            exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
                const ReceivedMessage ack = co_await source.sendManifest(manifest);
                if (!ack.payload)
                    co_return false;
                offered = json::decode<ResumeState>(*ack.payload);
                const quint32 next = offered->inProgressFile ? offered->inProgressFile->lastAcknowledgedChunk + 1 : 0;
                for (quint32 index = next; qsizetype(index) * kMiB < content.size(); ++index)
                    co_await source.sendChunk(path, index, content.mid(index * kMiB, kMiB));
                completed = co_await source.completeFile(path, content);
                co_await source.send(ScriptedSource::header(MessageType::transferComplete));
                co_return true;
            });
        }
        ASSERT_TRUE(offered);
        if (olderHelper) {
            EXPECT_FALSE(offered->inProgressFile) << "the file starts again";
            EXPECT_TRUE(older.helper->operations().contains("removeFile")) << "its temporary file goes";
            continue;
        }
        ASSERT_TRUE(offered->inProgressFile);
        EXPECT_EQ(offered->inProgressFile->lastAcknowledgedChunk, kInterruptedAfter);
        ASSERT_TRUE(completed);
        EXPECT_EQ(completed->header.type, MessageType::fileAck);
        EXPECT_TRUE(engine->progress().fileErrors().isEmpty());
        const QString received = account.file("Documents/big.bin");
        QFile placed(received);
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
        EXPECT_EQ(placed.readAll(), content);
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(received).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, account.uid());
        EXPECT_EQ(QDir(account.file("Documents")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"big.bin"}))
            << "no temporary file is left";
    }
}

// The program cannot read or write another account's files once they are placed, so what the
// helper writes is rewritten before it is placed: the old home's paths in the account's
// configuration become the new home's, in files owned by the account, and what cannot be
// rewritten is named so in the logs of both sides. Only the categories that rewrite do.
TEST_F(TransferThroughTheHelper, FilesWrittenThroughTheHelperAreRewrittenBeforeTheyArePlaced)
{
    const QByteArray newHome = account.home().toUtf8();
    const QByteArray gitconfig = "[core]\n\texcludesfile = /home/ann-old/.gitignore\n";
    const QByteArray sshConfig = "Host build\n  IdentityFile /home/ann-old/.ssh/id_ed25519\n";
    QByteArray database("SQLite format 3\0", 16);
    database += QByteArray(84, '\x01') + "/home/ann-old/Music/a.ogg" + QByteArray(16, '\0');
    const QByteArray notes = "see /home/ann-old/Documents\n";
    // Text in UTF-16, which is never rewritten, naming the old home.
    QByteArray wideNotes("\xff\xfe", 2);
    for (const char c : QByteArray("dir=/home/ann-old/x\r\n"))
        wideNotes.append(c).append('\0');
    const std::vector<std::tuple<QString, QString, QByteArray>> files{
        {"engineeringTools", "~/.gitconfig", gitconfig},
        {"engineeringTools", "~/.ssh/config", sshConfig},
        {"applicationData", "~/.local/share/example/history.sqlite", database},
        {"applicationData", "~/.config/example/notes.txt", wideNotes},
        {"userFiles", "~/Documents/notes.txt", notes},
    };
    TransferManifest manifest = test::manifestOf(kTransferID, {});
    for (const auto& [category, path, content] : files) {
        const TransferManifest one = test::manifestOf(kTransferID, {{path, content}}, category);
        manifest.appendItem(one.item(0));
        manifest.totalSize += quint64(content.size());
    }
    manifest.categoryIDs = manifest.categoryOrder = {"engineeringTools", "applicationData", "userFiles"};
    // A rewritten file keeps the source's time, as every received file does.
    const QDateTime modified(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    manifest.modifyItem(0, [&](auto& item) { item.sourceModified = modified; });
    manifest.modifyItem(1, [](auto& item) { item.mode = 0600; });
    const passwd* nobody = unprivilegedReceiver();
    ASSERT_NE(nobody, nullptr);
    std::vector<FileVerification> verification;
    std::optional<TransferAccount> told;
    {
        const Unprivileged running(*nobody);
        ASSERT_TRUE(running.dropped());
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            bool ok = true;
            for (const QString& category : manifest.categoryOrder) {
                co_await source.send(ScriptedSource::header(MessageType::categoryStart, category));
                for (const auto& [of, path, content] : files) {
                    if (of == category)
                        ok = co_await source.sendFile(path, content) && ok;
                }
                co_await source.send(ScriptedSource::header(MessageType::categoryComplete, category));
            }
            const ReceivedMessage answer =
                co_await source.exchange(ScriptedSource::header(MessageType::verificationRequest));
            told = answer.header.account;
            if (answer.payload)
                verification = json::decode<std::vector<FileVerification>>(*answer.payload);
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
    }
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    EXPECT_TRUE(engine->progress().fileErrors().isEmpty());

    const auto read = [&](const QString& relative) {
        QFile file(account.file(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_EQ(read(".gitconfig"), "[core]\n\texcludesfile = " + newHome + "/.gitignore\n");
    EXPECT_EQ(read(".ssh/config"), "Host build\n  IdentityFile " + newHome + "/.ssh/id_ed25519\n");
    EXPECT_EQ(read(".local/share/example/history.sqlite"), database) << "a database is never rewritten";
    EXPECT_EQ(read("Documents/notes.txt"), notes) << "the user's documents are not rewritten";
    for (const QString relative : {".gitconfig", ".ssh/config"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(account.file(relative)).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, account.uid()) << relative.toStdString();
    }
    EXPECT_EQ(modeOf(account.file(".ssh/config")), 0600u);
    EXPECT_EQ(QFileInfo(account.file(".gitconfig")).lastModified().toUTC(), modified);
    EXPECT_EQ(QDir(account.home()).entryList(QDir::Files | QDir::Hidden).filter(".zuvo-"), QStringList())
        << "no temporary file is left";

    // Both logs: this side's, and the account the source is told.
    QStringList rewritten;
    for (const PathRewriteLog& log : mapper.rewriteLogs())
        rewritten.append(log.filePath);
    EXPECT_EQ(rewritten, QStringList({account.file(".gitconfig"), account.file(".ssh/config")}));
    const QList<AccountedEntry> left = engine->notRewritten();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left.front().path, "~/.local/share/example/history.sqlite");
    EXPECT_EQ(left.front().categoryID, "applicationData");
    EXPECT_TRUE(left.front().reason.startsWith("A database")) << left.front().reason.toStdString();
    EXPECT_EQ(left.back().path, "~/.config/example/notes.txt");
    EXPECT_TRUE(left.back().reason.startsWith("UTF-16 text")) << left.back().reason.toStdString();
    EXPECT_EQ(read(".config/example/notes.txt"), wideNotes);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->pathRewrites.size(), 2);
    EXPECT_EQ(told->notRewritten, left);

    // A file rewritten here is answered by the bytes that arrived.
    std::map<QString, QString> hashes;
    for (const FileVerification& file : verification)
        hashes[file.filePath] = file.sha256Hash;
    EXPECT_EQ(hashes["~/.gitconfig"], Sha256::hex(gitconfig));
    EXPECT_EQ(hashes["~/.ssh/config"], Sha256::hex(sshConfig));
}

// Desktop settings received for another account, into a home the program cannot look into,
// are that account's to apply: they are kept, and the category tells the account how.
TEST_F(TransferThroughTheHelper, SettingsReceivedIntoAClosedHomeAreAnIssueWithTheCommandThatAppliesThem)
{
    ASSERT_EQ(::chmod(QFile::encodeName(account.home()).constData(), 0700), 0);
    const QByteArray settings = "[interface]\nclock-format='24h'\n";
    const QString path = QStringLiteral("~/.config/_zuvo_settings/desktop.ini");
    const auto manifest = test::manifestOf(kTransferID, {{path, settings}}, "systemSettings");
    const passwd* nobody = unprivilegedReceiver();
    ASSERT_NE(nobody, nullptr);
    {
        const Unprivileged running(*nobody);
        ASSERT_TRUE(running.dropped());
        ASSERT_EQ(::opendir(QFile::encodeName(account.home()).constData()), nullptr)
            << "the home is closed to the program";
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, "systemSettings"));
            const bool ok = co_await source.sendFile(path, settings);
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "systemSettings"));
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
        const QByteArray file = QFile::encodeName(account.file(".config/_zuvo_settings/desktop.ini"));
        struct stat received {};
        ASSERT_NE(::stat(file.constData(), &received), 0) << "the program cannot look at the file it received";
    }
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    QFile kept(account.file(".config/_zuvo_settings/desktop.ini"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), settings);
    const QList<TransferAccount::Entry> issues = engine->progress().categoryIssues();
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues.front().path, path);
    EXPECT_EQ(issues.front().categoryID, "systemSettings");
    EXPECT_EQ(issues.front().reason,
              "Kept, not applied: only " + account.name() + " can apply these settings. Logged in as " + account.name()
                  + ", run: dconf load /org/gnome/desktop/ < ~/.config/_zuvo_settings/desktop.ini");
}

// A helper that cannot read a file back leaves it as it arrived, and it is named as not
// rewritten, with the reason.
TEST_F(TransferThroughTheHelper, AFileTheHelperCannotReadBackIsNamedAsNotRewritten)
{
    test::FakeHelperConnector older;
    older.helper->answer = [](const test::FakeHelper::Request& request) -> std::optional<HelperReply> {
        if (request.operation == QLatin1String("readTemporaryFile"))
            return HelperReply{false, "The privileged helper does not know the request readTemporaryFile"};
        return HelperReply{true, std::nullopt};
    };
    HelperInstaller olderClient{std::shared_ptr<HelperConnector>(&older, [](HelperConnector*) {})};
    engine->setHelperInstaller(olderClient);
    engine->setUserMapping(*mapper.mapping(), &mapper, &corrector);
    TransferEngineTestAccess::setFreeSpace(*engine, [] { return quint64(1) << 40; });
    const QByteArray gitconfig = "[core]\n\texcludesfile = /home/ann-old/.gitignore\n";
    const QByteArray plain = "[user]\n\tname = Ann\n";
    TransferManifest manifest = test::manifestOf(
        kTransferID, {{"~/.gitconfig", gitconfig}, {"~/.config/git/ignore", plain}}, "engineeringTools");
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "engineeringTools"));
        bool ok = co_await source.sendFile("~/.gitconfig", gitconfig);
        ok = co_await source.sendFile("~/.config/git/ignore", plain) && ok;
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "engineeringTools"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_TRUE(mapper.rewriteLogs().isEmpty());
    const QList<AccountedEntry> left = engine->notRewritten();
    ASSERT_EQ(left.size(), 1) << "a file that does not name the old home is not read back";
    EXPECT_EQ(left.front().path, "~/.gitconfig");
    EXPECT_EQ(left.front().reason, "Could not be read back through the privileged helper: The privileged helper "
                                   "does not know the request readTemporaryFile");
    EXPECT_EQ(older.helper->operations().count("readTemporaryFile"), 1);
}

// A file rewritten to fewer bytes than arrived is cut to them: nothing of what it held is left
// after its end.
TEST_F(TransferThroughTheHelper, AFileRewrittenShorterIsCutToItsNewLength)
{
    UserMapping mapping = *mapper.mapping();
    mapping.sourceHomeFolder = QStringLiteral("/home/") + QString(120, QLatin1Char('a'));
    mapping.pathRewriteRules = {{mapping.sourceHomeFolder, account.home()}};
    ASSERT_GT(mapping.sourceHomeFolder.size(), account.home().size());
    mapper.setMapping(mapping);
    engine->setUserMapping(mapping, &mapper, &corrector);
    const QByteArray old = mapping.sourceHomeFolder.toUtf8();
    QByteArray gitconfig;
    for (int i = 0; i < 16000; ++i)
        gitconfig += "[include]\n\tpath = " + old + "/.config/git/part" + QByteArray::number(i) + "\n";
    QByteArray expected = gitconfig;
    expected.replace(old, account.home().toUtf8());
    const auto manifest = test::manifestOf(kTransferID, {{"~/.gitconfig", gitconfig}}, "engineeringTools");
    const passwd* nobody = unprivilegedReceiver();
    ASSERT_NE(nobody, nullptr);
    {
        const Unprivileged running(*nobody);
        ASSERT_TRUE(running.dropped());
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, "engineeringTools"));
            const bool ok = co_await source.sendFile("~/.gitconfig", gitconfig);
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "engineeringTools"));
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
    }
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    ASSERT_GT(expected.size(), 1024 * 1024) << "written back in more than one piece";
    QFile file(account.file(".gitconfig"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);
    EXPECT_TRUE(engine->notRewritten().isEmpty());
}

// The account's documents folder is a small disk of its own, or a link of the account's to one.
// Each road measures where it would write: through the helper, which looks at the account's
// folders as it reaches them, and as root, which reaches them the same way; too small, the
// transfer is refused before any file comes, naming the folder. Root follows none of the
// account's links, so a disk behind one is not where it writes: the file fails alone, saying
// why, and nothing lands behind the link.
TEST_F(TransferThroughTheHelper, AFolderTooSmallForWhatLandsThereIsRefusedBeforeTheTransferOnEveryRoad)
{
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    polkit.setAllowed(true);
    const QByteArray big(2'000'000, 'd');
    const auto manifest = test::manifestOf(kTransferID, {{"~/Documents/big.bin", big}});
    const QString disk = account.outside() + QStringLiteral("/disk");
    const struct {
        const char* name;
        bool throughHelper;
        // The documents folder is a link of the account's to the small disk.
        bool linked;
    } cases[] = {
        {"through the helper, a disk of its own", true, false},
        {"as root, a disk of its own", false, false},
        {"as root, a link of the account's to the disk", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString documents = account.file("Documents");
        QDir(documents).removeRecursively();
        QFile::remove(documents);
        const QString mountedOn = c.linked ? disk : documents;
        ASSERT_TRUE(QDir().mkpath(mountedOn));
        const test::SmallFileSystem small(mountedOn, "1m", std::pair(account.uid(), account.gid()));
        if (!small.mounted())
            GTEST_SKIP() << "no file system can be mounted here";
        if (c.linked) {
            ASSERT_TRUE(test::symlinkAt(documents, disk));
            ASSERT_EQ(::lchown(QFile::encodeName(documents).constData(), account.uid(), account.gid()), 0);
        }
        ASSERT_TRUE(emptyStateFolderOf(c.throughHelper ? *nobody : *::getpwuid(0)));
        restartWith(c.throughHelper ? helper : noHelper);
        std::optional<ReceivedMessage> answer;
        bool placed = true;
        {
            std::optional<Unprivileged> running;
            if (c.throughHelper)
                running.emplace(*nobody);
            exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
                answer = co_await source.sendManifest(manifest);
                if (answer->header.type != MessageType::manifestAck)
                    co_return true;
                placed = co_await source.sendFile("~/Documents/big.bin", big);
                co_await source.send(ScriptedSource::header(MessageType::transferComplete));
                co_return true;
            });
        }
        ASSERT_TRUE(answer);
        const TransferProgress& progress = engine->progress();
        if (c.linked) {
            EXPECT_EQ(answer->header.type, MessageType::manifestAck)
                << "measured where root writes, not behind the link";
            EXPECT_FALSE(placed);
            EXPECT_FALSE(progress.isOutOfSpace());
            ASSERT_EQ(progress.fileErrors().size(), 1);
            EXPECT_EQ(progress.fileErrors().front().filePath, "~/Documents/big.bin");
            EXPECT_TRUE(QDir(disk).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                << "nothing lands behind the link";
            continue;
        }
        EXPECT_EQ(answer->header.type, MessageType::error);
        EXPECT_EQ(answer->header.errorCode, QStringLiteral("disk_full"));
        EXPECT_EQ(answer->header.spaceFolder, QStringLiteral("~/Documents"));
        EXPECT_TRUE(progress.isOutOfSpace());
        ASSERT_TRUE(progress.error());
        EXPECT_TRUE(progress.error()->startsWith("Not enough disk space in ~/Documents on the new computer. Need "))
            << progress.error()->toStdString();
        EXPECT_TRUE(QDir(documents).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "refused before anything was written";
    }
}

} // namespace
} // namespace zuvo
