/*
 * Drives the destination side of transfers from a scripted source while the source's account ann
 * is mapped onto a local account whose home is a temporary folder. The fixture shares one helper
 * installer between the engine and the permissions corrector, and mapOnto installs the mapping,
 * the helper and a hook that records finalized categories; tests that restart call it again. The
 * tests check where user folders land, how the old home is rewritten inside files, how two files
 * wanting one place are set side by side, what a resumed run keeps, and, as root, that links in
 * the receiving home are not followed.
 */
#include "Transfer/DestinationFixture.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/HostIdentity.h"
#include "Platform/Json.h"
#include "Platform/PathText.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferEngineTestAccess.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/Sha256.h"

#include "support/FakeHelper.h"
#include "support/PlistFixture.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestAccount.h"

#include <QFileInfo>

#include <map>

#include <unistd.h>

namespace zuvo {
namespace {

using test::ScriptedSource;

// The engine receives into a mapped account's home; the connector, helper, mapper and corrector
// are kept here so tests can read back helper requests, rewrite logs and handed-over categories.
class MappedDestination : public test::DestinationFixture {
protected:
    // Runs before each test body, after the base fixture has made the engine.
    MappedDestination()
    {
        // A resume state left in the transfers directory by an earlier test would be offered to
        // the source and change what is received, so each test starts with none.
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        engine->setHelperInstaller(helper);
    }

    // Maps "ann" of /home/ann onto an account of this machine whose home is `home`, which is
    // not the home the process runs with.
    void mapOnto(const QString& home, const QString& username = HostIdentity::loginName())
    {
        // Only the last of the three flags differs between source and destination; the
        // destination's username defaults to the login name, which the first test expects
        // ownership to go to.
        const UserAccount source{"ann", "Ann", "/home/ann", false, false, false};
        const UserAccount destination{username, "Anne", home, false, false, true};
        const UserMapping mapping = mapper.createMapping(source, destination);
        // The engine gets the mapper, whose rewrite logs the tests compare with the engine's, and
        // the corrector, which asks the helper to give received files to the destination account.
        engine->setUserMapping(mapping, &mapper, &corrector);
        // Set again here because tests call mapOnto after restart, and the constructor gave the
        // helper only to the engine it saw.
        engine->setHelperInstaller(helper);
        // The hook only records the category; with a mapped home, the first test expects it never
        // to be called.
        engine->setOnDestinationCategoryFinalized(
            [this](const QString& category, const QList<TransferManifest::FileItem>&) -> QCoro::Task<> {
                handedOver.append(category);
                co_return;
            });
    }

    // A run of one category: the manifest, `files` sent whole (none when an earlier run sent
    // every file), the category's end, the verification, whose answer is returned, and the
    // transfer's end.
    std::vector<FileVerification> runCategory(const TransferManifest& manifest, const QString& category,
                                              const std::vector<std::pair<QString, QByteArray>>& files = {})
    {
        // Filled by the script's verify step and returned after exchange has run the script.
        std::vector<FileVerification> verification;
        // The script's result is whether each sendFile succeeded.
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, category));
            bool ok = true;
            for (const auto& file : files)
                ok = co_await source.sendFile(file.first, file.second) && ok;
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, category));
            // Verification follows the category's end, so the engine has finished that category,
            // including any rewriting, before it answers.
            verification = co_await source.verify();
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
        return verification;
    }

    // The verification answer's hashes by path.
    static std::map<QString, QString> hashesByPath(const std::vector<FileVerification>& answer)
    {
        std::map<QString, QString> out;
        // A path listed twice keeps its last hash; empty hashes stay in, as the root test expects
        // empty ones for files behind a link.
        for (const FileVerification& file : answer)
            out[file.filePath] = file.sha256Hash;
        return out;
    }

    // Shared with the installer so tests can read the requests the helper received, as
    // connector->helper->requests.
    std::shared_ptr<test::FakeHelperConnector> connector = std::make_shared<test::FakeHelperConnector>();
    HelperInstaller helper{connector};
    UserAccountMapper mapper;
    // Declared after helper so that, with members built in declaration order, helper exists when
    // the corrector is given it.
    PermissionsCorrector corrector{helper};
    // The categories handed to the staged preferences.
    QStringList handedOver;
};

