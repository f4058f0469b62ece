/*
 * Tests the destination side's end-of-transfer steps: handler objections and post-processing,
 * rewriting of old home paths, SSH and ownership repair through the helper, writing another
 * account's files through the helper, and undoing settings on cancel. Each test scripts a source
 * through exchange, which drives the engine to the end of the run, and then checks the engine's
 * progress, the files in the home folders and the requests logged by the fake helper. restart()
 * gives a fresh engine, so the helper installer, handlers and mapping must be set again after it.
 */
#include "Transfer/DestinationFixture.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/HostIdentity.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Model/CategoryTransferHandler.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"

#include "support/FakeHelper.h"
#include "support/PlistFixture.h"
#include "support/QtPrinters.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace zuvo {
namespace {

using test::ScriptedSource;

// A handler that objects to one file, notes another and records what it is asked to
// post-process.
class RecordingHandler final : public CategoryTransferHandler {
public:
    // The list is shared with the test, so it can read what postImport was given after the engine
    // has taken the handler.
    explicit RecordingHandler(std::shared_ptr<QStringList> imported)
        : m_imported(std::move(imported))
    {
    }
    QString categoryID() const override { return QStringLiteral("userFiles"); }
    // Uses items.first(), so it relies on the category holding at least one item. The first
    // problem has no third field and the test expects it among the category issues; the one set to
    // true is expected among the notes.
    QList<DestinationProblem> preflightDestination(const QList<TransferManifest::FileItem>& items) const override
    {
        return {{items.first().relativePath, "Too large for this Mac"}, {"~/elsewhere", "Unsupported", true}};
    }
    // Records the files first and only then throws, so the test can check both what was passed and
    // that the exception does not fail the transfer.
    void postImport(const QStringList& receivedFiles, const QString&) const override
    {
        *m_imported = receivedFiles;
        throw std::runtime_error("post-processing failed");
    }

private:
    std::shared_ptr<QStringList> m_imported;
};

// Every test starts with no saved transfer state and with the shared helper installed on the
// engine.
class DestinationFinalization : public test::DestinationFixture {
protected:
    DestinationFinalization()
    {
        // Clears resume state from earlier runs, so a run with the same transfer ID is not picked
        // up as a resume.
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        engine->setHelperInstaller(helper);
    }

    // A mapping from an old home elsewhere onto this test's home.
    UserMapping mappingOntoHome(const QString& owner) const
    {
        // Any path under /home/ann-old in the received files is expected to be rewritten to this
        // test's home.
        UserMapping mapping;
        mapping.sourceUsername = "ann";
        mapping.sourceHomeFolder = "/home/ann-old";
        mapping.destinationUsername = owner;
        mapping.destinationHomeFolder = home.path();
        mapping.pathRewriteRules = {{"/home/ann-old", home.path()}};
        return mapping;
    }

    // The program runs as an account of its own, not as root: another account's files are the
    // helper's to write, or stay the program's where no helper answers.
    void runUnprivileged() { engine->setRunningAccount({QStringLiteral("tester"), home.path(), false}); }

    // The mapper and corrector are fixture members, so the pointers given to the engine stay valid
    // for the whole test.
    void useMapping(const UserMapping& mapping)
    {
        mapper.setMapping(mapping);
        engine->setUserMapping(mapping, &mapper, &corrector);
    }

