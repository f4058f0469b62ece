/*
 * Tests the disk-space verdict and the preflight readiness report. SpaceValidator turns a required
 * byte count and the destination's optional capacity into a fit, a shortfall and a severity, and
 * raises queryFailed when no capacity is given. PreflightChecker runs asynchronously with injected
 * probes for the home folder, AC power and running apps, plus the manifest size, the destination's
 * enrolment and its capacity, and publishes blockers and warnings. The fixture resets the probe
 * state before each case, and the last test holds the power probe at a semaphore so two runs
 * overlap.
 */
#include "DataCategories/Preflight/PreflightChecker.h"
#include "DataCategories/Preflight/SpaceValidator.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Severity = SpaceValidationResult::Severity;

// With required 1000, the 10% buffer makes 1100 the need, so 1099 free falls short by 1. The cases
// put the line between tight and plenty at twice the requirement: 1999 is tight and 2000 is
// plenty.
TEST(SpaceValidator, JudgesTheFitWithATenthToSpare)
{
    struct Case {
        quint64 required;
        quint64 free;
        bool willFit;
        std::optional<qint64> shortfall;
        Severity severity;
    };
    // In the first oversized case the expected shortfall is the largest signed count minus 2^62,
    // so the requirement is capped at 2^63−1 rather than wrapping. The last case stays tight,
    // which fits free space capped the same way, just under twice 2^62.
    const std::vector<Case> cases{
        {1000, 1099, false, 1, Severity::insufficient},
        {1000, 1100, true, std::nullopt, Severity::tight},
        {1000, 1999, true, std::nullopt, Severity::tight},
        {1000, 2000, true, std::nullopt, Severity::plenty},
        {0, 0, true, std::nullopt, Severity::plenty},
        // Amounts beyond what a signed count holds neither wrap nor fit.
        {std::numeric_limits<quint64>::max(), quint64(1) << 62, false,
         std::numeric_limits<qint64>::max() - (qint64(1) << 62), Severity::insufficient},
        {quint64(1) << 62, std::numeric_limits<quint64>::max(), true, std::nullopt, Severity::tight},
    };
    for (const Case& c : cases) {
        SpaceValidator validator;
        validator.validate(c.required, VolumeCapacity{c.free, 5000});
        ASSERT_TRUE(validator.result()) << c.required << " in " << c.free;
        const SpaceValidationResult& r = *validator.result();
        EXPECT_EQ(r.willFit, c.willFit) << c.required << " in " << c.free;
        EXPECT_EQ(r.shortfallBytes, c.shortfall) << c.required << " in " << c.free;
        EXPECT_EQ(r.severity, c.severity) << c.required << " in " << c.free;
        EXPECT_FALSE(validator.queryFailed());
    }

    SpaceValidator validator;
    validator.validate(1000, VolumeCapacity{1099, 5000});
    // Comparing the whole aggregate also checks the fields the loop skips, such as the capacity's
    // total of 5000 and the buffered need of 1100.
    EXPECT_EQ(*validator.result(), (SpaceValidationResult{1099, 5000, 1000, 1100, false, 1, Severity::insufficient}));
}

// A missing capacity clears the result instead of measuring locally. queryFailedChanged fires only
// when the flag flips, false to true and back, so twice in all. resultChanged fires on all four
// validations, even when the result stays empty.
TEST(SpaceValidator, WithoutTheDestinationsFiguresItCannotTell)
{
    SpaceValidator validator;
    QSignalSpy failed(&validator, &SpaceValidator::queryFailedChanged);
    QSignalSpy results(&validator, &SpaceValidator::resultChanged);

    validator.validate(1000, VolumeCapacity{1'000'000, 2'000'000});
    ASSERT_TRUE(validator.result());
    validator.validate(1000, std::nullopt);
    EXPECT_FALSE(validator.result()) << "never a verdict from this machine's own disk";
    EXPECT_TRUE(validator.queryFailed());
    validator.validate(2000, std::nullopt);
    EXPECT_TRUE(validator.queryFailed());
    EXPECT_EQ(failed.count(), 1) << "an equal value notifies no one";

    validator.validate(1000, VolumeCapacity{3000, 4000});
    EXPECT_FALSE(validator.queryFailed());
    EXPECT_EQ(validator.result()->severity, Severity::plenty);
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(results.count(), 4) << "every validation replaces the result";
}

// Probes that answer what the test sets; the home folder is a fixture.
class PreflightCheckerTest : public ::testing::Test {
protected:
    // dir is declared before home, so the temporary directory exists before home is made inside
    // it; reordering the fields would break this initializer.
    PreflightCheckerTest()
        : home(dir.mkdir(QStringLiteral("home")))
    {
    }

    // Each lambda reads its field at call time, so a test can change home, onAC or running after
    // the probes are built. onAC is read with an atomic load because the measurements may run on a
    // pool thread.
    PreflightChecker::Probes probes()
    {
        return PreflightChecker::Probes{
            [this] { return home; },
            [this] { return onAC.load(); },
            [this] { return running; },
        };
    }

