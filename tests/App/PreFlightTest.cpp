/*
 * Tests the source's pre-flight review: the local scan that builds a report from the selected
 * categories, and the exchange in which the source asks its paired destination about conflicts,
 * free space and enrolment. Each test writes files under the source and destination homes, scans
 * on the source, and then either lets a live destination answer or plays the destination itself
 * through question() and answer() over the transfer session. The merge and check coroutines are
 * started without being awaited, so the test can act while the source waits, and a flag tells when
 * they finished. Timeouts and polls move only when the test advances the source's clock by hand.
 */
#include "App/Demo/DemoPeerLink.h"
#include "App/SelectionController.h"
#include "PairedMachines.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/RunTask.h"
#include "support/ScopedEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Check = ReviewController::DestinationConflictCheck;

// Started without co_await, this coroutine runs until it first suspends, which is while it waits
// for the destination's answer. Control then returns to the test, which can read the question and
// answer it; done turns true only after the merge has finished.
QCoro::Task<> mergeAndMark(AppState& state, bool& done)
{
    co_await state.review().mergeDestinationConflictsIntoReport();
    done = true;
}

// Like mergeAndMark, but drives the full readiness checks, so a test can see that they stay
// suspended until the destination's figures arrive.
QCoro::Task<> checkAndMark(AppState& state, bool& done)
{
    co_await state.review().runPreflightChecks();
    done = true;
}

class PreFlightTest : public ::testing::Test, protected test::PairedMachines {
protected:
    // The manifest, and so the report, lists the home of the user running the application.
    test::ScopedEnv sourceHome{"HOME", QFile::encodeName(homeOf(QStringLiteral("source")))};

    // The source's user files: two documents and a desktop file.
    void selectUserFiles()
    {
        dir.write(QStringLiteral("source/home/Documents/a.txt"), "aaaa");
        dir.write(QStringLiteral("source/home/Documents/b.txt"), "bb");
        dir.write(QStringLiteral("source/home/Desktop/c.txt"), "c");
        selectOnlyUserFiles(*source);
    }

    // An ASSERT inside a void helper only returns from the helper, so a test calling scan() keeps
    // running after a failed scan.
    void scan() { ASSERT_TRUE(test::run(source->review().runPreFlightScan())); }