    // The connector is shared with the installer. Tests use it to script the fake helper, read its
    // request log, or make it unreachable.
    std::shared_ptr<test::FakeHelperConnector> connector = std::make_shared<test::FakeHelperConnector>();
    HelperInstaller helper{connector};
    UserAccountMapper mapper;
    // The corrector goes through the same helper, so its ownership requests land in the same log
    // as the engine's.
    PermissionsCorrector corrector{helper};
};

// Of three items, a.txt is written, kept.txt already exists under the skip policy, and c.txt is
// skipped by the source. So one file is completed and one has failed.
TEST_F(DestinationFinalization, TurnsHandlerObjectionsIntoIssuesAndNotesAndPostProcessesTheCompletedFiles)
{
    auto imported = std::make_shared<QStringList>();
    engine->registerHandler(std::make_shared<RecordingHandler>(imported));
    // An existing kept.txt with the skip policy means the incoming "b" must not replace "mine".
    home.write("kept.txt", "mine");
    engine->setConflictPolicy(ConflictPolicy::skip);
    const auto manifest = test::manifestOf(kTransferID, {{"~/a.txt", "a"}, {"~/kept.txt", "b"}, {"~/c.txt", "c"}});
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        bool ok = co_await source.sendFile("~/a.txt", "a");
        // The send is awaited before the && check, so it always happens, even after an earlier
        // failure.
        ok = co_await source.sendFile("~/kept.txt", "b") && ok;
        // A fileSkip from the source is what produces the single file error and the one failed
        // file.
        co_await source.send(ScriptedSource::header(MessageType::fileSkip, "~/c.txt"));
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    // An objection is an issue of the category, a note only a note: neither is a failed file.
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.categoryIssues(),
              (QList<TransferAccount::Entry>{{"~/a.txt", "userFiles", "Too large for this Mac"}}));
    EXPECT_EQ(progress.notes(), (QList<TransferAccount::Entry>{{"~/elsewhere", "userFiles", "Unsupported"}}));
    const auto& errors = progress.fileErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].filePath, "~/c.txt");
    // Only a.txt counts. kept.txt was skipped by the conflict policy without becoming an error,
    // and c.txt is the error.
    EXPECT_EQ(progress.filesCompleted(), 1);
    EXPECT_EQ(progress.ownAccount().filesFailed, 1);
    EXPECT_EQ(home.read("a.txt"), "a") << "objections do not stop a file";
    EXPECT_EQ(*imported, QStringList({home.file("a.txt")})) << "only completed files, where they were placed";
    EXPECT_TRUE(engine->progress().isComplete()) << "a failing post-processing step does not fail the transfer";

    // Mapped into another home, the post-processing is given that home's files.
    restart();
    engine->setHelperInstaller(helper);
    engine->registerHandler(std::make_shared<RecordingHandler>(imported));
    const test::TempDir otherHome;
    UserMapping mapping = mappingOntoHome(HostIdentity::loginName());
    mapping.destinationHomeFolder = otherHome.path();
    mapping.pathRewriteRules = {{"/home/ann-old", otherHome.path()}};
    useMapping(mapping);
    // The second run reuses kTransferID. Its saved state and the earlier recording are cleared so
    // neither carries over.
    imported->clear();
    QDir(ResumeState::transfersDirectory()).removeRecursively();
    const auto single = test::manifestOf(kTransferID, {{"~/a.txt", "a"}});
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(single);
        const bool ok = co_await source.sendFile("~/a.txt", "a");
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_EQ(otherHome.read("a.txt"), "a");
    EXPECT_EQ(*imported, QStringList({otherHome.file("a.txt")}));
}

