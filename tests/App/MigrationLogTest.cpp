/*
 * Tests how the migration logger's current record is filled from AppState. Starting a record sets
 * both machines' identities, the connection type, the start time and the in-progress status.
 * Completing it derives each category's result and the overall status from the shared
 * TransferProgress, and it does so only once per record. Posting to a configured endpoint sends a
 * finished record once and never from a demonstration. Tests work on the fixture's state and reset
 * it between table cases. They read the record through current(), which dereferences currentLog()
 * unchecked and so is called only after a record was started.
 */
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/Demonstration.h"
#include "AppStateFixture.h"
#include "support/HttpTestServer.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Status = CategoryProgress::Status;
using Result = MigrationLog::CategoryResult::Status;

class MigrationLogTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    std::unique_ptr<AppState> state = make();

    // The display name comes from the id, for example "keychain" gives "Name of keychain". Bytes
    // and files reappear as the logged result's bytes and files, e.g. 40 and 3 for keychain.
    static CategoryProgress category(const char* id, Status status, quint64 bytes, qint64 files)
    {
        return CategoryProgress{QString::fromUtf8(id), QStringLiteral("Name of ") + QString::fromUtf8(id), 100,
                                bytes, 10, files, status};
    }

    const MigrationLog& current() const { return *state->migrationLogger().currentLog(); }
};