    // A German desktop's Dokumente and a Documents folder left from before, each holding x.txt,
    // as the source's user files; ann's documents land in bob's Documents.
    void scanGermanDocumentsBesideALeftover()
    {
        // The home folder is that of the user running the application, which sourceHome points
        // HOME at.
        const QString home = homeOf(QStringLiteral("source"));
        // Points the documents directory at Dokumente, so the plain Documents folder becomes a
        // leftover that is also selected.
        dir.write(QStringLiteral("source/home/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        dir.write(QStringLiteral("source/home/Dokumente/x.txt"), "the documents' own");
        dir.write(QStringLiteral("source/home/Documents/x.txt"), "the leftover");
        selectOnlyUserFiles(*source);
        // The sizes match the written contents: "the leftover" is 12 bytes and "the documents'
        // own" is 18.
        source->homeFolderScanner().setFolders(
            {{QStringLiteral("Documents"), QStringLiteral("~/Documents"), home + "/Documents", 12, false, true},
             {QStringLiteral("Dokumente"), QStringLiteral("~/Dokumente"), home + "/Dokumente", 18, true, true}});
        const UserAccount ann{"ann", "Ann", home, false, false, true, {{"documents", "~/Dokumente"}}};
        const UserAccount bob{"bob", "Bob", "/home/bob", false, false, false, {{"documents", "~/Documents"}}};
        // The source account's documents are ~/Dokumente and the receiving account's are
        // ~/Documents, so both x.txt files aim at ~/Documents/x.txt.
        source->userMapper().setMapping(UserAccountMapper::mappingOf(ann, bob));
        scan();
    }

    // The destination reads the source's question.
    std::optional<PreFlightConflictRequest> question()
    {
        // Reads the next frame the source sent to the destination; a test calls this only after
        // starting a merge or check, or the read waits for a frame that never comes.
        const auto message = test::run(destination->connectionManager().transferSession()->receiveMessage());
        // A missing frame, a frame of another type, or one without a payload all give nullopt,
        // which the callers turn into a failed ASSERT.
        if (!message || message->header.type != MessageType::preFlightConflictRequest || !message->payload)
            return std::nullopt;
        return json::decode<PreFlightConflictRequest>(*message->payload);
    }

    void answer(const PreFlightConflictRequest& request, const QList<ConflictSummary>& conflicts,
                std::optional<VolumeCapacity> capacity = std::nullopt,
                std::optional<QStringList> placedBeside = std::nullopt)
    {
        PreFlightConflictResponse response;
        // The source matches an answer to its question by this ID, so a stale ID lets a test show
        // that an answer to an older question is dropped.
        response.requestID = request.requestID;
        response.conflicts = conflicts;
        response.placedBeside = std::move(placedBeside);
        // The space figures are filled in only when the caller passes them, which gives an answer
        // that "carried no figures".
        if (capacity) {
            response.freeBytes = capacity->freeBytes;
            response.totalBytes = capacity->totalBytes;
        }
        const QByteArray payload = json::encode(response, json::Format::Compact);
        MessageHeader header;
        header.type = MessageType::preFlightConflictResponse;
        header.payloadSize = std::uint32_t(payload.size());
        ASSERT_TRUE(test::run(destination->connectionManager().transferSession()->send(header, payload)));
    }

    // Fixed sizes and times let a test compare whole summaries; the source is expected to replace
    // the source-side fields with values from its own file and to keep the destination side as
    // answered.
    static ConflictSummary conflict(const QString& path)
    {
        ConflictSummary summary;
        summary.path = path;
        summary.sourceSize = 4;
        summary.destSize = 9;
        summary.sourceModified = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        summary.destModified = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);
        return summary;
    }
};

TEST_F(PreFlightTest, OnlyTheSourceScans)
{
    // Runs once with the destination role set and once with no role at all; in neither case may
    // the scan build a report or emit the running signal.
    for (const std::optional<DeviceRole> role : {std::optional(DeviceRole::destination), std::optional<DeviceRole>()}) {
        destination->setDeviceRole(role);
        QSignalSpy running(&destination->review(), &ReviewController::preFlightScanRunningChanged);
        ASSERT_TRUE(test::run(destination->review().runPreFlightScan()));
        EXPECT_FALSE(destination->review().preFlightReport());
        EXPECT_EQ(running.count(), 0);
    }
}

// What to Move measures each category as the review counts it: the same files, hidden ones and
// all, nothing of what never moves or of an empty folder.
TEST_F(PreFlightTest, WhatToMoveShowsEachCategoryAsTheReviewCountsIt)
{
    // User files total 4 ("aaaa") + 6 (hidden ".notes") + 3000 = 3010 bytes, and application data
    // is the 11-byte settings.conf. The 5000-byte trash file and the empty folder must add
    // nothing.
    dir.write(QStringLiteral("source/home/Documents/a.txt"), "aaaa");
    dir.write(QStringLiteral("source/home/Documents/.notes"), "hidden");
    dir.write(QStringLiteral("source/home/Music/song.ogg"), QByteArray(3000, 's'));
    dir.write(QStringLiteral("source/home/.config/editor/settings.conf"), "theme=dark\n");
    dir.mkdir(QStringLiteral("source/home/.config/empty"));
    dir.write(QStringLiteral("source/home/.local/share/Trash/files/old.bin"), QByteArray(5000, 't'));
    source->setDeviceRole(DeviceRole::source);
    DataCategoryManager& categories = source->categoryManager();
    categories.loadCategories(source->profileManager());
    QList<DataCategory> list = categories.categories();
    // Only the user files and application data categories are selected, so the report has exactly
    // two categories.
    for (DataCategory& category : list)
        category.isSelected =
            category.id == QLatin1String("userFiles") || category.id == QLatin1String("applicationData");
    categories.setCategories(list);
    ASSERT_TRUE(test::run(categories.calculateSizes()));
    ASSERT_TRUE(test::run(source->homeFolderScanner().scan()));
    // Copies the home folder scanner's total into the shown user files category before the review
    // scans, so both figures describe the same files.
    source->selection().syncUserFilesSize();
    scan();

    const PreFlightReport& report = *source->review().preFlightReport();
    ASSERT_EQ(report.categories.size(), 2);
    for (const CategorySummary& reviewed : report.categories) {
        SCOPED_TRACE(reviewed.category.toStdString());
        for (const DataCategory& shown : source->selection().categories()) {
            if (shown.id == reviewed.category) {
                // Each category the review counted must show the same size on the What to Move
                // step.
                EXPECT_EQ(shown.estimatedSize, quint64(reviewed.totalBytes));
            }
        }
    }
    EXPECT_EQ(report.categories.at(0).totalBytes, 4 + 6 + 3000);
    EXPECT_EQ(report.categories.at(1).totalBytes, 11);
}

TEST_F(PreFlightTest, TheScanReportsTheSelectionAndReusesItsScanner)
{
    selectUserFiles();
    source->setDeviceRole(DeviceRole::source);
    source->connectionManager().setActiveTransport(ConnectionType::ethernet);
    source->connectionManager().setDiscoveredPeers({DemoPeerLink::peers().first()});
    StagedPrefBundle bundle;
    bundle.id = QStringLiteral("com.example.Tool");
    bundle.displayName = QStringLiteral("Tool");
    // The bundle's two entries of 10 and 5 bytes are expected in the report as a count of 2 and a
    // total of 15.
    bundle.entries = {StagedPrefEntry{}, StagedPrefEntry{}};
    bundle.entries[0].size = 10;
    bundle.entries[1].size = 5;
    source->stagedPrefService().setStaged({bundle});

    QSignalSpy running(&source->review(), &ReviewController::preFlightScanRunningChanged);
    scan();
    // The running flag changes twice, once on at the start and once off at the end.
    EXPECT_EQ(running.count(), 2);
    EXPECT_FALSE(source->review().preFlightScanRunning());
    ASSERT_TRUE(source->review().preFlightReport());
    const PreFlightReport& report = *source->review().preFlightReport();
    EXPECT_EQ(report.totalFiles, 3);
    EXPECT_EQ(report.connectionType, ConnectionType::ethernet);
    EXPECT_TRUE(report.thunderboltAvailable) << "a Thunderbolt peer was listed";
    EXPECT_EQ(report.stagedPrefs, (QList<StagedPrefSummary>{{"Tool", "com.example.Tool", 2, 15}}));
    EXPECT_TRUE(report.conflicts.isEmpty());

    // The scanner made for the first scan serves the next, with what it was made with, and
    // reports the same plan: a file that appeared since does not move unreviewed.
    source->connectionManager().setActiveTransport(ConnectionType::wifi);
    dir.write(QStringLiteral("source/home/Documents/d.txt"), "d");
    scan();
    EXPECT_EQ(source->review().preFlightReport()->totalFiles, 3);
    EXPECT_EQ(source->review().preFlightReport()->connectionType, ConnectionType::ethernet);
}

// A German desktop's documents and a plain Documents folder left from before: the review names
// the file that would share the documents' place on an English desktop, and the destination is
// asked about the place it lands at instead.
TEST_F(PreFlightTest, TheReviewNamesTheFilesThatWouldShareAPlace)
{
    source->setDeviceRole(DeviceRole::source);
    scanGermanDocumentsBesideALeftover();

    ASSERT_TRUE(source->review().preFlightReport());
    EXPECT_EQ(source->review().preFlightReport()->sharedPlaces,
              (QList<SharedPlace>{{"~/Documents/x.txt", "userFiles", "~/Documents/x.txt",
                                   "~/Documents/x (from Documents).txt", QStringLiteral("~/Dokumente/x.txt")}}));
    // The destination is asked about both landing names, never about the source-side ~/Dokumente
    // path.
    QStringList asked = source->review().intendedWrites().paths();
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"~/Documents/x (from Documents).txt", "~/Documents/x.txt"}));
}