// Two categories arrive in one manifest. .vimrc is never sent, and the finalization callback
// deletes the plist. Text files named exactly like known tool files get their old home paths
// rewritten, and the helper is then asked to repair SSH permissions and correct ownership.
TEST_F(DestinationFinalization, RewritesOldHomePathsRepairsSSHHandsFilesOverAndCorrectsOwnership)
{
    useMapping(mappingOntoHome(HostIdentity::loginName()));
    const QByteArray plist = test::plistDictionary("<key>recent</key><string>/home/ann-old/Documents/x</string>");
    const QByteArray text = "path=/home/ann-old/projects\n";
    const auto settings = test::manifestOf(kTransferID, {{"~/.config/app/com.example.plist", plist},
                                                         {"~/.config/app/settings.json", text}},
                                           "applicationData");
    const auto tools = test::manifestOf(kTransferID, {{"~/.zshrc", text},
                                                      {"~/.vimrc", text},
                                                      {"~/.ZSHRC", text},
                                                      {"~/Brewfile-migration-2026.txt", text},
                                                      {"~/.ssh/config", "Host *"}},
                                        "engineeringTools");
    TransferManifest manifest = settings;
    // Both lists are set, so the engine expects applicationData and then engineeringTools in that
    // order.
    manifest.categoryIDs = manifest.categoryOrder = {"applicationData", "engineeringTools"};
    for (const auto& item : tools.items())
        manifest.appendItem(item);
    // The total is raised to match the appended tool items.
    manifest.totalSize += tools.totalSize;

    std::vector<std::pair<QString, QStringList>> handedOver;
    // Called once per finished category with its completed items. The test records them and
    // removes the plist to show that verification reports what arrived, not what is left on disk.
    engine->setOnDestinationCategoryFinalized(
        [&](const QString& category, const QList<TransferManifest::FileItem>& items) -> QCoro::Task<> {
            QStringList paths;
            for (const auto& item : items)
                paths.append(item.relativePath);
            handedOver.push_back({category, paths});
            // Staging takes a preferences file away from where it landed.
            QFile::remove(home.file(".config/app/com.example.plist"));
            co_return;
        });

    std::vector<FileVerification> verification;
    const QStringList categories{"applicationData", "engineeringTools"};
    // Rebuilds what the source sent for each path, so the verification hashes can be compared with
    // the sent bytes.
    const auto contentOf = [&](const QString& path) -> QByteArray {
        if (path.endsWith(".plist"))
            return plist;
        return path == "~/.ssh/config" ? QByteArray("Host *") : text;
    };
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        bool ok = true;
        for (const QString& category : categories) {
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, category));
            const QList<TransferManifest::FileItem> items = manifest.itemsForCategory(category);
            for (const auto& item : items) {
                // .vimrc is listed but never sent, so it must not be created or handed over.
                if (item.relativePath == "~/.vimrc")
                    continue;
                const QByteArray content = contentOf(item.relativePath);
                const bool sent = co_await source.sendFile(item.relativePath, content);
                // The file is sent before ok is combined, so every file is sent even if an earlier
                // one failed.
                ok = ok && sent;
            }
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, category));
        }
        // Verification is asked for after both categories finish and before transferComplete, so
        // it covers rewritten and removed files.
        verification = co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });

    // For a home at /tmp/h, the expected text is "path=/tmp/h/projects\n".
    const QByteArray rewritten = "path=" + home.path().toUtf8() + "/projects\n";
    EXPECT_EQ(home.read(".config/app/settings.json"), rewritten);
    EXPECT_FALSE(QFileInfo::exists(home.file(".config/app/com.example.plist")));
    EXPECT_EQ(home.read(".zshrc"), rewritten);
    EXPECT_EQ(home.read("Brewfile-migration-2026.txt"), rewritten);
    EXPECT_EQ(home.read(".ZSHRC"), text) << "names are compared exactly";
    EXPECT_FALSE(QFileInfo::exists(home.file(".vimrc")));
    // What this side rewrote or took away is verified as it arrived.
    std::map<QString, QString> verified;
    for (const FileVerification& file : verification)
        verified[file.filePath] = file.sha256Hash;
    // Six files: the two settings files plus the four tool files that were sent.
    EXPECT_EQ(verified.size(), 6u);
    for (const auto& [path, hash] : verified)
        EXPECT_EQ(hash, Sha256::hex(contentOf(path))) << path.toStdString();

    ASSERT_EQ(handedOver.size(), 2u);
    EXPECT_EQ(handedOver[0].first, "applicationData");
    EXPECT_EQ(handedOver[0].second.size(), 2);
    EXPECT_EQ(handedOver[1].second,
              QStringList({"~/.zshrc", "~/.ZSHRC", "~/Brewfile-migration-2026.txt", "~/.ssh/config"}))
        << "only completed files are handed over";

    const auto& requests = connector->helper->requests;
    // SSH repair comes first, then one ownership correction for the run.
    ASSERT_EQ(connector->helper->operations(), QStringList({"fixSSHPermissions", "correctOwnership"}));
    EXPECT_EQ(requests[0].path, home.path());
    EXPECT_EQ(requests[0].username, HostIdentity::loginName());
    // One path for each of the six received files.
    EXPECT_EQ(requests[1].paths.size(), 6);
    EXPECT_TRUE(requests[1].paths.contains(home.file(".ssh/config")));
    EXPECT_TRUE(engine->progress().isComplete());
}

// An equal-homes mapping and no mapping both leave the text as sent. Only the mapped case still
// asks for SSH repair.
TEST_F(DestinationFinalization, WithEqualHomesOrNoMappingNothingIsRewrittenRepairedOrReowned)
{
    for (const bool withMapping : {true, false}) {
        restart();
        engine->setHelperInstaller(helper);
        // The connector outlives restart(), so its log is cleared for each pass.
        connector->helper->requests.clear();
        if (withMapping) {
            UserMapping equal = mappingOntoHome(HostIdentity::loginName());
            // The rewrite rule for /home/ann-old stays in place, but with equal homes the text is
            // still not rewritten.
            equal.sourceHomeFolder = equal.destinationHomeFolder;
            useMapping(equal);
        }
        const QByteArray text = "path=/home/ann-old/projects\n";
        const auto manifest = test::manifestOf(kTransferID, {{"~/.zshrc", text}, {"~/.ssh/config", "Host *"}},
                                               "engineeringTools");
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            bool ok = co_await source.sendFile("~/.zshrc", text);
            ok = co_await source.sendFile("~/.ssh/config", "Host *") && ok;
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "engineeringTools"));
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
        EXPECT_EQ(home.read(".zshrc"), text);
        // With a mapping the SSH folder is still repaired; nothing else asks the helper.
        EXPECT_EQ(connector->helper->operations(),
                  withMapping ? QStringList({"fixSSHPermissions"}) : QStringList());
        EXPECT_TRUE(engine->progress().isComplete());
    }
}

