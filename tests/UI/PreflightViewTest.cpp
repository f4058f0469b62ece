// The readiness checks step: the order of the rows, what the destination's reported space
// shows, Start while checks run or a blocker stands, and the conflict-policy and bandwidth
// choices with the profile's locks.
#include "ScreenFixture.h"

#include "App/SelectionController.h"
#include "Platform/ByteCountFormatter.h"
#include "support/ScopedEnv.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QPushButton>

#include <atomic>
#include <thread>

namespace zuvo {
namespace {

using Step = MigrationStep;
using Row = std::pair<QString, QString>;

// Each test builds its own AppState through toChecks, in place of the one the fixture opened. The
// fields below are read by the probes that toChecks hands to the checker, so a test sets them
// first; the exception is measure, which a test flips later to release a paused measurement.
class PreflightViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // HOME points at the fixture's home for the whole test, so code that reads the environment
    // sees the same folder that the first probe returns.
    test::ScopedEnv home{"HOME", QFile::encodeName(homeOf())};
    // What this machine measures; every check passes unless a test says otherwise.
    bool onACPower = true;
    // What the destination told of its enrolment in device management.
    std::optional<bool> enrolled = true;
    // The measuring waits until this is set, so a test can look at the screen while it runs.
    std::atomic<bool> measure{true};
    // The browser warning in the first test names only the browsers among these, by their display
    // names: google-chrome and org.gnome.Epiphany appear as Google Chrome and GNOME Web, and
    // org.example.Editor is left out.
    QStringList runningApplications;

    // The source at the checks step with only its user files selected; `before` runs just
    // before the step is entered. Returns once the screen shows the running checks.
    void toChecks(const std::optional<QByteArray>& profile = std::nullopt,
                  const std::function<void(AppState&)>& before = {})
    {
        // The profile bytes ride in the options; services builds everything else, and only the
        // checker is swapped for one whose probes read this fixture's fields.
        Options options;
        options.profile = profile;
        AppServices built = services(options);
        built.preflightChecker = std::make_unique<PreflightChecker>(PreflightChecker::Probes{
            [this] { return homeOf(); },
            [this] {
                // The power probe sleeps in 1 ms steps until measure is true, which holds the
                // checker in its running state. If a test left measure false, finishChecks would
                // wait until waitUntil gave up.
                while (!measure)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return onACPower;
            },
            [this] { return runningApplications; },
        });
        // The window on the state it replaces goes first.
        window.reset();
        state = std::make_unique<AppState>(std::move(built));
        show();
        // Role, selection and enrolment are set before any step is walked, so the checks find them
        // when the preflight step starts them.
        state->setDeviceRole(DeviceRole::source);
        selectOnlyUserFiles(*state);
        state->selection().setDestinationEnrolled(enrolled);
        // Runs after the selection but before goToNext, for example to give the destination's
        // space figures that the space row reads.
        if (before)
            before(*state);
        // Steps forward one screen at a time until preflight; entering that step is what shows the
        // running checks.
        while (state->currentStep() != Step::preflight)
            state->goToNext();
    }

    void finishChecks()
    {
        // Requires a completed run, not just an idle checker: before the checks start, isRunning
        // is already false while hasRun is not yet true.
        ASSERT_TRUE(test::waitUntil(
            [&] { return state->preflightChecker().hasRun() && !state->preflightChecker().isRunning(); }));
        settle();
    }

    QList<Row> rows() const
    {
        QList<Row> shown;
        // Only visible rows count, so rows() stays empty while the spinner stands in for the list.
        // Each row pairs its state property with its checkText label.
        for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("checkRow"))) {
            if (row->isVisible())
                shown.append({row->property("state").toString(),
                              row->findChild<QLabel*>(QStringLiteral("checkText"))->text()});
        }
        return shown;
    }

    bool startEnabled() const { return find<QPushButton>(QStringLiteral("startButton"))->isEnabled(); }
};

