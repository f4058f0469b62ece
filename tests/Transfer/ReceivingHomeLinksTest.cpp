// Links and homes another account controls: root receiving into another account's home, and a
// user receiving into their own, make and write nothing where such a link leads; a home its
// account does not own, and a mapping that changes under a running transfer, are refused on
// both sides.
#include "Transfer/DestinationFixture.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/HostIdentity.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Destination/FileReceiver.h"
#include "Transfer/Destination/ReceivingHomeAccess.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/TransferEngineTestAccess.h"
#include "Transfer/TransferLeftovers.h"

#include "support/FakeHelper.h"
#include "support/FileStatus.h"
#include "support/QtPrinters.h"
#include "support/TestAccount.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using test::ScriptedSource;

class ReceivingHomeLinks : public test::DestinationFixture {
protected:
    ReceivingHomeLinks()
    {
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        // No helper answers: this process writes itself.
        connector->reachable = false;
        engine->setHelperInstaller(helper);
    }

    // Maps ann of her old home onto `account`, whose home is `home`.
    void mapOnto(const QString& account, const QString& home)
    {
        UserMapping mapping;
        mapping.sourceUsername = QStringLiteral("ann");
        mapping.sourceHomeFolder = QStringLiteral("/home/ann-old");
        mapping.destinationUsername = account;
        mapping.destinationHomeFolder = home;
        mapping.pathRewriteRules = {{QStringLiteral("/home/ann-old"), home}};
        mapper.setMapping(mapping);
        engine->setUserMapping(mapping, &mapper, &corrector);
    }

    static bool link(const QString& target, const QString& at, uid_t owner)
    {
        const QByteArray name = QFile::encodeName(at);
        return ::symlink(QFile::encodeName(target).constData(), name.constData()) == 0
            && ::lchown(name.constData(), owner, owner) == 0;
    }

    static uid_t ownerOf(const QString& path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
    }

    static QStringList entriesOf(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::shared_ptr<test::FakeHelperConnector> connector = std::make_shared<test::FakeHelperConnector>();
    HelperInstaller helper{connector};
    UserAccountMapper mapper;
    PermissionsCorrector corrector{helper};
};

// Root receives into carol's home, told only once the run began, as a source tells its accounts
// with its questions. After her files landed she swaps their folder for a link to a folder of
// root's. The category's end makes the files' folders again and gives the listed folders their
// modes: none of it goes through the link, and what landed is carol's.
TEST_F(ReceivingHomeLinks, AsRootAFolderSwappedForALinkBeforeTheCategoryEndsLeadsNothingOutside)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root receives into another account's home; useradd needs root";
    test::TestAccount carol;
    ASSERT_TRUE(carol.isValid());
    const QString outside = carol.outside();
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0755), 0);

    const QDateTime modified(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC);
    TransferManifest manifest =
        test::manifestOf(kTransferID, {{"~/Projects/site/a.txt", "a"}, {"~/Projects/b.txt", "b"}});
    manifest.folders = {{"~/Projects", "userFiles", 0700, modified}, {"~/Projects/site", "userFiles", 0750, modified}};
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        mapOnto(carol.name(), carol.home());
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        bool ok = co_await source.sendFile("~/Projects/site/a.txt", "a");
        ok = co_await source.sendFile("~/Projects/b.txt", "b") && ok;
        ok = ::rename(QFile::encodeName(carol.file("Projects")).constData(),
                      QFile::encodeName(carol.file("Projects.landed")).constData())
                == 0
            && link(outside, carol.file("Projects"), carol.uid()) && ok;
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });

    EXPECT_EQ(entriesOf(outside), QStringList()) << "nothing made through the link";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, 0u);
    // What landed before the swap is carol's.
    for (const char* path : {"Projects.landed", "Projects.landed/site", "Projects.landed/site/a.txt",
                                "Projects.landed/b.txt"})
        EXPECT_EQ(ownerOf(carol.file(QString::fromLatin1(path))), carol.uid()) << path;
    EXPECT_TRUE(engine->progress().isComplete());
    QStringList unfinished;
    for (const TransferAccount::Entry& issue : engine->progress().categoryIssues())
        unfinished.append(issue.path);
    unfinished.sort();
    EXPECT_EQ(unfinished, QStringList({"~/Projects", "~/Projects/site"})) << "the folders behind the link are told";
}