// Runs as a separate account mapped onto someone-else, so every write goes through the helper. The
// file must arrive in chunks into a hidden temporary file, then have its mode and time set, be
// renamed into place and have its ownership corrected.
TEST_F(DestinationFinalization, WritesEveryChunkForAnotherAccountThroughTheHelper)
{
    runUnprivileged();
    useMapping(mappingOntoHome("someone-else"));
    // The fake helper does as asked, as the real one would for the other account.
    connector->helper->answer = [](const test::FakeHelper::Request& request) -> std::optional<HelperReply> {
        const QByteArray path = QFile::encodeName(request.path);
        if (request.operation == "writeFileData" || request.operation == "writeFileDataAtOffset") {
            QDir().mkpath(QFileInfo(request.path).path());
            QFile file(request.path);
            // The first chunk opens write-only and truncates the file. Later chunks open
            // read-write so earlier bytes survive the seek.
            const auto mode = request.operation == "writeFileData" ? QIODevice::WriteOnly
                                                                    : QIODevice::ReadWrite;
            if (!file.open(mode) || !file.seek(qint64(request.offset)) || file.write(request.data) < 0)
                return HelperReply{false, QStringLiteral("cannot write")};
        } else if (request.operation == "setModificationTime") {
            // The access time is left alone. The modification time comes from the request's offset
            // as seconds plus its nanoseconds.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(request.offset), long(request.nanoseconds)}};
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
        } else if (request.operation == "setFileMode") {
            ::chmod(path.constData(), request.mode);
        } else if (request.operation == "placeFile") {
            ::rename(path.constData(), QFile::encodeName(request.toPath).constData());
        }
        return HelperReply{true, std::nullopt};
    };
    // That is 2 MiB plus 4 bytes, so three chunks: 1 MiB at offset 0, 1 MiB at 1'048'576 and
    // "tail" at 2'097'152.
    const QByteArray content = QByteArray(2 * 1'048'576, 'h') + "tail";
    const QDateTime modified(QDate(2020, 2, 29), QTime(12, 30), Qt::UTC);
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/report.txt", content}});
    manifest.modifyItem(0, [&](auto& item) {
        // 04640 carries the setuid bit, which the helper request must not pass on.
        item.mode = 04640;
        item.sourceModified = modified;
    });
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        const bool ok = co_await source.sendFile("~/Documents/report.txt", content);
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    const QString target = home.file("Documents/report.txt");
    EXPECT_EQ(home.read("Documents/report.txt"), content);
    const auto& requests = connector->helper->requests;
    // The folders the files land in are measured where the helper writes, and made before the
    // file, so that a cancel knows whether the transfer made them; what was placed is looked at
    // once more, for a cancel to know it as it landed.
    ASSERT_EQ(connector->helper->operations(),
              QStringList({"statusOfFiles", "makeFolder", "writeFileData", "writeFileDataAtOffset",
                           "writeFileDataAtOffset", "setFileMode", "setModificationTime", "placeFile", "statusOfFiles",
                           "correctOwnership"}));
    EXPECT_EQ(requests.front().paths, QStringList({home.file("Documents")})) << "the folder the file lands in";
    EXPECT_EQ(requests[1].path, home.file("Documents"));
    EXPECT_EQ(requests[1].username, "someone-else");
    // Skips statusOfFiles and makeFolder. Entries 0 to 5 are the three writes, setFileMode,
    // setModificationTime and placeFile.
    const std::vector<test::FakeHelper::Request> writes(requests.begin() + 2, requests.end());
    const QString temporary = writes[0].path;
    // The temporary file sits next to the target as a hidden name, which placeFile then renames
    // onto report.txt.
    EXPECT_TRUE(temporary.startsWith(home.file("Documents/.report.txt.zuvo-"))) << temporary.toStdString();
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(writes[i].path, temporary) << i;
        // setFileMode, at index 3, is sent without a username. Every other step names the other
        // account.
        EXPECT_EQ(writes[i].username, i == 3 ? QString() : QStringLiteral("someone-else")) << i;
    }
    EXPECT_EQ(writes[0].data.size(), 1'048'576);
    EXPECT_EQ(writes[1].offset, 1'048'576u);
    EXPECT_EQ(writes[2].offset, 2'097'152u);
    EXPECT_EQ(writes[2].data, "tail");
    EXPECT_EQ(writes[3].mode, 0640) << "no setuid bit, through the helper either";
    // The modification time travels in the request's offset field.
    EXPECT_EQ(qint64(writes[4].offset), modified.toSecsSinceEpoch());
    EXPECT_EQ(writes[5].toPath, target);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, modified.toSecsSinceEpoch());

    // A helper that refuses fails that file with its reason; the transfer goes on.
    restart();
    engine->setHelperInstaller(helper);
    runUnprivileged();
    useMapping(mappingOntoHome("someone-else"));
    connector->helper->answer = [](const test::FakeHelper::Request&) -> std::optional<HelperReply> {
        return HelperReply{false, QStringLiteral("Path is not below /home/")};
    };
    std::optional<ReceivedMessage> answer;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // Only the first chunk is sent, and the engine's reply to it is kept.
        answer = co_await source.sendChunk("~/Documents/report.txt", 0, content.left(1'048'576));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return true;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.type, MessageType::error);
    // The refusal reaches the source as a file_refused error carrying the helper's own message.
    EXPECT_EQ(answer->header.errorCode, "file_refused");
    EXPECT_EQ(answer->header.errorMessage, "Path is not below /home/");
    EXPECT_TRUE(engine->progress().isComplete());
    ASSERT_EQ(engine->progress().fileErrors().size(), 1);
    EXPECT_EQ(engine->progress().fileErrors()[0].error, "Path is not below /home/");
}