// The destination already has a file at the name beside: it answers the name it would place the
// leftover under, and the review names that place and no conflict at the name it keeps.
TEST_F(PreFlightTest, TheReviewNamesWhereTheDestinationWouldPlaceAFileBesideAnother)
{
    // A silent destination does not answer by itself, so the test reads each question and writes
    // each answer.
    pairWithSilentDestination();
    scanGermanDocumentsBesideALeftover();

    bool merged = false;
    mergeAndMark(*source, merged);
    const auto request = questionAboutFiles();
    ASSERT_TRUE(request);
    const QString planned = QStringLiteral("~/Documents/x (from Documents).txt");
    const QString next = QStringLiteral("~/Documents/x (from Documents, 2).txt");
    ASSERT_TRUE(request->besideNames);
    ASSERT_EQ(request->besideNames->size(), 1);
    // The question offers candidate beside names in order: the planned one first, then the
    // numbered next one.
    EXPECT_EQ(request->besideNames->first().mid(0, 2), (QStringList{planned, next}));
    // The destination reports conflicts at both names but says it would place the leftover at the
    // numbered name, which the source must take over.
    answer(*request, {conflict(planned), conflict(QStringLiteral("~/Documents/x.txt"))}, std::nullopt,
           QStringList{next});
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));

    const PreFlightReport& report = *source->review().preFlightReport();
    EXPECT_EQ(report.sharedPlaces, (QList<SharedPlace>{{"~/Documents/x.txt", "userFiles", "~/Documents/x.txt", next,
                                                        QStringLiteral("~/Dokumente/x.txt")}}));
    // The conflict at the planned beside name is dropped because nothing will be written there any
    // more, and the conflict at the kept name stays.
    ASSERT_EQ(report.conflicts.size(), 1) << "the file at the name beside meets nothing of the migration";
    EXPECT_EQ(report.conflicts.first().path, "~/Documents/x.txt");
}