    // A fresh checker is built for each call, so no state carries over between calls. EXPECT
    // rather than ASSERT lets a looping case carry on and report the rest.
    PreflightResult runChecks(quint64 manifestSize, std::optional<VolumeCapacity> space)
    {
        PreflightChecker checker(probes());
        EXPECT_TRUE(test::run(checker.run(manifestSize, enrolled, space)));
        EXPECT_TRUE(checker.hasRun());
        return checker.result();
    }

    test::TempDir dir;
    QString home;
    std::atomic<bool> onAC{true};
    // What the destination told of its enrolment.
    std::optional<bool> enrolled = true;
    QStringList running;
};

TEST_F(PreflightCheckerTest, EverythingReadyLeavesNothingToSay)
{
    test::LogCapture log("com.zuvo.app.Preflight");
    // Exactly 1100 free for 1000 required meets the buffer, so the only log line is the summary
    // with zero counts.
    const PreflightResult r = runChecks(1000, VolumeCapacity{1100, 10'000});

    EXPECT_TRUE(r.blockers.isEmpty());
    EXPECT_TRUE(r.warnings.isEmpty());
    EXPECT_TRUE(r.sourceHomeReadable);
    EXPECT_TRUE(r.destinationSpaceChecked);
    EXPECT_TRUE(r.destinationSpaceAvailable);
    EXPECT_EQ(r.destinationFreeBytes, 1100u);
    EXPECT_EQ(r.requiredBytes, 1000u);
    EXPECT_TRUE(r.sourcePowerConnected);
    EXPECT_TRUE(r.destinationPowerConnected);
    EXPECT_TRUE(r.destinationMDMEnrolled);
    EXPECT_TRUE(r.browsersClosed);
    EXPECT_FALSE(r.iCloudStubsDetected);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Preflight complete: blockers=0, warnings=0")});
}

TEST_F(PreflightCheckerTest, ReportsEachFindingInItsOwnWords)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        quint64 manifest;
        std::optional<VolumeCapacity> space;
        QStringList blockers;
        QStringList warnings;
    };
    // This capacity is big enough that space adds no finding to the cases that are not about
    // space.
    const VolumeCapacity roomy{10'000'000'000, 20'000'000'000};
    // Sizes are shown in decimal units: 2,000,000,000 needs 2,200,000,000 with the buffer, so 2.15
    // GB free blocks. In whole bytes a tenth of 9 is 0, so 9 free fits 9 required.
    const std::vector<Case> cases{
        {"too little space", [] {}, 2'000'000'000, VolumeCapacity{2'150'000'000, 4'000'000'000},
         {QStringLiteral("Destination has 2.15 GB free; 2 GB needed (with 10% buffer).")}, {}},
        {"exactly a tenth to spare", [] {}, 1000, VolumeCapacity{1100, 2000}, {}, {}},
        {"a tenth in whole bytes", [] {}, 9, VolumeCapacity{9, 20}, {}, {}},
        {"no figures from the destination", [] {}, 1000, std::nullopt, {},
         {QStringLiteral("Unable to check destination disk space. Verify you have enough space before continuing.")}},
        {"unreadable home", [this] { home = dir.file(QStringLiteral("gone")); }, 0, roomy,
         {QStringLiteral("Cannot read source home folder.")}, {}},
        {"not enrolled", [this] { enrolled = false; }, 0, roomy, {},
         {QStringLiteral("Destination computer is not enrolled in device management. Migration will continue but "
                         "admin policy won't apply.")}},
        // An older destination does not tell: this computer's enrolment says nothing of it.
        {"enrolment not told", [this] { enrolled.reset(); }, 0, roomy, {},
         {QStringLiteral("Unable to check whether the destination computer is enrolled in device management.")}},
        {"browsers", [this] {
             // Only the two browser ids appear in the message, under display names and in a
             // different order from the list. The editor id is dropped.
             running = {QStringLiteral("org.gnome.Epiphany"), QStringLiteral("org.example.editor"),
                        QStringLiteral("chromium")};
         }, 0, roomy, {},
         {QStringLiteral("Browsers still running: Chromium, GNOME Web. Quit them before migrating browser data.")}},
        {"battery", [this] { onAC = false; }, 0, roomy, {},
         {QStringLiteral("This computer is on battery. Connect to AC before starting — sleep mid-transfer will "
                         "pause it.")}},
    };
    for (const Case& c : cases) {
        // The shared fixture state is reset before each arrange, so one case's change cannot leak
        // into the next.
        home = dir.mkdir(QStringLiteral("home"));
        onAC = true;
        enrolled = true;
        running.clear();
        c.arrange();
        const PreflightResult r = runChecks(c.manifest, c.space);
        EXPECT_EQ(r.blockers, c.blockers) << c.name;
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
    }
}