TEST_F(MappedDestination, LandsFilesInTheMappedHomeAndRewritesTheOldHomeInsideThem)
{
    // The destination account is not the one whose home the process runs with, and its home
    // has another name than the source's.
    test::TempDir homes;
    const QString anne = homes.mkdir("anne");
    mapOnto(anne);

    // One string under /home/ann, to be rewritten to anne's home, and one under /home/anne, which
    // begins with the same text yet names another home and must stay.
    const QByteArray plist = test::plistToBinary(test::plistDictionary(
        "<key>recent</key><array><dict><key>path</key><string>/home/ann/Documents/report.txt</string></dict></array>"
        "<key>other</key><string>/home/anne/keep</string>"));
    // Both forms of the old home: /home/ann/bin becomes the new home plus /bin, a bare /home/ann
    // at the line's end becomes the new home, and /home/anne/bin stays as it is.
    const QByteArray shell = "export PATH=/home/ann/bin:/home/anne/bin:$PATH\ncd /home/ann\n";
    const QByteArray editor = "{\"git.defaultCloneDirectory\": \"/home/ann/Projects\"}\n";
    const QString prefs = "~/.config/example/com.example.plist";
    const QString editorSettings = "~/.config/Code/User/settings.json";
    // The preferences and the tools are built as two manifests and merged into one with both
    // categories in order, so all three files arrive in one transfer.
    TransferManifest manifest = test::manifestOf(kTransferID, {{prefs, plist}}, "applicationData");
    const TransferManifest tools =
        test::manifestOf(kTransferID, {{"~/.zshrc", shell}, {editorSettings, editor}}, "engineeringTools");
    manifest.categoryIDs = manifest.categoryOrder = {"applicationData", "engineeringTools"};
    for (const TransferManifest::FileItem& item : tools.items())
        manifest.appendItem(item);
    // The tools' size is added so the total covers the appended items too.
    manifest.totalSize += tools.totalSize;
    // Item 1 is ~/.zshrc, the first tools item after the preferences at 0; its mode 0600 is
    // checked on the landed file.
    manifest.modifyItem(1, [](auto& item) { item.mode = 0600; });

    std::vector<FileVerification> verification;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "applicationData"));
        bool ok = co_await source.sendFile(prefs, plist);
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "applicationData"));
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "engineeringTools"));
        ok = co_await source.sendFile("~/.zshrc", shell) && ok;
        ok = co_await source.sendFile(editorSettings, editor) && ok;
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "engineeringTools"));
        verification = co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    // The files this side rewrote are answered as they arrived, so they match the source's.
    EXPECT_EQ(hashesByPath(verification),
              (std::map<QString, QString>{{prefs, Sha256::hex(plist)},
                                          {"~/.zshrc", Sha256::hex(shell)},
                                          {editorSettings, Sha256::hex(editor)}}));
    EXPECT_TRUE(handedOver.isEmpty()) << "the staged preferences work in the running user's home, not this one";

    EXPECT_TRUE(homeEntries().isEmpty()) << "nothing lands in the running user's own home";
    bool binary = false;
    // The binary plist is read back as its strings: only the /home/ann path became anne's home,
    // the /home/anne one kept its value.
    EXPECT_EQ(test::plistStrings(homes.read("anne/.config/example/com.example.plist"), &binary),
              QStringList({"other=/home/anne/keep", "path=" + anne + "/Documents/report.txt"}));
    EXPECT_TRUE(binary) << "a binary property list stays binary";
    const QByteArray newHome = anne.toUtf8();
    EXPECT_EQ(homes.read("anne/.zshrc"), "export PATH=" + newHome + "/bin:/home/anne/bin:$PATH\ncd " + newHome + "\n");
    EXPECT_EQ(modeOf(homes.file("anne/.zshrc")), 0600u);
    EXPECT_EQ(homes.read("anne/.config/Code/User/settings.json"),
              "{\"git.defaultCloneDirectory\": \"" + newHome + "/Projects\"}\n");

    // Logs come in arrival order; the plist logs the whole string it changed, the text files the
    // home they replaced, and .zshrc changed twice yet logs it once.
    QStringList rewritten;
    for (const PathRewriteLog& log : mapper.rewriteLogs())
        rewritten.append(QFileInfo(log.filePath).fileName() + ":" + log.originalValue);
    EXPECT_EQ(rewritten, QStringList({"com.example.plist:/home/ann/Documents/report.txt", ".zshrc:/home/ann",
                                      "settings.json:/home/ann"}));
    EXPECT_EQ(engine->pathRewrites(), mapper.rewriteLogs()) << "what the logs of both sides record";

    ASSERT_FALSE(connector->helper->requests.empty());
    // The last helper request gives every received file, in arrival order, to the destination's
    // user.
    const auto& ownership = connector->helper->requests.back();
    // Ownership is corrected for the mapped username, here the login name by default.
    EXPECT_EQ(ownership.operation, "correctOwnership");
    EXPECT_EQ(ownership.username, HostIdentity::loginName());
    EXPECT_EQ(ownership.paths, QStringList({homes.file("anne/.config/example/com.example.plist"),
                                            homes.file("anne/.zshrc"),
                                            homes.file("anne/.config/Code/User/settings.json")}))
        << "the received files are given to the destination account";
}