TEST_F(PreFlightTest, TheDestinationsAnswerReplacesTheReportsConflicts)
{
    pairWithSilentDestination();
    selectUserFiles();
    scan();
    const PreFlightReport scanned = *source->review().preFlightReport();

    bool merged = false;
    mergeAndMark(*source, merged);
    // While the answer is awaited the check reads pending.
    EXPECT_EQ(source->review().destinationConflictCheck(), Check::pending);
    const auto request = question();
    ASSERT_TRUE(request);
    // The paths asked are exactly the intended writes, in the same order.
    EXPECT_EQ(request->pathsToCheck, source->review().intendedWrites().paths());
    QStringList asked = request->pathsToCheck;
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"~/Desktop/c.txt", "~/Documents/a.txt", "~/Documents/b.txt"}));
    // The answer also names a path that was never asked about; the merge must ignore it.
    answer(*request, {conflict(QStringLiteral("~/Documents/a.txt")), conflict(QStringLiteral("~/not/asked"))});
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));

    EXPECT_EQ(source->review().destinationConflictCheck(), Check::done);
    EXPECT_FALSE(source->review().destinationAwaitsUser()) << "this destination does not tell";
    // The destination's side as it answered, the source's side from this side's file; what was
    // not asked about is not taken.
    PreFlightReport expected = scanned;
    ConflictSummary a = conflict(QStringLiteral("~/Documents/a.txt"));
    // The source side comes from the source's own a.txt: 4 bytes ("aaaa"), and its modification
    // time cut to whole seconds in UTC, which is the precision the report compares at.
    a.sourceSize = 4;
    const QFileInfo written(homeOf(QStringLiteral("source")) + QStringLiteral("/Documents/a.txt"));
    a.sourceModified = QDateTime::fromSecsSinceEpoch(written.lastModified().toSecsSinceEpoch(), Qt::UTC);
    expected.conflicts = {a};
    EXPECT_EQ(source->review().preFlightReport(), expected);
    // The answer did not carry any space figures, so no destination space is recorded.
    EXPECT_FALSE(source->selection().destinationSpace()) << "this answer carried no figures";

    // An answer with the destination's space keeps it for the readiness checks and the category
    // step, also over a new report: the figures are the destination's last word.
    QSignalSpy capacityChanges(&source->selection(), &SelectionController::destinationSpaceChanged);
    // A second round of questions, this time answered with figures and no conflicts.
    merged = false;
    mergeAndMark(*source, merged);
    const auto second = question();
    ASSERT_TRUE(second);
    answer(*second, {}, VolumeCapacity{123'456, 999'999});
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));
    EXPECT_EQ(source->selection().destinationSpace(), (VolumeCapacity{123'456, 999'999}));
    // The space is stored once and signals once; the rescan afterwards must not clear it.
    EXPECT_EQ(capacityChanges.count(), 1);
    scan();
    EXPECT_EQ(source->selection().destinationSpace(), (VolumeCapacity{123'456, 999'999}));
}