TEST_F(PreflightViewTest, BlockersComeFirstThenWarningsThenWhatPassed)
{
    // The 2000-byte report and the 3-byte placeholder make the 2003 bytes named in the blocker,
    // which is well above the 100 bytes free.
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(2000, 'r'));
    dir.write(QStringLiteral("laptop/home/Documents/draft.pages.icloud"), "abc");
    onACPower = false;
    enrolled = false;
    runningApplications = {QStringLiteral("google-chrome"), QStringLiteral("org.example.Editor"),
                           QStringLiteral("org.gnome.Epiphany")};
    // Cleared before toChecks, so the spinner, the empty list and a disabled Start can be seen at
    // the asserts below.
    measure = false;
    toChecks(std::nullopt, [](AppState& appState) { appState.selection().setDestinationSpace(VolumeCapacity{100, 1000}); });
    settle();
    EXPECT_TRUE(find(QStringLiteral("runningChecks"))) << "the spinner stands in for the list";
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(startEnabled()) << "not while the checks run";
    measure = true;
    finishChecks();

    // Blockers come before warnings, and warnings come before passes.
    EXPECT_EQ(rows(), (QList<Row>{
                          {"blocker", "Destination has 100 bytes free; " + ByteCountFormatter::string(2003)
                                          + " needed (with 10% buffer)."},
                          {"warning", "Destination computer is not enrolled in device management. Migration will continue "
                                      "but admin policy won't apply."},
                          {"warning", "Browsers still running: GNOME Web, Google Chrome. Quit them before migrating "
                                      "browser data."},
                          {"warning", "This computer is on battery. Connect to AC before starting — sleep "
                                      "mid-transfer will pause it."},
                          {"ok", "Source home folder readable"},
                      }));
    EXPECT_FALSE(startEnabled()) << "a blocker holds the user here";
    // A blocker disables only Start; Back still returns to the manifest step.
    ASSERT_TRUE(click(QStringLiteral("backButton")));
    EXPECT_EQ(state->currentStep(), Step::manifest);
}

// While the checks run the keyboard reads that they do; the list that replaces it takes the focus
// on its first line, which reads the whole of it.
TEST_F(PreflightViewTest, TheFocusReadsTheRunningChecksThenTheFirstLineOfTheirList)
{
    // The battery warning gives the finished list a line that is not a pass, so the list is never
    // empty.
    onACPower = false;
    measure = false;
    toChecks();
    // From the moment the screen opens, however soon the event loop comes round.
    const QWidget* focused = window->focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->objectName(), QStringLiteral("runningChecks"));
    EXPECT_EQ(focused->accessibleName(), QStringLiteral("Running checks…"));
    settle();
    focused = window->focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->objectName(), QStringLiteral("runningChecks"));
    measure = true;
    finishChecks();
    const QList<Row> shown = rows();
    ASSERT_FALSE(shown.isEmpty());
    // The list that replaced them takes the focus once the screen settles on it.
    ASSERT_TRUE(test::waitUntil([&] {
        focused = window->focusWidget();
        return focused && focused->objectName() == QLatin1String("checkRow");
    })) << (focused ? focused->objectName().toStdString() : "no focus");
    EXPECT_EQ(focused->accessibleName(), shown.first().second);
}

TEST_F(PreflightViewTest, WhatPassedIsListedAndTheDestinationsSpaceOnlyFromItsOwnFigures)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(2000, 'r'));
    // Mapping ann to bob leaves the rows unchanged. The need here is 2000 bytes, since no
    // placeholder is written, and 5,000,000 bytes are free.
    const UserMapping mapping{QStringLiteral("ann"), homeOf(), QStringLiteral("bob"), QStringLiteral("/home/bob"),
                              false, {}};
    toChecks(std::nullopt, [&](AppState& appState) {
        appState.userMapper().setMapping(mapping);
        appState.selection().setDestinationSpace(VolumeCapacity{5'000'000, 9'000'000});
    });
    finishChecks();
    EXPECT_EQ(rows(), (QList<Row>{
                          {"ok", "Source home folder readable"},
                          {"ok", "Destination has 5 MB free (need " + ByteCountFormatter::string(2000) + ")"},
                          {"ok", "On AC power"},
                          {"ok", "Destination is enrolled in device management"},
                          {"ok", "Browsers closed"},
                      }));
    EXPECT_TRUE(startEnabled());

    // Nothing the destination did not tell of its enrolment passes either.
    enrolled.reset();
    toChecks(std::nullopt, [&](AppState& appState) {
        appState.selection().setDestinationSpace(VolumeCapacity{5'000'000, 9'000'000});
    });
    finishChecks();
    const QList<Row> untold = rows();
    ASSERT_FALSE(untold.isEmpty());
    EXPECT_EQ(untold.first(),
              Row("warning", "Unable to check whether the destination computer is enrolled in device management."));
    EXPECT_FALSE(untold.contains(Row("ok", "Destination is enrolled in device management")));
    enrolled = true;

    // Without the destination's figures nothing about its space passes.
    toChecks();
    finishChecks();
    const QList<Row> shown = rows();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(),
              Row("warning", "Unable to check destination disk space. Verify you have enough space before continuing."));
    EXPECT_FALSE(std::any_of(shown.begin(), shown.end(),
                             [](const Row& row) { return row.second.startsWith(QStringLiteral("Destination has")); }));
    EXPECT_TRUE(startEnabled());
    ASSERT_TRUE(click(QStringLiteral("startButton")));
    EXPECT_EQ(state->currentStep(), Step::preflightSummary);
}