// With no helper reachable, the file is written by the program itself and its mode is set
// directly.
TEST_F(DestinationFinalization, SetsModesDirectlyWhenNoHelperAnswersForAnotherAccount)
{
    connector->reachable = false;
    runUnprivileged();
    useMapping(mappingOntoHome("someone-else"));
    auto manifest = test::manifestOf(kTransferID, {{"~/bin/run", "x"}});
    // 02750 carries the setgid bit. The test expects 0750 on disk.
    manifest.modifyItem(0, [](auto& item) { item.mode = 02750; });
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        const bool ok = co_await source.sendFile("~/bin/run", "x");
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_EQ(home.read("bin/run"), "x");
    EXPECT_EQ(modeOf(home.file("bin/run")), 0750u);
    EXPECT_TRUE(engine->progress().isComplete());
}

// Settings received into another home are kept there, with the command that applies them; the
// source's user then cancels. The cancel removes the keyfile it placed, and no issue names it or
// gives its command any more, nothing is said to be applied, and no folder of the run is left.
TEST_F(DestinationFinalization, ACancelGivesNoCommandForTheSettingsFileItRemoved)
{
    // Settings land in a separate home, so emptiness after the cancel shows that everything the
    // run made there was removed.
    const test::TempDir otherHome;
    UserMapping mapping = mappingOntoHome(HostIdentity::loginName());
    mapping.destinationHomeFolder = otherHome.path();
    mapping.pathRewriteRules = {{"/home/ann-old", otherHome.path()}};
    useMapping(mapping);
    const QByteArray settings = "[interface]\nclock-format='24h'\n";
    // The keyfile belongs to the systemSettings category, which comes before userFiles.
    const QString keyfile = QStringLiteral("~/.config/_zuvo_settings/desktop.ini");
    TransferManifest manifest = test::manifestOf(kTransferID, {{keyfile, settings}}, "systemSettings");
    const TransferManifest files = test::manifestOf(kTransferID, {{"~/a.txt", "a"}});
    manifest.categoryIDs = manifest.categoryOrder = {"systemSettings", "userFiles"};
    for (const auto& item : files.items())
        manifest.appendItem(item);
    manifest.totalSize += files.totalSize;
    qsizetype issuesBefore = 0;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "systemSettings"));
        bool ok = co_await source.sendFile(keyfile, settings);
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "systemSettings"));
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        // Answered once the settings' category is finished.
        ok = co_await source.sendFile("~/a.txt", "a") && ok;
        // Taken before the cancel, to show that the settings issue existed and the cancel then
        // removed it.
        issuesBefore = engine->progress().categoryIssues().size();
        MessageHeader cancel = ScriptedSource::header(MessageType::error);
        cancel.errorCode = QStringLiteral("cancelled");
        // The cancel carries an empty account.
        cancel.account = TransferAccount();
        co_await source.send(cancel);
        // Waits for the engine's reply, so the cancel has been handled before the checks below.
        co_await source.receive();
        co_return ok;
    });
    EXPECT_EQ(issuesBefore, 1) << "the settings were kept, with the command that applies them";
    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isCancelled());
    EXPECT_TRUE(progress.categoryIssues().isEmpty()) << "the file it named is gone";
    EXPECT_TRUE(progress.notes().isEmpty()) << "nothing was applied";
    EXPECT_TRUE(QDir(otherHome.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << "the keyfile goes, and the folders the run made for it";
}

} // namespace
} // namespace zuvo