// An unknown capacity gives a warning, not a blocker, even for five terabytes, and leaves the free
// bytes at 0.
TEST_F(PreflightCheckerTest, UncheckedSpaceIsNeitherPassedNorBlocked)
{
    const PreflightResult r = runChecks(5'000'000'000'000, std::nullopt);
    EXPECT_FALSE(r.destinationSpaceChecked);
    EXPECT_FALSE(r.destinationSpaceAvailable);
    EXPECT_EQ(r.destinationFreeBytes, 0u);
    EXPECT_TRUE(r.blockers.isEmpty());

    // A checker that has never run reports space as unavailable but blocks nothing.
    const PreflightResult initial = PreflightChecker(probes()).result();
    EXPECT_FALSE(initial.destinationSpaceAvailable) << "nothing measured yet is no pass";
    EXPECT_TRUE(initial.blockers.isEmpty());
}

TEST_F(PreflightCheckerTest, ANameLikeAnotherPlatformsCloudPlaceholderIsAFileLikeAnyOther)
{
    dir.write(QStringLiteral("home/Documents/photo.jpg.icloud"), QByteArray(2 * 1024 * 1024, 'x'));
    // A manifest of 0 needs 0 bytes, so 1 byte free fits and space stays out of the warnings.
    const PreflightResult r = runChecks(0, VolumeCapacity{1, 1});
    EXPECT_EQ(r.iCloudStubCount, 0);
    EXPECT_FALSE(r.iCloudStubsDetected);
    EXPECT_TRUE(r.warnings.isEmpty());
}

TEST_F(PreflightCheckerTest, BlockersAndWarningsKeepTheirOrder)
{
    home = dir.file(QStringLiteral("unreadable"));
    enrolled = false;
    onAC = false;
    running = {QStringLiteral("firefox")};
    // 10,000 free against the 11,000 buffered need blocks; the message shows both figures rounded
    // to 10 KB.
    const PreflightResult r = runChecks(10'000, VolumeCapacity{10'000, 20'000});

    ASSERT_EQ(r.blockers.size(), 2);
    EXPECT_TRUE(r.blockers[0].startsWith(QStringLiteral("Cannot read source home folder")));
    EXPECT_EQ(r.blockers[1], QStringLiteral("Destination has 10 KB free; 10 KB needed (with 10% buffer)."));
    ASSERT_EQ(r.warnings.size(), 3);
    EXPECT_TRUE(r.warnings[0].startsWith(QStringLiteral("Destination computer is not enrolled in device management.")));
    EXPECT_TRUE(r.warnings[1].startsWith(QStringLiteral("Browsers still running: Firefox.")));
    EXPECT_TRUE(r.warnings[2].startsWith(QStringLiteral("This computer is on battery.")));
    EXPECT_FALSE(r.sourcePowerConnected);
    EXPECT_FALSE(r.destinationPowerConnected);
    EXPECT_EQ(r.runningBrowsers, QStringList{QStringLiteral("Firefox")});
}

TEST_F(PreflightCheckerTest, RunningIsVisibleAndTheLatestRunPublishes)
{
    // Both runs' measurements wait at the gate, so the first is still running when the second
    // starts, however fast the pool is.
    QSemaphore gate;
    PreflightChecker::Probes gated = probes();
    // Each run's power probe takes one permit and blocks until the release of two, so neither run
    // can finish before the second has started.
    gated.isOnACPower = [&gate, power = gated.isOnACPower] {
        gate.acquire();
        return power();
    };
    PreflightChecker checker(gated);
    QList<bool> runningStates;
    QObject::connect(&checker, &PreflightChecker::isRunningChanged, &checker,
                     [&] { runningStates.append(checker.isRunning()); });
    QSignalSpy results(&checker, &PreflightChecker::resultChanged);

    // Passing nullopt for enrolment adds a warning but does not affect what this test checks.
    auto first = checker.run(1, std::nullopt, VolumeCapacity{100, 100});
    EXPECT_TRUE(checker.isRunning());
    EXPECT_FALSE(checker.hasRun());
    auto second = checker.run(2, std::nullopt, VolumeCapacity{100, 100});
    gate.release(2);
    // Both runs to their end, whichever ends first.
    ASSERT_TRUE(test::run(std::move(first)));
    ASSERT_TRUE(test::run(std::move(second)));

    EXPECT_FALSE(checker.isRunning());
    // The overlapping runs give one change each way, so the checker reports running until the last
    // run ends.
    EXPECT_EQ(runningStates, (QList<bool>{true, false}));
    EXPECT_TRUE(checker.hasRun());
    EXPECT_EQ(results.count(), 1) << "the earlier run's result is dropped";
    // The published result carries the second run's requirement of 2, whichever run finished
    // first.
    EXPECT_EQ(checker.result().requiredBytes, 2u);
}

} // namespace
} // namespace zuvo