TEST_F(PreFlightTest, TheDestinationCountsEveryFileItHasWhileItsUserChoosesAndEachConflictHasBothSides)
{
    pair();
    // The destination's user has chosen the account that receives, but not confirmed it yet.
    const QString destinationHome = homeOf(QStringLiteral("destination"));
    // The receiving account is chosen but not confirmed, so the destination stays on the user
    // mapping step while it answers.
    destination->accounts().chooseSourceAccount(UserAccount{"ann", "Ann", homeOf(QStringLiteral("source")), false, false, false});
    ASSERT_TRUE(
        destination->accounts().chooseDestinationAccount(UserAccount{"bob", "Bob", destinationHome, false, false, true}));
    ASSERT_EQ(destination->currentStep(), MigrationStep::userMapping);

    // Eight of the source's nine files are on the destination already: at every depth, hidden,
    // derived or in another folder; one of them has changed there since.
    const QDateTime then(QDate(2026, 3, 1), QTime(9, 30, 15), Qt::UTC);
    const QString changed = QStringLiteral("Documents/a.txt");
    const QStringList both{changed,
                           QStringLiteral("Documents/b.txt"),
                           QStringLiteral("Documents/one/two/three/deep.txt"),
                           QStringLiteral("Documents/.hidden"),
                           QStringLiteral("Documents/site/node_modules/x/index.js"),
                           QStringLiteral("Desktop/c.txt"),
                           QStringLiteral("Pictures/p.jpg"),
                           QStringLiteral("Music/m.mp3")};
    // Sets the access and modification times to whole seconds through utimensat, so the times
    // compare equal after a round trip in seconds.
    const auto stamp = [](const QString& path, const QDateTime& time) {
        const timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    for (const QString& path : both) {
        // dir.write returns the written path. Each source file holds its own relative path as
        // text, so its size is that path's length.
        stamp(dir.write(QStringLiteral("source/home/") + path, path.toUtf8()), then);
        const bool same = path != changed;
        // The one changed file holds "an older, longer text", which is 21 bytes, on the
        // destination.
        stamp(dir.write(QStringLiteral("destination/home/") + path, same ? path.toUtf8() : "an older, longer text"),
              same ? then : then.addDays(-3));
    }
    // This file exists only on the source, so it is written but not in conflict: 9 intended writes
    // and 8 conflicts.
    dir.write(QStringLiteral("source/home/Documents/new.txt"), "new");
    // What the application keeps in a home is no file of the account's.
    dir.write(QStringLiteral("destination/home/.local/share/zuvo/logs/earlier.json"), "{}");
    selectOnlyUserFiles(*source);
    scan();
    ASSERT_EQ(source->review().intendedWrites().paths().size(), 9);

    ASSERT_TRUE(test::run(source->review().mergeDestinationConflictsIntoReport()));
    ASSERT_EQ(source->review().destinationConflictCheck(), Check::done);
    QStringList found;
    for (const ConflictSummary& conflict : source->review().preFlightReport()->conflicts) {
        // Strips the leading "~/" so the found paths compare to the relative paths in both.
        const QString path = conflict.path.mid(2);
        SCOPED_TRACE(path.toStdString());
        found.append(path);
        EXPECT_EQ(conflict.sourceSize, path.toUtf8().size());
        EXPECT_EQ(conflict.sourceModified, then);
        // Each unchanged copy has the source's size; the changed one is 21 bytes.
        EXPECT_EQ(conflict.destSize, path == changed ? qint64(21) : conflict.sourceSize);
        EXPECT_EQ(conflict.destModified, path == changed ? then.addDays(-3) : then);
    }
    found.sort();
    QStringList expected = both;
    expected.sort();
    EXPECT_EQ(found, expected);
    // The destination's user has not confirmed the account yet, so its answer is provisional and
    // the source keeps waiting.
    EXPECT_TRUE(source->review().destinationAwaitsUser()) << "the destination's user has not confirmed the account";
}

TEST_F(PreFlightTest, OnceTheDestinationsUserStartsTheFilesAreAskedAgainForTheAccountConfirmed)
{
    pair();
    const UserAccount ann{"ann", "Ann", homeOf(QStringLiteral("source")), false, false, false};
    destination->accounts().chooseSourceAccount(ann);
    const QString bob = homeOf(QStringLiteral("destination"));
    destination->accounts().chooseDestinationAccount(UserAccount{"bob", "Bob", bob, false, false, true});
    dir.write(QStringLiteral("destination/home/Documents/a.txt"), "older");
    selectUserFiles();
    scan();
    ASSERT_TRUE(test::run(source->review().mergeDestinationConflictsIntoReport()));
    ASSERT_EQ(source->review().preFlightReport()->conflicts.size(), 1);
    ASSERT_TRUE(source->review().destinationAwaitsUser());
    // The clock moves only once the source waits for its next question, which it would miss.
    const auto polls = [&] {
        return std::count(sourceClock.sleeps().begin(), sourceClock.sleeps().end(),
                          ReviewController::kDestinationUserPoll);
    };
    // Requires a pending poll, moves the clock by one interval, and waits until either a new poll
    // is recorded or the source stops waiting. Advancing before the source sleeps would make it
    // miss that step.
    const auto askAgain = [&] {
        const auto asked = polls();
        ASSERT_GT(asked, 0);
        sourceClock.advance(ReviewController::kDestinationUserPoll);
        ASSERT_TRUE(test::waitUntil([&] { return polls() > asked || !source->review().destinationAwaitsUser(); }));
    };

    // Still choosing: asked again, still waiting.
    askAgain();
    EXPECT_TRUE(source->review().destinationAwaitsUser());

    // The user there confirms another account, which holds none of the files, and its transfer
    // starts.
    const QString carol = dir.mkdir(QStringLiteral("destination/carol"));
    destination->accounts().chooseDestinationAccount(UserAccount{"carol", "Carol", carol, false, false, false});
    destination->accounts().confirmUserMapping();
    ASSERT_EQ(destination->currentStep(), MigrationStep::progress);
    // The source stops waiting only once the destination's transfer has started, not when the
    // account is confirmed.
    destination->transfer().startTransfer();
    askAgain();
    ASSERT_TRUE(test::waitUntil([&] { return !source->review().destinationAwaitsUser(); }));
    ASSERT_TRUE(test::waitUntil([&] { return source->review().destinationConflictCheck() == Check::done; }));
    EXPECT_TRUE(source->review().preFlightReport()->conflicts.isEmpty());
    EXPECT_FALSE(source->review().destinationAwaitsUser());
}

TEST_F(PreFlightTest, ANewReportMeanwhileDropsTheAnswer)
{
    pairWithSilentDestination();
    selectUserFiles();
    scan();
    bool merged = false;
    mergeAndMark(*source, merged);
    const auto request = question();
    ASSERT_TRUE(request);

    // Rescanning while the question is still open replaces the report and resets the check to
    // notRun.
    dir.write(QStringLiteral("source/home/Documents/new.txt"), "new");
    scan();
    const PreFlightReport rescanned = *source->review().preFlightReport();
    EXPECT_EQ(source->review().destinationConflictCheck(), Check::notRun) << "the new report was not asked about";
    // The answer still carries the old request's ID, so the source drops it: the report stays the
    // rescanned one and the check stays notRun.
    answer(*request, {conflict(QStringLiteral("~/Documents/a.txt"))});
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));
    EXPECT_EQ(source->review().preFlightReport(), rescanned);
    EXPECT_EQ(source->review().destinationConflictCheck(), Check::notRun);
}