// Root receives into carol's home; in the middle of a file she swaps the folder of what landed
// for a link to a folder of root's that holds files of the same names. Neither the cancel's
// clean-up nor discarding the unfinished transfer (with its home as its checkpoint names it, or
// found from the account database) reaches through the link: what is outside stays whole.
TEST_F(ReceivingHomeLinks, AsRootRemovingAfterACancelOrADiscardLeadsNothingOutside)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root receives into another account's home; useradd needs root";
    const QByteArray big(3 * 1'048'576, 'b');
    const TransferManifest manifest =
        test::manifestOf(kTransferID, {{"~/Projects/a.txt", "a"}, {"~/Projects/big.bin", big}});
    test::TestAccount carol;
    ASSERT_TRUE(carol.isValid());
    const QString outside = carol.outside();
    enum class End { cancel, discardNamingTheHome, discardFindingTheHome };
    for (const End end : {End::cancel, End::discardNamingTheHome, End::discardFindingTheHome}) {
        SCOPED_TRACE(int(end));
        restart();
        engine->setHelperInstaller(helper);
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        QFile::remove(carol.file("Projects"));
        QDir(carol.file("Projects.landed")).removeRecursively();
        QDir(outside).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(outside));
        mapOnto(carol.name(), carol.home());
        start();
        ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
            co_await source->sendManifest(manifest);
            co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
            co_await source->sendFile("~/Projects/a.txt", "a");
            co_await source->sendChunk("~/Projects/big.bin", 0, big.left(1'048'576));
        }()));
        // Root's own files outside, named as what landed, and carol's link to them.
        QStringList landed = entriesOf(carol.file("Projects"));
        ASSERT_EQ(landed.size(), 2) << "the file placed and the temporary file";
        for (const QString& name : std::as_const(landed))
            ASSERT_TRUE(QFile(outside + "/" + name).open(QIODevice::WriteOnly));
        ASSERT_EQ(::rename(QFile::encodeName(carol.file("Projects")).constData(),
                           QFile::encodeName(carol.file("Projects.landed")).constData()),
                  0);
        ASSERT_TRUE(link(outside, carol.file("Projects"), carol.uid()));

        if (end == End::cancel) {
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                MessageHeader cancel = ScriptedSource::header(MessageType::error);
                cancel.errorCode = QStringLiteral("cancelled");
                co_await source->send(cancel);
            }()));
            ASSERT_TRUE(finish());
            QStringList named;
            for (const TransferAccount::Entry& issue : engine->progress().categoryIssues())
                named.append(issue.path);
            EXPECT_EQ(named, QStringList{"~/Projects/a.txt"}) << "what could not be reached is named";
        } else {
            sourceConnection->disconnect();
            ASSERT_TRUE(finish());
            ASSERT_TRUE(test::run(TransferEngineTestAccess::flushCheckpoints(*engine)));
            ASSERT_TRUE(test::run(TransferLeftovers::discard(
                kTransferID, helper, end == End::discardNamingTheHome ? std::optional(carol.home()) : std::nullopt)));
        }
        EXPECT_EQ(entriesOf(outside), landed) << "nothing outside is removed";
        EXPECT_FALSE(QFile::exists(checkpointPath()));
    }
}

// Root receives into ann's home, as a profile's principal named her, until the connection is
// cut in the middle of a file. The principal is changed to carol before the transfer resumes: the
// resumed run receives into carol's home, and the part of the file the cut run left in ann's
// goes, reached as it was written; what landed in ann's home whole stays hers.
TEST_F(ReceivingHomeLinks, AsRootAResumeIntoAnotherAccountRemovesWhatTheCutRunLeftHalfDone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root receives into another account's home; useradd needs root";
    test::TestAccount ann;
    test::TestAccount carol;
    ASSERT_TRUE(ann.isValid() && carol.isValid());
    const QByteArray big(3 * 1'048'576, 'b');
    const TransferManifest manifest =
        test::manifestOf(kTransferID, {{"~/Projects/a.txt", "a"}, {"~/Projects/big.bin", big}});

    mapOnto(ann.name(), ann.home());
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        co_await source->sendFile("~/Projects/a.txt", "a");
        co_await source->sendChunk("~/Projects/big.bin", 0, big.left(1'048'576));
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    ASSERT_TRUE(test::run(TransferEngineTestAccess::flushCheckpoints(*engine)));
    ASSERT_EQ(entriesOf(ann.file("Projects")).size(), 2) << "the file placed and the part of the other";

    restart();
    engine->setHelperInstaller(helper);
    mapOnto(carol.name(), carol.home());
    exchange([&](ScriptedSource& resumed) -> QCoro::Task<bool> {
        co_await resumed.sendManifest(manifest);
        co_await resumed.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        bool ok = co_await resumed.sendFile("~/Projects/a.txt", "a");
        ok = co_await resumed.sendFile("~/Projects/big.bin", big) && ok;
        co_await resumed.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await resumed.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });

    EXPECT_EQ(entriesOf(ann.file("Projects")), QStringList{"a.txt"});
    EXPECT_EQ(entriesOf(carol.file("Projects")), QStringList({"a.txt", "big.bin"}));
    EXPECT_EQ(entriesOf(ResumeState::transfersDirectory()), QStringList()) << "nor its checkpoint or journal";
}