TEST_F(MigrationLogTest, TheRecordNamesThisMachineAndThePeerOnTheirSides)
{
    const QString here = QStringLiteral("laptop");
    const QString serial = QStringLiteral("SERIAL-OF-THIS-MACHINE");
    struct Case {
        std::optional<DeviceRole> role;
        bool peerSelected;
        // The name the destination told in its answers.
        QString told;
        std::optional<ConnectionType> transport;
        const char* connection;
        QString sourceSerial, sourceHost, destinationSerial, destinationHost;
    };
    const QString peer = DemoPeerLink::peers().at(2).hostname;
    // With no role this machine is logged as the destination. The side without this machine's
    // identity shows "—" as serial. Its hostname is the selected peer's, or the told name when no
    // peer is selected, or else "Unknown". No transport is logged as "Network".
    const std::vector<Case> cases{
        {std::nullopt, false, {}, std::nullopt, "Network", "—", "Unknown", serial, here},
        {DeviceRole::destination, true, {}, ConnectionType::ethernet, "Ethernet", "—", peer, serial, here},
        {DeviceRole::source, false, {}, ConnectionType::thunderbolt, "Thunderbolt", serial, here, "—", "Unknown"},
        {DeviceRole::source, true, {}, ConnectionType::wifi, "Wi-Fi", serial, here, "—", peer},
        {DeviceRole::source, false, QStringLiteral("desk"), ConnectionType::ethernet, "Ethernet", serial, here, "—",
         QStringLiteral("desk")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        // Resetting keeps the previous case's role, peer, told name and transport from carrying
        // into the next case.
        state->reset();
        state->setDeviceRole(c.role);
        if (c.peerSelected)
            state->pairing().setSelectedPeer(DemoPeerLink::peers().at(2));
        state->setPeerHostname(c.told);
        state->connectionManager().setActiveTransport(c.transport);
        state->transfer().startMigrationLog();
        EXPECT_EQ(current().sourceSerialNumber, c.sourceSerial);
        EXPECT_EQ(current().sourceHostname, c.sourceHost);
        EXPECT_EQ(current().destinationSerialNumber, c.destinationSerial);
        EXPECT_EQ(current().destinationHostname, c.destinationHost);
        EXPECT_EQ(current().connectionType, QString::fromUtf8(c.connection));
        EXPECT_EQ(current().overallStatus, MigrationLog::Status::inProgress);
        EXPECT_FALSE(current().profileApplied);
        // clock is the fixture's fake clock, so the start time equals its current reading exactly.
        EXPECT_EQ(current().timestampStart, clock.now());
    }

    // A profile passed to make, even an empty one, marks the record as profile-applied and gives
    // it the profile identifier the fixture supplies.
    const auto branded = make(QByteArray());
    branded->transfer().startMigrationLog();
    EXPECT_TRUE(branded->migrationLogger().currentLog()->profileApplied);
    EXPECT_EQ(branded->migrationLogger().currentLog()->profileIdentifier, QStringLiteral("Acme"));
}

TEST_F(MigrationLogTest, CategoriesAreLoggedInTheOrderTheyWereLaidOutWithTheirOutcome)
{
    state->transfer().startMigrationLog();
    TransferProgress::CategoryMap categories;
    for (const CategoryProgress& entry : {category("userFiles", Status::completed, 100, 10),
                                          category("browserData", Status::pending, 0, 0),
                                          category("applicationData", Status::inProgress, 0, 0),
                                          category("keychain", Status::inProgress, 40, 3),
                                          category("engineeringTools", Status::failed, 5, 1)})
        categories[entry.categoryID] = entry;
    state->transfer().sharedTransferProgress()->setCategoryProgress(categories);
    IDEInfo editor;
    editor.product = QStringLiteral("VSCode");
    EngineeringToolsInventory inventory;
    inventory.ides = {editor};
    // An inventory with a VSCode editor makes ideMigration present, with vscodeDetected set.
    state->engToolsDetector().setInventory(inventory);

    state->transfer().completeMigrationLog();
    using R = MigrationLog::CategoryResult;
    // Status maps to result as follows: completed gives success, pending gives skipped, inProgress
    // with no bytes gives skipped, inProgress with bytes gives partial, and failed gives failed.
    // For example, keychain, in progress with 40 bytes and 3 files, is logged as partial.
    EXPECT_EQ(current().categoriesTransferred,
              (QList<R>{{"userFiles", "Name of userFiles", 100, 10, Result::success},
                        {"browserData", "Name of browserData", 0, 0, Result::skipped},
                        {"applicationData", "Name of applicationData", 0, 0, Result::skipped},
                        {"keychain", "Name of keychain", 40, 3, Result::partial},
                        {"engineeringTools", "Name of engineeringTools", 5, 1, Result::failed}}));
    // A category whose status is failed does not by itself fail the whole record.
    EXPECT_EQ(current().overallStatus, MigrationLog::Status::completed);
    ASSERT_TRUE(current().ideMigration);
    EXPECT_TRUE(current().ideMigration->vscodeDetected);
    EXPECT_EQ(current().timestampEnd, clock.now());
}

// What landed decides each category's result: a category with an issue (settings kept for their
// account) is partial, one whose files all failed failed, one with only a note succeeded; the
// issues and notes are in the record with their reasons.
TEST_F(MigrationLogTest, ACategorysResultIsWhatBecameOfItsFiles)
{
    state->transfer().startMigrationLog();
    TransferProgress& progress = *state->transfer().sharedTransferProgress();
    TransferProgress::CategoryMap categories;
    // userFiles is completed but both of its files get errors, so it fails. applicationData has
    // only a note, so it succeeds. systemSettings has an issue, so it is partial. engineeringTools
    // is in progress with its one file failed, so it fails.
    for (const CategoryProgress& entry : {category("userFiles", Status::completed, 0, 0),
                                          category("applicationData", Status::completed, 30, 2),
                                          category("systemSettings", Status::completed, 20, 4),
                                          category("engineeringTools", Status::inProgress, 0, 0)})
        categories[entry.categoryID] = entry;
    progress.setCategoryProgress(categories);
    // Six landed files keep the three file errors from failing the whole record.
    progress.setFilesCompleted(6);
    for (const char* file : {"~/Documents/a", "~/Documents/b"})
        progress.addFileError(FileError::make(QString::fromLatin1(file), QStringLiteral("userFiles"),
                                              QStringLiteral("Permission denied"), clock.now()));
    // Cut short by a full disk, with its one file failed.
    progress.addFileError(FileError::make(QStringLiteral("~/.gitconfig"), QStringLiteral("engineeringTools"),
                                          QStringLiteral("Not enough disk space"), clock.now()));
    const TransferAccount::Entry kept{QStringLiteral("~/.config/_zuvo_settings/desktop.ini"),
                                      QStringLiteral("systemSettings"),
                                      QStringLiteral("Kept, not applied: only carol can apply these settings.")};
    const TransferAccount::Entry note{QStringLiteral("~/.var/app/org.example.Atlas"), QStringLiteral("applicationData"),
                                      QStringLiteral("App not installed on destination")};
    progress.addCategoryIssue(kept);
    progress.addNote(note);

    state->transfer().completeMigrationLog();
    QList<Result> results;
    for (const MigrationLog::CategoryResult& result : current().categoriesTransferred)
        results.append(result.status);
    EXPECT_EQ(results, (QList<Result>{Result::failed, Result::success, Result::partial, Result::failed}));
    // The count is 2 errors in userFiles plus 1 in engineeringTools. The note and the category
    // issue are kept in their own lists.
    EXPECT_EQ(current().filesFailed, 3) << "a note and an issue of a category are no failed files";
    EXPECT_EQ(current().categoryIssues, QList<AccountedEntry>{kept});
    EXPECT_EQ(current().notes, QList<AccountedEntry>{note});
    EXPECT_EQ(current().overallStatus, MigrationLog::Status::completed) << "files of other categories landed";
}

TEST_F(MigrationLogTest, TheFinalStatusIsTheFirstThatApplies)
{
    struct Case {
        bool cancelled;
        bool error;
        bool mismatches;
        // The count the source reported to the destination.
        qint64 reportedMismatches;
        bool fileIssues;
        // Files that landed.
        qint64 completed;
        MigrationLog::Status expected;
    };
    // The precedence is cancelled, then error, then a mismatch (a recorded one or a reported
    // count), then failed files with none landed, then completed. For example, the fourth case
    // sets everything and still ends cancelled, while the last has only a reported count of 2 and
    // fails.
    const std::vector<Case> cases{
        {false, false, false, 0, false, 0, MigrationLog::Status::completed},
        {false, false, false, 0, true, 1, MigrationLog::Status::completed},
        // Files failed and none landed: nothing was migrated.
        {false, false, false, 0, true, 0, MigrationLog::Status::failed},
        {true, true, true, 2, true, 1, MigrationLog::Status::cancelled},
        {true, false, true, 0, false, 1, MigrationLog::Status::cancelled},
        {false, true, false, 0, false, 1, MigrationLog::Status::failed},
        {false, false, true, 0, false, 1, MigrationLog::Status::failed},
        {false, false, false, 2, false, 1, MigrationLog::Status::failed},
    };
    for (const Case& c : cases) {
        state->reset();
        state->transfer().startMigrationLog();
        TransferProgress& progress = *state->transfer().sharedTransferProgress();
        progress.setCancelled(c.cancelled);
        if (c.error)
            progress.setError(QStringLiteral("Disk full"));
        if (c.mismatches)
            progress.addVerificationMismatch(QStringLiteral("~/Documents/a"));
        // The reported count is set independently of the recorded mismatch paths, and either one
        // alone fails the record.
        progress.setMismatchCount(c.reportedMismatches);
        progress.setFilesCompleted(c.completed);
        if (c.fileIssues) {
            progress.addFileError(FileError::make(QStringLiteral("~/Documents/b"), QStringLiteral("userFiles"),
                                                  QStringLiteral("Permission denied"), clock.now()));
        }
        state->transfer().completeMigrationLog();
        EXPECT_EQ(current().overallStatus, c.expected);
    }
}

TEST_F(MigrationLogTest, ARecordIsFinishedOnceHoweverOftenTheCompletionIsShown)
{
    // Completing with no started record creates none.
    state->transfer().completeMigrationLog();
    EXPECT_FALSE(state->migrationLogger().currentLog()) << "nothing to finish";

    state->transfer().startMigrationLog();
    TransferProgress::CategoryMap categories;
    categories[QStringLiteral("userFiles")] = category("userFiles", Status::completed, 100, 10);
    state->transfer().sharedTransferProgress()->setCategoryProgress(categories);
    state->transfer().completeMigrationLog();
    const MigrationLog finished = current();
    // A cancel flagged after the record was finished must not rewrite it when completion runs
    // again.
    state->transfer().sharedTransferProgress()->setCancelled(true);
    state->transfer().completeMigrationLog();
    EXPECT_EQ(current(), finished);
    EXPECT_EQ(current().categoriesTransferred.size(), 1);
    // Repeated completion neither adds a record nor duplicates the category list.
    EXPECT_EQ(state->migrationLogger().allLogs().size(), 1);
}

TEST_F(MigrationLogTest, AFinishedRecordIsPostedOnceAndNeverFromADemonstration)
{
    // The server answers each request with status 200 and keeps every request for inspection.
    test::HttpTestServer server(200);
    // The profile key points the logging endpoint at the local test server.
    const auto posting = make("<key>zuvo.logMigrationsToEndpoint</key><string>" + server.url().toString().toUtf8()
                              + "</string>");
    posting->transfer().startMigrationLog();
    ASSERT_TRUE(test::run(posting->transfer().postMigrationLog()));
    EXPECT_TRUE(server.requests().isEmpty()) << "a record in progress is not posted";

    // The demonstration is built from a state that has the endpoint configured, yet it must send
    // nothing.
    const std::unique_ptr<AppState> demo = Demonstration::make(*posting);
    demo->transfer().startMigrationLog();
    demo->transfer().completeMigrationLog();
    ASSERT_TRUE(test::run(demo->transfer().postMigrationLog()));
    EXPECT_TRUE(server.requests().isEmpty()) << "a demonstration never leaves this machine";

    posting->transfer().completeMigrationLog();
    // A second post of the same finished record sends nothing more, and the one request's body
    // decodes to this record's id.
    ASSERT_TRUE(test::run(posting->transfer().postMigrationLog()));
    ASSERT_TRUE(test::run(posting->transfer().postMigrationLog()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(MigrationLog::decoded(server.requests().first().body).id,
              posting->migrationLogger().currentLog()->id);

    // A new record started after a posted one is finished and posted again, giving a second
    // request.
    posting->transfer().startMigrationLog();
    posting->transfer().completeMigrationLog();
    ASSERT_TRUE(test::run(posting->transfer().postMigrationLog()));
    EXPECT_EQ(server.requests().size(), 2) << "the next record is posted too";

    // Without an endpoint nothing is sent.
    state->transfer().startMigrationLog();
    // The fixture's own state was made without a profile, so it has no endpoint and the count
    // stays at 2.
    state->transfer().completeMigrationLog();
    ASSERT_TRUE(test::run(state->transfer().postMigrationLog()));
    EXPECT_EQ(server.requests().size(), 2);
}

} // namespace
} // namespace zuvo