TEST_F(MappedDestination, UserFoldersLandInTheFolderOfTheirKindThatTheDestinationsDesktopNames)
{
    test::TempDir homes;
    const QString anne = homes.mkdir("anne");
    // Anne's desktop names the documents folder Documents and the music folder Audio, and names no
    // pictures folder.
    const QByteArray folders = "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/Audio\"\n";
    homes.write("anne/.config/user-dirs.dirs", folders);
    mapOnto(anne);

    // The source's desktop is German; a folder the user added has no kind.
    const std::vector<std::pair<QString, QByteArray>> files{
        {"~/Dokumente/a.txt", "a"}, {"~/Musik/s.ogg", "s"}, {"~/Bilder/p.png", "p"}, {"~/Projekte/x.txt", "x"}};
    TransferManifest manifest = test::manifestOf(kTransferID, files, "userFiles");
    // Kinds map to the source's German folders; ~/Projekte has no kind and keeps its name.
    manifest.userFolders = {{"documents", "~/Dokumente"}, {"music", "~/Musik"}, {"pictures", "~/Bilder"}};
    runCategory(manifest, "userFiles", files);
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    // Into the folder of the kind as anne's desktop names it, or its usual one; made when missing.
    EXPECT_EQ(homes.read("anne/Documents/a.txt"), "a");
    // Music goes to Audio, the name anne's desktop gives, not the usual Music.
    EXPECT_EQ(homes.read("anne/Audio/s.ogg"), "s");
    // No pictures entry exists, so the usual Pictures is made.
    EXPECT_EQ(homes.read("anne/Pictures/p.png"), "p");
    EXPECT_EQ(homes.read("anne/Projekte/x.txt"), "x") << "a folder without a kind lands where it was";
    for (const char* german : {"anne/Dokumente", "anne/Musik", "anne/Bilder"})
        EXPECT_FALSE(QFileInfo::exists(homes.file(german))) << german;
    // The destination's own folder names are read and left as they were.
    EXPECT_EQ(homes.read("anne/.config/user-dirs.dirs"), folders);
}