// Ann receives into her own home as herself. She keeps her documents on another disk through a
// link of her own, which her files follow; bob planted a link in a folder she shares, to a
// folder of his that anyone may write to, which her file does not follow, and through which the
// removal of what an earlier run left of that file does not reach bob's file of that name.
TEST_F(ReceivingHomeLinks, InAUsersOwnRunOnlyThatUsersLinksAreFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the accounts are made with useradd, which needs root";
    test::TestAccount ann;
    test::TestAccount bob;
    ASSERT_TRUE(ann.isValid());
    ASSERT_TRUE(bob.isValid());
    const passwd* running = ::getpwnam(QFile::encodeName(ann.name()).constData());
    ASSERT_NE(running, nullptr);
    const passwd annEntry = *running;
    const auto giveTo = [](const QString& path, const test::TestAccount& account, mode_t mode) {
        const QByteArray name = QFile::encodeName(path);
        return QDir().mkpath(path) && ::chown(name.constData(), account.uid(), account.gid()) == 0
            && ::chmod(name.constData(), mode) == 0;
    };
    const QString inbox = bob.file("inbox");
    const QString disk = ann.outside();
    ASSERT_TRUE(giveTo(bob.home(), bob, 0755));
    ASSERT_TRUE(giveTo(inbox, bob, 0777));
    ASSERT_TRUE(giveTo(ann.file("shared"), ann, 01777));
    ASSERT_TRUE(giveTo(disk, ann, 0700));
    ASSERT_TRUE(link(inbox, ann.file("shared/drop"), bob.uid()));
    ASSERT_TRUE(link(disk, ann.file("Documents"), ann.uid()));
    mapOnto(ann.name(), ann.home());
    engine->setRunningAccount({ann.name(), ann.home(), false});
    ASSERT_TRUE(emptyStateFolderOf(annEntry));

    const TransferManifest manifest = test::manifestOf(
        kTransferID, {{"~/shared/drop/notes.txt", "ann's notes"}, {"~/Documents/report.txt", "ann's report"}});
    // An earlier run's checkpoint names a temporary file of the notes, short of what it vouches
    // for, where bob's link leads to a file of his.
    const QString earlierName = QStringLiteral(".notes.txt.zuvo-") + TemporaryJournal::tagOf(kTransferID) + "0000abcd";
    test::writeFileAt(inbox + "/" + earlierName, "bob", 0666);
    ASSERT_EQ(::chown(QFile::encodeName(inbox + "/" + earlierName).constData(), bob.uid(), bob.gid()), 0);
    ResumeState earlier;
    earlier.transferID = kTransferID;
    earlier.sourceHostname = manifest.sourceHostname;
    earlier.receivingHome = ann.home();
    earlier.createdAt = earlier.updatedAt = manifest.createdAt;
    earlier.inProgressFile = ResumeState::InProgressFile{"~/shared/drop/notes.txt", "userFiles", 0, 11, earlierName,
                                                         manifest.item(0).size, std::nullopt};
    bool dropped = true;
    bool kept = false;
    {
        const test::Unprivileged as(annEntry);
        ASSERT_TRUE(as.dropped());
        ASSERT_TRUE(earlier.save());
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
            dropped = co_await source.sendFile("~/shared/drop/notes.txt", "ann's notes");
            kept = co_await source.sendFile("~/Documents/report.txt", "ann's report");
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
    }

    EXPECT_FALSE(dropped);
    EXPECT_EQ(entriesOf(inbox), QStringList{earlierName}) << "nothing of ann's in bob's folder";
    EXPECT_EQ(test::contentOf(inbox + "/" + earlierName), "bob") << "and bob's file stays";
    EXPECT_TRUE(kept);
    QFile report(disk + "/report.txt");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << "ann's own link leads her file";
    EXPECT_EQ(report.readAll(), "ann's report");
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.filesCompleted(), 1);
    ASSERT_EQ(progress.fileErrors().size(), 1);
    EXPECT_EQ(progress.fileErrors()[0].filePath, "~/shared/drop/notes.txt");
}