TEST_F(PreFlightTest, AnUnusableAnswerLeavesTheReportAndSaysTheCheckFailed)
{
    pairWithSilentDestination();
    selectUserFiles();
    scan();
    const PreFlightReport scanned = *source->review().preFlightReport();
    bool merged = false;
    mergeAndMark(*source, merged);
    ASSERT_TRUE(question());
    // A manifest acknowledgement in place of the answer ends the wait with a failed check and
    // leaves the report as it was scanned.
    MessageHeader wrongKind;
    wrongKind.type = MessageType::manifestAck;
    ASSERT_TRUE(test::run(destination->connectionManager().transferSession()->send(wrongKind)));
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));
    EXPECT_EQ(source->review().destinationConflictCheck(), Check::failed);
    EXPECT_EQ(source->review().preFlightReport(), scanned);
}

TEST_F(PreFlightTest, ASilentDestinationEndsTheWaitAfterThirtySecondsAndALateAnswerStillCounts)
{
    pairWithSilentDestination();
    selectUserFiles();
    scan();
    bool merged = false;
    mergeAndMark(*source, merged);
    const auto request = question();
    ASSERT_TRUE(request);
    // One second short of the timeout the merge has not finished and the check is still pending.
    // The short spin gives it the chance to finish early if it were going to.
    sourceClock.advance(ReviewController::kConflictCheckTimeout - 1s);
    test::spinFor(20ms);
    EXPECT_FALSE(merged);
    EXPECT_EQ(source->review().destinationConflictCheck(), Check::pending);

    // The last second crosses the timeout: the merge ends, the check fails, and the report has no
    // conflicts.
    sourceClock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return merged; }));
    EXPECT_EQ(source->review().destinationConflictCheck(), Check::failed);
    EXPECT_TRUE(source->review().preFlightReport()->conflicts.isEmpty());

    // An answer that arrives after the timeout is still merged and turns the check to done. Its
    // source size is 1, from "c".
    answer(*request, {conflict(QStringLiteral("~/Desktop/c.txt"))});
    ASSERT_TRUE(test::waitUntil([&] { return source->review().destinationConflictCheck() == Check::done; }));
    ASSERT_EQ(source->review().preFlightReport()->conflicts.size(), 1);
    EXPECT_EQ(source->review().preFlightReport()->conflicts.first().path, QStringLiteral("~/Desktop/c.txt"));
    EXPECT_EQ(source->review().preFlightReport()->conflicts.first().sourceSize, 1);
}