// Moving by kind gives the German documents folder's file and a leftover one the same place.
// A source that does not place them apart (an earlier one, or one that names that place for
// both) loses neither: the destination finds the place they would share itself.
TEST_F(MappedDestination, TwoFilesThatWouldShareAPlaceBothArriveOneBesideTheOther)
{
    test::TempDir homes;
    const QString anne = homes.mkdir("anne");
    mapOnto(anne);
    const std::vector<std::pair<QString, QByteArray>> files{{"~/Dokumente/x.txt", "the documents' own"},
                                                            {"~/Documents/x.txt", "the leftover"}};
    TransferManifest manifest = test::manifestOf(kTransferID, files, "userFiles");
    manifest.userFolders = {{"documents", "~/Dokumente"}};
    // Every item is given the one destination, as a source that does not place them apart sends
    // it.
    for (qsizetype i = 0; i < manifest.itemCount(); ++i)
        manifest.modifyItem(i, [](auto& item) { item.destinationPath = QStringLiteral("~/Documents/x.txt"); });
    const std::vector<FileVerification> verification = runCategory(manifest, "userFiles", files);
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    // The file of the documents kind keeps the name; the leftover lands beside it with its source
    // folder's name in brackets.
    EXPECT_EQ(homes.read("anne/Documents/x.txt"), "the documents' own");
    EXPECT_EQ(homes.read("anne/Documents/x (from Documents).txt"), "the leftover");
    // Both are verified by their source paths, each with the hash of its own bytes.
    EXPECT_EQ(hashesByPath(verification),
              (std::map<QString, QString>{{"~/Dokumente/x.txt", Sha256::hex("the documents' own")},
                                          {"~/Documents/x.txt", Sha256::hex("the leftover")}}));
    // One entry: the leftover's path and category, the place both wanted, the name it took, and
    // the Dokumente file that holds the place.
    const QList<SharedPlace> shared{{"~/Documents/x.txt", "userFiles", "~/Documents/x.txt",
                                     "~/Documents/x (from Documents).txt", QStringLiteral("~/Dokumente/x.txt")}};
    EXPECT_EQ(engine->progress().sharedPlaces(), shared);
    const TransferAccount account = engine->progress().account();
    ASSERT_TRUE(account.entries);
    EXPECT_EQ(account.entries->sharedPlaces, shared) << "what the source's log lists too";
    EXPECT_TRUE(account.entries->conflicts.isEmpty()) << "neither met the other";
    // placedPath maps the leftover's source path to where it landed.
    EXPECT_EQ(engine->placedPath("~/Documents/x.txt"), "~/Documents/x (from Documents).txt");
}

// The destination already has a file of its own at the name beside: whatever its policy for
// files it has, that file keeps its bytes, and the leftover takes the next free name, which the
// source is told and both accounts name.
TEST_F(MappedDestination, AFileBesideAnotherNeverTakesANameTheDestinationHolds)
{
    test::TempDir homes;
    const QByteArray own = "the documents' own";
    const QByteArray leftover = "the leftover";
    // Each policy runs with its own home, so one run's files cannot meet another's.
    for (const ConflictPolicy policy : {ConflictPolicy::overwrite, ConflictPolicy::skip, ConflictPolicy::keepNewer}) {
        SCOPED_TRACE(enumToString(policy).toStdString());
        // After restart the mapping and the policy are set again for this run.
        restart();
        const QString anne = homes.mkdir(QStringLiteral("anne-") + enumToString(policy));
        mapOnto(anne);
        engine->setConflictPolicy(policy);
        // The first name beside is already held by a file of anne's before the transfer.
        homes.write(PathText::lastComponent(anne) + "/Documents/x (from Documents).txt", "anne's own");
        TransferManifest manifest = test::manifestOf(kTransferID, {{"~/Dokumente/x.txt", own}, {"~/Documents/x.txt", leftover}});
        manifest.userFolders = {{"documents", "~/Dokumente"}};
        std::optional<QString> told;
        std::vector<FileVerification> verification;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
            bool ok = co_await source.sendFile("~/Dokumente/x.txt", own);
            // Sent as a chunk and completed by hand, so the test can read the file's ack and the
            // name it reports.
            co_await source.sendChunk("~/Documents/x.txt", 0, leftover);
            const ReceivedMessage ack = co_await source.completeFile("~/Documents/x.txt", leftover);
            // The leftover's answer must be a fileAck without fileKept set.
            ok = ok && ack.header.type == MessageType::fileAck && !ack.header.fileKept;
            told = ack.header.placedAs;
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
            verification = co_await source.verify();
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
        ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
        // The first name beside is anne's, so the count 2 is added: x (from Documents).txt is
        // taken, x (from Documents, 2).txt is the next free.
        const QString placedAs = QStringLiteral("~/Documents/x (from Documents, 2).txt");
        EXPECT_EQ(homes.read(PathText::lastComponent(anne) + "/Documents/x (from Documents).txt"), "anne's own");
        EXPECT_EQ(homes.read(PathText::lastComponent(anne) + "/Documents/x (from Documents, 2).txt"), leftover);
        EXPECT_EQ(homes.read(PathText::lastComponent(anne) + "/Documents/x.txt"), own);
        EXPECT_EQ(told, placedAs) << "the source hears where it landed";
        EXPECT_EQ(engine->placedPath("~/Documents/x.txt"), placedAs);
        EXPECT_EQ(hashesByPath(verification).at("~/Documents/x.txt"), Sha256::hex(leftover)) << "verified there";
        const TransferAccount account = engine->progress().account();
        ASSERT_TRUE(account.entries);
        // Exactly one shared place, holding the name it finally took.
        ASSERT_EQ(account.entries->sharedPlaces.size(), 1);
        EXPECT_EQ(account.entries->sharedPlaces.first().placedAs, placedAs);
        EXPECT_TRUE(account.entries->conflicts.isEmpty()) << "nothing of anne's met a file";
        // Not even under skip is a file skipped, since no file of the source met one of anne's.
        EXPECT_EQ(account.filesSkipped, 0);
        // One note, naming where the leftover was placed.
        ASSERT_EQ(account.entries->notes.size(), 1);
        EXPECT_TRUE(account.entries->notes.first().reason.contains(placedAs));
    }
}