// Under "Skip existing files", a file whose folder is a link that placing does not follow is not
// kept: what lies behind the link is not at its place. It fails, saying why, and the file behind
// the link keeps its bytes. Root follows no link in carol's home, not even her own; ann follows
// her own but not the one bob planted.
TEST_F(ReceivingHomeLinks, AFileBehindALinkThatIsNotFollowedFailsAndIsNotKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the accounts are made with useradd, which needs root";
    for (const bool asRoot : {true, false}) {
        SCOPED_TRACE(asRoot ? "root receiving for carol" : "ann receiving for herself");
        restart();
        engine->setHelperInstaller(helper);
        engine->setConflictPolicy(ConflictPolicy::skip);
        test::TestAccount owner;
        test::TestAccount other;
        ASSERT_TRUE(owner.isValid() && other.isValid());
        const passwd* found = ::getpwnam(QFile::encodeName(owner.name()).constData());
        ASSERT_NE(found, nullptr);
        const passwd ownerEntry = *found;
        // Behind the link: a folder of the link's owner that anyone may write to, holding a file of
        // the same name.
        const test::TestAccount& linkOwner = asRoot ? owner : other;
        const QString behind = asRoot ? owner.outside() : other.file("inbox");
        ASSERT_TRUE(QDir().mkpath(behind));
        ASSERT_EQ(::chown(QFile::encodeName(behind).constData(), linkOwner.uid(), linkOwner.gid()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(behind).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(other.home()).constData(), 0755), 0);
        QFile theirs(behind + "/notes.txt");
        ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
        theirs.write("theirs");
        theirs.close();
        ASSERT_TRUE(link(behind, owner.file("Notes"), linkOwner.uid()));
        mapOnto(owner.name(), owner.home());
        if (!asRoot) {
            engine->setRunningAccount({owner.name(), owner.home(), false});
            ASSERT_TRUE(emptyStateFolderOf(ownerEntry));
        }

        const TransferManifest manifest = test::manifestOf(kTransferID, {{"~/Notes/notes.txt", "ann's notes"}});
        bool acknowledged = true;
        {
            std::optional<test::Unprivileged> as;
            if (!asRoot) {
                as.emplace(ownerEntry);
                ASSERT_TRUE(as->dropped());
            }
            exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
                co_await source.sendManifest(manifest);
                co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
                acknowledged = co_await source.sendFile("~/Notes/notes.txt", "ann's notes");
                co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
                co_await source.send(ScriptedSource::header(MessageType::transferComplete));
                co_return true;
            });
        }
        EXPECT_FALSE(acknowledged);
        QFile kept(behind + "/notes.txt");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "theirs");
        const TransferProgress& progress = engine->progress();
        EXPECT_TRUE(progress.conflictsResolved().isEmpty()) << "nothing was kept";
        ASSERT_EQ(progress.fileErrors().size(), 1);
        EXPECT_EQ(progress.fileErrors()[0].filePath, "~/Notes/notes.txt");
        EXPECT_EQ(progress.ownAccount().filesSkipped, 0);
    }
}

// Root receiving for carol into a home that root owns: both the account screen's verdict and the
// transfer itself refuse it, saying why, and nothing is written there.
TEST_F(ReceivingHomeLinks, AsRootAHomeItsAccountDoesNotOwnIsRefusedWithWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root receives into another account's home; useradd needs root";
    test::TestAccount carol;
    ASSERT_TRUE(carol.isValid());
    const QString rootOwned = carol.outside();
    ASSERT_TRUE(QDir().mkpath(rootOwned));
    const QString why = QStringLiteral("%1's home folder %2 does not belong to %1, so zuvo receives nothing there. "
                                       "Choose another account, or make the folder %1's.")
                            .arg(carol.name(), rootOwned);
    const ReceivingHomeAccess::RunningAccount root{HostIdentity::loginName(), home.path(), true};
    const HomeAccess refused =
        test::run(ReceivingHomeAccess::judge(root, carol.name(), rootOwned, helper)).value();
    EXPECT_FALSE(refused.writable);
    EXPECT_EQ(refused.refusalHere(), why);
    EXPECT_TRUE(test::run(ReceivingHomeAccess::judge(root, carol.name(), carol.home(), helper))->writable);
    // Run with that home for its home, root serves it: it is no home of root's own.
    const ReceivingHomeAccess::RunningAccount serving{HostIdentity::loginName(), rootOwned, true,
                                                      &ReceivingHomeAccess::ownsHome, home.path()};
    EXPECT_EQ(test::run(ReceivingHomeAccess::judge(serving, carol.name(), rootOwned, helper)), refused);
    EXPECT_TRUE(test::run(ReceivingHomeAccess::judge(serving, carol.name(), carol.home(), helper))->writable);

    mapOnto(carol.name(), rootOwned);
    const TransferManifest manifest = test::manifestOf(kTransferID, {{"~/a.txt", "a"}});
    std::optional<ReceivedMessage> answer;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        answer = co_await source.sendManifest(manifest);
        co_return true;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.type, MessageType::error);
    EXPECT_EQ(answer->header.errorCode, "transfer_refused");
    EXPECT_EQ(answer->header.errorMessage, why);
    EXPECT_EQ(engine->progress().error(), why);
    EXPECT_EQ(entriesOf(rootOwned), QStringList());
}