TEST_F(PreFlightTest, TheFirstChecksWaitForTheDestinationsDiskSpace)
{
    pairWithSilentDestination();
    selectUserFiles();
    bool checked = false;
    // With no destination space known, the checks first ask the destination, with no paths, only
    // for its figures.
    checkAndMark(*source, checked);
    const auto request = question();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->pathsToCheck.isEmpty()) << "only the figures are asked";
    test::spinFor(20ms);
    EXPECT_FALSE(checked) << "the checks wait for the answer";
    answer(*request, {}, VolumeCapacity{123'456'789, 999'999'999});
    ASSERT_TRUE(test::waitUntil([&] { return checked; }));
    const PreflightResult& result = source->preflightChecker().result();
    EXPECT_TRUE(result.destinationSpaceChecked);
    EXPECT_EQ(result.destinationFreeBytes, 123'456'789u);

    // Without an answer in time the space is not checked, and the checks go on.
    source->selection().setDestinationSpace(std::nullopt);
    checked = false;
    checkAndMark(*source, checked);
    ASSERT_TRUE(question());
    sourceClock.advance(ReviewController::kDestinationSpaceTimeout - 1s);
    test::spinFor(20ms);
    EXPECT_FALSE(checked);
    sourceClock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return checked; }));
    // After the space timeout the checks go on without the space check.
    EXPECT_FALSE(source->preflightChecker().result().destinationSpaceChecked);
    // A destination that tells nothing of its enrolment leaves it not known.
    EXPECT_FALSE(source->preflightChecker().result().destinationEnrolmentKnown);
}