// The first run places a leftover file beside the documents' own; by the second the documents'
// file is gone from the source. The leftover stays where it landed, and is verified there.
TEST_F(MappedDestination, AFilePlacedBesideAnotherStaysThereInALaterRunOfTheTransfer)
{
    test::TempDir homes;
    const QString anne = homes.mkdir("anne");
    mapOnto(anne);
    const QByteArray leftover = "the leftover";
    TransferManifest both =
        test::manifestOf(kTransferID, {{"~/Dokumente/x.txt", "the documents' own"}, {"~/Documents/x.txt", leftover}});
    both.userFolders = {{"documents", "~/Dokumente"}};
    // The first run sends the manifest and only the leftover, then loses the connection before the
    // documents' own file.
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(both);
        co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        co_await source->sendFile("~/Documents/x.txt", leftover);
    }()));
    // Dropping the connection mid-category leaves the transfer unfinished, to be resumed.
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    // Checkpoints are flushed so the resume state, with its placement, is on disk before the
    // second run.
    ASSERT_TRUE(test::run(TransferEngineTestAccess::flushCheckpoints(*engine)));
    // The place beside is chosen from the manifest, so the leftover moved aside though the other
    // file never arrived.
    ASSERT_EQ(homes.read("anne/Documents/x (from Documents).txt"), leftover);
    const std::optional<ResumeState> saved = ResumeState::load(kTransferID);
    ASSERT_TRUE(saved);
    // The resume state keeps where the leftover was placed beside.
    EXPECT_EQ(saved->placedBeside,
              (std::map<QString, QString>{{"~/Documents/x.txt", "~/Documents/x (from Documents).txt"}}));

    restart();
    mapOnto(anne);
    // The second manifest no longer lists the documents' file, so nothing but the leftover wants
    // ~/Documents/x.txt.
    TransferManifest alone = test::manifestOf(kTransferID, {{"~/Documents/x.txt", leftover}});
    alone.userFolders = both.userFolders;
    // No files are sent: the leftover already arrived in the first run.
    const std::vector<FileVerification> verification = runCategory(alone, "userFiles");
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    EXPECT_EQ(hashesByPath(verification), (std::map<QString, QString>{{"~/Documents/x.txt", Sha256::hex(leftover)}}));
    EXPECT_EQ(homes.read("anne/Documents/x (from Documents).txt"), leftover);
    // The saved placement wins over the now free name: x.txt stays absent.
    EXPECT_FALSE(QFileInfo::exists(anne + "/Documents/x.txt"));
    EXPECT_EQ(engine->progress().sharedPlaces().size(), 1) << "its log still names it";
}

