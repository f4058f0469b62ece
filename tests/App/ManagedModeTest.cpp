/*
 * Tests that AppState builds its managed-deployment coordinator only when the profile's deployment
 * mode is exactly the lowercase "managed", builds it once through the factory in Options, and
 * hands the pre-flight scan's report to it. FakeCoordinator suspends start() and
 * postPreFlightReport() on Completion objects that only the test succeeds, so a test can check
 * state while either coroutine is still pending. runAndMark starts a task that nobody awaits and
 * sets a flag once the task ends, and test::waitUntil polls that flag.
 */
#include "AppStateFixture.h"
#include "support/RunTask.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// A coordinator whose run lasts until the test ends it, and which keeps the reports it is given.
class FakeCoordinator final : public ManagedCoordinator {
public:
    FakeCoordinator(ManagedDeploymentConfig config, AppState& state)
        : config(std::move(config))
        , state(state)
    {
    }

    // Counts each call, then stays suspended until the test succeeds finishRun, so the bootstrap
    // that called it stays unfinished as well.
    QCoro::Task<> start() override
    {
        ++starts;
        co_await finishRun;
    }

    // The report is recorded before suspending, so a test can see it while the scan that posted it
    // is still waiting on reportTaken.
    QCoro::Task<> postPreFlightReport(PreFlightReport report) override
    {
        reports.append(report);
        co_await reportTaken;
    }

    ManagedDeploymentConfig config;
    AppState& state;
    int starts = 0;
    QList<PreFlightReport> reports;
    Completion<> finishRun;
    Completion<> reportTaken;
};

// done is written only after the task ends, so the referenced flag must outlive the unawaited task
// returned here.
QCoro::Task<> runAndMark(QCoro::Task<> task, bool& done)
{
    co_await std::move(task);
    done = true;
}

class ManagedModeTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    std::unique_ptr<AppState> withCoordinator(std::optional<QByteArray> profile)
    {
        Options options;
        options.profile = std::move(profile);
        // made counts the calls and last keeps a raw pointer. The returned unique_ptr gives
        // ownership to the AppState, so last is valid only while that state lives.
        options.managedCoordinatorFactory = [this](const ManagedDeploymentConfig& config, AppState& state) {
            ++made;
            auto coordinator = std::make_unique<FakeCoordinator>(config, state);
            last = coordinator.get();
            return coordinator;
        };
        return make(options);
    }

    static QByteArray managed() { return "<key>zuvo.deploymentMode</key><string>managed</string>"; }

    int made = 0;
    FakeCoordinator* last = nullptr;
};

TEST_F(ManagedModeTest, TheCoordinatorIsMadeOnceAndRunOnlyInManagedMode)
{
    const QByteArray capitalised = "<key>zuvo.deploymentMode</key><string>Managed</string>";
    // Covers no profile and a capitalised "Managed". Neither selects managed mode, so bootstrap
    // finishes at once and the factory is never called.
    for (const std::optional<QByteArray>& profile : {std::optional<QByteArray>(), std::optional(capitalised)}) {
        const auto interactive = withCoordinator(profile);
        ASSERT_TRUE(test::run(interactive->bootstrapManagedModeIfNeeded()));
        EXPECT_FALSE(interactive->managedCoordinator());
    }
    EXPECT_EQ(made, 0);

    const auto state = withCoordinator(managed());
    QSignalSpy coordinatorChanged(state.get(), &AppState::managedCoordinatorChanged);
    bool firstDone = false;
    // This bootstrap stays suspended inside start() because finishRun has not been succeeded, so
    // the checks below see the coordinator in mid-run.
    runAndMark(state->bootstrapManagedModeIfNeeded(), firstDone);
    ASSERT_EQ(made, 1);
    EXPECT_EQ(state->managedCoordinator(), last);
    EXPECT_EQ(&last->state, state.get());
    EXPECT_EQ(last->config, state->profileManager().resolvedManagedDeployment());
    EXPECT_EQ(last->starts, 1);
    EXPECT_EQ(coordinatorChanged.count(), 1);

    // A second call while the first runs returns at once.
    ASSERT_TRUE(test::run(state->bootstrapManagedModeIfNeeded()));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(last->starts, 1);
    EXPECT_FALSE(firstDone);
    // Ending the run lets the first bootstrap return, and that return sets firstDone.
    last->finishRun.succeed();
    EXPECT_TRUE(test::waitUntil([&] { return firstDone; }));
    EXPECT_EQ(state->managedCoordinator(), last) << "kept once its run ended";
}

TEST_F(ManagedModeTest, WithoutAFactoryManagedModeStartsNothing)
{
    const auto state = make(managed());
    ASSERT_TRUE(test::run(state->bootstrapManagedModeIfNeeded()));
    EXPECT_FALSE(state->managedCoordinator());
}

TEST_F(ManagedModeTest, TheScanHandsItsReportToTheCoordinator)
{
    const auto state = withCoordinator(managed());
    bool bootstrapped = false;
    runAndMark(state->bootstrapManagedModeIfNeeded(), bootstrapped);
    ASSERT_TRUE(last);
    state->setDeviceRole(DeviceRole::source);
    state->categoryManager().loadCategories(state->profileManager());

    bool scanned = false;
    runAndMark(state->review().runPreFlightScan(), scanned);
    // The scan posts its report while it is still running, and it keeps running until reportTaken
    // is succeeded.
    ASSERT_TRUE(test::waitUntil([&] { return !last->reports.isEmpty(); }));
    EXPECT_EQ(last->reports.first(), state->review().preFlightReport());
    EXPECT_TRUE(state->review().preFlightScanRunning()) << "until the coordinator has taken it";
    last->reportTaken.succeed();
    ASSERT_TRUE(test::waitUntil([&] { return scanned; }));
    EXPECT_FALSE(state->review().preFlightScanRunning());
    // The coordinator's run is ended and the test waits for the bootstrap, so no suspended task is
    // left when state is destroyed.
    last->finishRun.succeed();
    ASSERT_TRUE(test::waitUntil([&] { return bootstrapped; }));

    // An interactive run has no one to hand it to.
    const auto interactive = make();
    interactive->setDeviceRole(DeviceRole::source);
    // make() with no profile has no coordinator to post to, so the scan completes by itself and
    // keeps its report.
    ASSERT_TRUE(test::run(interactive->review().runPreFlightScan()));
    EXPECT_TRUE(interactive->review().preFlightReport());
}

} // namespace
} // namespace zuvo