// Root receives into carol's home, where a file of root's that anyone may read holds the bytes
// the source sends already: it is that file, and nothing new lands, but carol may not give it the
// source's mode. That is not passed over: the file is named, with why, in what both sides tell.
TEST_F(ReceivingHomeLinks, AsRootAStampThatCannotBeGivenToAFileFoundInPlaceIsTold)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root receives into another account's home; useradd needs root";
    test::TestAccount carol;
    ASSERT_TRUE(carol.isValid());
    const QString documents = carol.file(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(documents));
    ASSERT_EQ(::chown(QFile::encodeName(documents).constData(), carol.uid(), carol.gid()), 0);
    QFile roots(documents + QStringLiteral("/x.txt"));
    ASSERT_TRUE(roots.open(QIODevice::WriteOnly));
    roots.write("the same bytes");
    roots.close();
    ASSERT_EQ(::chmod(QFile::encodeName(roots.fileName()).constData(), 0604), 0);

    engine->setConflictPolicy(ConflictPolicy::overwrite);
    const TransferManifest manifest = test::manifestOf(kTransferID, {{"~/Documents/x.txt", "the same bytes"}});
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        mapOnto(carol.name(), carol.home());
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        const bool ok = co_await source.sendFile("~/Documents/x.txt", "the same bytes");
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_TRUE(engine->progress().isComplete());
    struct stat found {};
    ASSERT_EQ(::stat(QFile::encodeName(roots.fileName()).constData(), &found), 0);
    EXPECT_EQ(found.st_mode & 07777, 0604u) << "what carol may not change stays";
    const QList<TransferAccount::Entry> issues = engine->progress().categoryIssues();
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues.front().path, "~/Documents/x.txt");
    const QString refused = QStringLiteral("Cannot set the mode of the file: Operation not permitted");
    EXPECT_EQ(issues.front().reason, FileReceiver::unstampedReason(refused));
    EXPECT_EQ(engine->progress().ownAccount().entries->categoryIssues, issues) << "as both sides tell it";
}

// The files are placed for the account of the manifest's mapping: one that changes afterwards
// ends the transfer on both sides, and a later run into the new home takes nothing of this one's
// record for its own.
TEST_F(ReceivingHomeLinks, AMappingThatChangesAfterTheManifestIsRefused)
{
    const test::TempDir first;
    const test::TempDir second;
    mapOnto(HostIdentity::loginName(), first.path());
    const TransferManifest manifest = test::manifestOf(kTransferID, {{"~/a.txt", "a"}, {"~/b.txt", "b"}});
    std::optional<ReceivedMessage> answer;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        const bool ok = co_await source.sendFile("~/a.txt", "a");
        mapOnto(HostIdentity::loginName(), second.path());
        answer = co_await source.sendChunk("~/b.txt", 0, "b");
        co_return ok;
    });
    const QString why = QStringLiteral("The account that receives the migration changed after the transfer began, "
                                       "so nothing more is received. Start the transfer again to receive into the "
                                       "account now chosen.");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.type, MessageType::error);
    EXPECT_EQ(answer->header.errorCode, "transfer_refused");
    EXPECT_EQ(answer->header.errorMessage, why);
    EXPECT_EQ(engine->progress().error(), why);
    EXPECT_EQ(first.read("a.txt"), "a");
    EXPECT_EQ(entriesOf(second.path()), QStringList());
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(checkpointPath()); }))
        << "the record of what reached the first home stays";

    restart();
    engine->setHelperInstaller(helper);
    mapOnto(HostIdentity::loginName(), second.path());
    std::optional<ReceivedMessage> ack;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        ack = co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return true;
    });
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.type, MessageType::manifestAck);
    EXPECT_FALSE(ack->payload) << "the first home's record is not offered for the second";
}

} // namespace
} // namespace zuvo