TEST_F(MappedDestination, FilesRewrittenInEitherRunAreVerifiedAsTheyArrivedAfterAResume)
{
    test::TempDir homes;
    const QString anne = homes.mkdir("anne");
    mapOnto(anne);
    // Settings and shell hold /home/ann and are rewritten when their category finishes; .vimrc
    // holds none and stays as sent.
    const QByteArray settings = "recent=/home/ann/Documents\n";
    const QByteArray shell = "cd /home/ann\n";
    const QByteArray untouched = "no home path here\n";
    TransferManifest manifest =
        test::manifestOf(kTransferID, {{"~/.config/example/settings.conf", settings}}, "applicationData");
    const TransferManifest tools =
        test::manifestOf(kTransferID, {{"~/.zshrc", shell}, {"~/.vimrc", untouched}}, "engineeringTools");
    manifest.categoryIDs = manifest.categoryOrder = {"applicationData", "engineeringTools"};
    for (const auto& item : tools.items())
        manifest.appendItem(item);
    manifest.totalSize += tools.totalSize;

    // The first run finishes the settings, and the shell file arrives; then the connection goes.
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->send(ScriptedSource::header(MessageType::categoryStart, "applicationData"));
        co_await source->sendFile("~/.config/example/settings.conf", settings);
        co_await source->send(ScriptedSource::header(MessageType::categoryComplete, "applicationData"));
        co_await source->send(ScriptedSource::header(MessageType::categoryStart, "engineeringTools"));
        co_await source->sendFile("~/.zshrc", shell);
        co_await source->sendFile("~/.vimrc", untouched);
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    // Its category finished, so the settings already name anne's home.
    ASSERT_TRUE(homes.read("anne/.config/example/settings.conf").contains(anne.toUtf8()));
    ASSERT_EQ(homes.read("anne/.zshrc"), shell) << "its category has not finished yet";
    ASSERT_TRUE(test::run(TransferEngineTestAccess::flushCheckpoints(*engine)));

    // The second run finishes the tools, which rewrites the shell file of the first run.
    restart();
    mapOnto(anne);
    // Sending the whole manifest again with no files finishes engineeringTools, whose end rewrites
    // the .zshrc from the first run.
    const std::vector<FileVerification> verification = runCategory(manifest, "engineeringTools");
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();
    EXPECT_EQ(homes.read("anne/.zshrc"), "cd " + anne.toUtf8() + "\n");
    // Each hash is of the bytes as sent, both for the settings rewritten in the first run and for
    // .zshrc rewritten in this one, so the hashes of arrival outlast the resume.
    EXPECT_EQ(hashesByPath(verification),
              (std::map<QString, QString>{{"~/.config/example/settings.conf", Sha256::hex(settings)},
                                          {"~/.zshrc", Sha256::hex(shell)},
                                          {"~/.vimrc", Sha256::hex(untouched)}}));
}