TEST_F(PreFlightTest, TheChecksShowTheDestinationsOwnEnrolment)
{
    // Runs once with the destination enrolled and once without. Each run rebuilds both machines so
    // that the safety check stub sees only its own run's calls.
    for (const bool enrolled : {true, false}) {
        SCOPED_TRACE(enrolled ? "enrolled" : "not enrolled");
        Options options;
        options.name = QStringLiteral("destination");
        options.clock = &destinationClock;
        QStringList checkedHomes;
        // The stub records every home it is asked about, so the test can count how often the
        // destination really runs the check.
        options.safetyCheck = [enrolled, &checkedHomes](const QString& home) {
            checkedHomes.append(home);
            MDMSafetyResult result;
            result.isEnrollmentIntact = enrolled;
            return result;
        };
        source = machine("source", sourceClock);
        destination = make(options);
        followIncomingPeer();
        pair();
        selectUserFiles();
        ASSERT_TRUE(test::run(source->review().runPreflightChecks()));
        const PreflightResult& result = source->preflightChecker().result();
        EXPECT_TRUE(result.destinationEnrolmentKnown);
        EXPECT_EQ(result.destinationMDMEnrolled, enrolled);
        // The warning appears only when the destination is not enrolled.
        EXPECT_EQ(result.warnings.contains(QStringLiteral(
                      "Destination computer is not enrolled in device management. Migration will continue but admin "
                      "policy won't apply.")),
                  !enrolled);
        ASSERT_FALSE(checkedHomes.isEmpty()) << "the destination checks itself";

        // Asked again for the same account, it tells what it found without checking again.
        const qsizetype checks = checkedHomes.size();
        // Three more rounds of checks must reuse the result found for this account rather than run
        // the stub again.
        for (int again = 0; again < 3; ++again)
            ASSERT_TRUE(test::run(source->review().runPreflightChecks()));
        EXPECT_EQ(checkedHomes.size(), checks) << "one check for the account, not one for each question";
        EXPECT_EQ(source->preflightChecker().result().destinationMDMEnrolled, enrolled);
    }
}

TEST_F(PreFlightTest, NothingIsAskedWithoutAFile)
{
    pairWithSilentDestination();
    selectOnlyUserFiles(*source);
    scan();
    ASSERT_TRUE(source->review().preFlightReport());
    ASSERT_TRUE(source->review().intendedWrites().paths().isEmpty());

    // With nothing to write there is nothing to ask: the merge completes and the check stays
    // notRun.
    ASSERT_TRUE(test::run(source->review().mergeDestinationConflictsIntoReport()));
    EXPECT_EQ(source->review().destinationConflictCheck(), Check::notRun);
    // The destination receives nothing: the next frame it reads is the one sent now.
    MessageHeader marker;
    marker.type = MessageType::resume;
    ASSERT_TRUE(test::run(source->connectionManager().transferSession()->send(marker)));
    const auto next = test::run(destination->connectionManager().transferSession()->receiveMessage());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->header.type, MessageType::resume);

    // Nor on the destination, nor without a report.
    destination->setDeviceRole(DeviceRole::destination);
    ASSERT_TRUE(test::run(destination->review().mergeDestinationConflictsIntoReport()));
    source->reset();
    ASSERT_TRUE(test::run(source->review().mergeDestinationConflictsIntoReport()));
}

} // namespace
} // namespace zuvo