TEST_F(PreflightViewTest, TheProfileLocksTheChoicesItFixes)
{
    // policyNote nullptr means the note label must be absent. A bandwidthIndex of -1 is
    // QComboBox's index when no item is current.
    struct Case {
        const char* name;
        std::optional<QByteArray> profile;
        bool locked;
        const char* policyNote;
        const char* bandwidthNote;
        int bandwidthIndex;
    };
    const Case cases[] = {
        {"nothing fixed", std::nullopt, false, nullptr,
         "Choose ‘work mostly’ to keep enough headroom for video calls during the migration.", 0},
        {"a policy that names no policy and a cap of 100",
         QByteArray("<key>zuvo.conflictPolicy</key><string>whatever</string>"
                    "<key>zuvo.maxTransferMbps</key><integer>100</integer>"),
         true, "Locked by your organisation’s configuration profile.",
         "Locked by your organisation’s configuration profile (100 Mbps).", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh state, so the first case's unlocked pickers do not carry into the
        // second.
        toChecks(c.profile, [&](AppState& appState) {
            // As the engine's creation writes the profile's cap back.
            if (const std::optional<qint64>& cap = appState.profileManager().maxTransferMbps())
                appState.review().setMaxTransferMbps(int(*cap));
        });
        finishChecks();
        auto* policy = find<QComboBox>(QStringLiteral("conflictPolicyPicker"));
        auto* bandwidth = find<QComboBox>(QStringLiteral("bandwidthPicker"));
        ASSERT_TRUE(policy && bandwidth);
        EXPECT_EQ(policy->isEnabled(), !c.locked);
        EXPECT_EQ(bandwidth->isEnabled(), !c.locked);
        EXPECT_EQ(policy->currentText(), QStringLiteral("Skip existing files"));
        EXPECT_EQ(bandwidth->currentIndex(), c.bandwidthIndex) << "a cap that is none of the choices shows none";
        EXPECT_EQ(textOf(QStringLiteral("conflictPolicyNote")),
                  c.policyNote ? QString::fromUtf8(c.policyNote) : QStringLiteral("<no conflictPolicyNote>"));
        EXPECT_EQ(textOf(QStringLiteral("bandwidthNote")), QString::fromUtf8(c.bandwidthNote));
    }
}

TEST_F(PreflightViewTest, TheChoicesAreTheApplicationStates)
{
    toChecks();
    finishChecks();
    // Each is chosen in its open list.
    const auto choose = [](QComboBox* menu, Qt::Key key) {
        // F4 opens the popup, the key moves within its list and Return commits the choice, so each
        // choice goes through the picker as a user would make it.
        QTest::keyClick(menu, Qt::Key_F4);
        QTest::keyClick(menu->view(), key);
        QTest::keyClick(menu->view(), Qt::Key_Return);
    };
    auto* bandwidth = find<QComboBox>(QStringLiteral("bandwidthPicker"));
    // Down from the first item, no limit, selects 50; Up returns to no limit, which is stored as
    // nullopt.
    choose(bandwidth, Qt::Key_Down);
    EXPECT_EQ(state->review().maxTransferMbps(), 50);
    choose(bandwidth, Qt::Key_Up);
    EXPECT_EQ(state->review().maxTransferMbps(), std::nullopt) << "no limit is no cap, not a cap of 0";

    auto* policy = find<QComboBox>(QStringLiteral("conflictPolicyPicker"));
    // End selects the last policy, ask, which shows its note. Up from there selects keepNewer, and
    // the note is removed.
    choose(policy, Qt::Key_End);
    EXPECT_EQ(state->review().conflictPolicy(), ConflictPolicy::ask);
    EXPECT_TRUE(textOf(QStringLiteral("conflictPolicyNote")).startsWith(QStringLiteral("‘Ask’ is not yet implemented")));
    choose(policy, Qt::Key_Up);
    EXPECT_EQ(state->review().conflictPolicy(), ConflictPolicy::keepNewer);
    EXPECT_FALSE(find(QStringLiteral("conflictPolicyNote")));
}

} // namespace
} // namespace zuvo