// Root receiving into another account's home keeps to it: a link the account planted there leads
// neither what root tells the source before the transfer, nor what it takes up or removes of an
// earlier run, nor what it hashes for the verification, to the root-only files it points at.
TEST_F(MappedDestination, AsRootALinkInTheReceivingHomeLeadsNothingToWhatItPointsAt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root receives into another account's home itself";
    test::TempDir homes;
    // The account's own home; root places there itself, as no helper answers.
    const test::TestAccount anneAccount;
    ASSERT_TRUE(anneAccount.isValid());
    const QString anne = anneAccount.home();
    // With the helper unreachable, root writes into the account's home itself, which is the path
    // under test.
    connector->reachable = false;
    // Mode 0700, holding files of mode 0600 written by root.
    const QString secret = homes.mkdir("secret", 0700);
    const QByteArray sent = "as sent\n";
    // Over 2 MiB, 2 * 1048576 + 5 bytes, filled with a repeating run of 23 letters.
    QByteArray large(2 * 1'048'576 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 23);
    // What root alone may read holds the very bytes the source sends: hashing it would match.
    homes.write("secret/key.txt", "root only\n", 0600);
    homes.write("secret/a.txt", sent, 0600);
    homes.write("secret/big.bin", large, 0600);
    // A part file with the very name and bytes the earlier run's resume state claims, so taking it
    // up would look sound.
    homes.write("secret/.part.bin.zuvo-00000000000000aa", large, 0600);
    // symlink fails when the name exists, so plant returns false for a name already taken.
    const auto plant = [&](const QString& name) {
        return ::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(anne + "/" + name).constData()) == 0;
    };
    ASSERT_TRUE(plant("Documents"));
    // Mapped onto the test account's own name, so ownership and placement go to it rather than to
    // the login name.
    mapOnto(anne, anneAccount.name());

    const QDateTime modified(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC);
    TransferManifest manifest = test::manifestOf(
        kTransferID, {{"~/Documents/part.bin", large}, {"~/Projects/a.txt", sent}, {"~/Projects/big.bin", large}});
    manifest.modifyItem(0, [&](auto& item) { item.sourceModified = modified; });
    // An earlier run's state naming the part file under the Documents link as in progress, with
    // its size and source time matching the manifest's first item.
    ResumeState earlier;
    earlier.transferID = kTransferID;
    earlier.createdAt = earlier.updatedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    earlier.inProgressFile = ResumeState::InProgressFile{"~/Documents/part.bin", "userFiles", 0, 1'048'576};
    earlier.inProgressFile->temporaryName = ".part.bin.zuvo-00000000000000aa";
    earlier.inProgressFile->size = quint64(large.size());
    earlier.inProgressFile->sourceModified = modified;
    ASSERT_TRUE(earlier.save());

    std::optional<PreFlightConflictResponse> told;
    std::optional<ResumeState> offered;
    std::vector<FileVerification> verification;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        // Asks about key.txt, which exists behind the Documents link, and none.txt, which exists
        // nowhere.
        const QByteArray question = json::encode(
            PreFlightConflictRequest{{"~/Documents/key.txt", "~/Documents/none.txt"}, "R1"}, json::Format::Compact);
        const auto answer =
            co_await source.exchange(ScriptedSource::header(MessageType::preFlightConflictRequest), question);
        told = json::decode<PreFlightConflictResponse>(*answer.payload);
        const auto ack = co_await source.sendManifest(manifest);
        // The manifest's ack carries the resume state the destination offers to take up.
        offered = json::decode<ResumeState>(*ack.payload);
        bool ok = co_await source.sendFile("~/Projects/a.txt", sent);
        ok = co_await source.sendFile("~/Projects/big.bin", large) && ok;
        // The account swaps the folder the files landed in for a link.
        ok = ::rename(QFile::encodeName(anne + "/Projects").constData(),
                      QFile::encodeName(anne + "/Projects.landed").constData())
                == 0
            && plant("Projects") && ok;
        verification = co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });

    ASSERT_TRUE(told);
    // key.txt exists behind the link, yet is not reported as a conflict.
    EXPECT_TRUE(told->conflicts.isEmpty()) << "a file behind the link is no file of the account's";
    // Both paths lie behind the link, so both are counted as unchecked.
    EXPECT_EQ(told->uncheckedPaths, 2) << "neither there nor missing";
    ASSERT_TRUE(offered);
    EXPECT_FALSE(offered->inProgressFile) << "a part behind a link is not taken up";
    EXPECT_EQ(homes.read("secret/.part.bin.zuvo-00000000000000aa"), large) << "nor cut, nor removed";
    // The file landed in the real Projects folder before it was moved.
    QFile landed(anne + "/Projects.landed/a.txt");
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), sent);
    // Both hashes are empty, though verification would have found matching bytes behind the link.
    EXPECT_EQ(hashesByPath(verification),
              (std::map<QString, QString>{{"~/Projects/a.txt", QString()}, {"~/Projects/big.bin", QString()}}))
        << "nothing behind the link is hashed";
}

} // namespace
} // namespace zuvo
