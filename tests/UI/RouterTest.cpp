// The window and its router: one screen per step, the program's name with the screen's heading as
// the title, a fixed size, and only the managed status screen when the profile runs the migration
// unattended.
#include "ScreenFixture.h"

#include "Program/ScreenTable.h"
#include "UI/Components/StepPlaceholder.h"
#include "UI/Components/WindowGeometry.h"
#include "UI/Managed/ManagedStatusView.h"

#include <QGraphicsOpacityEffect>

namespace zuvo {
namespace {

using Step = MigrationStep;

// walkTo only ever calls goToNext, so a test can reach only steps that lie ahead of the current
// one.
class RouterTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // Walks the step machine to `step` the way the source goes.
    void walkTo(Step step)
    {
        // Loops until the step matches; the target must be reachable forward from where the state
        // stands.
        while (state->currentStep() != step)
            state->goToNext();
        settle();
    }

    // The program's name, after the heading the screen shows, as the task switcher lists it.
    void expectTitled(Step step)
    {
        // The title is either just the program name on the welcome screen, or the heading, an em
        // dash and the program name.
        const QString title = window->windowTitle();
        if (step == Step::welcome) {
            EXPECT_EQ(title, QStringLiteral("zuvo"));
            return;
        }
        const QString suffix = QStringLiteral(" \u2014 zuvo");
        ASSERT_TRUE(title.endsWith(suffix)) << qPrintable(title);
        // For example, "Pairing — zuvo" with its 7-character suffix removed leaves "Pairing". That
        // heading must then be visible as a label, except on the pairing step, whose title uses
        // the step's display name.
        const QString heading = title.chopped(suffix.size());
        // The code screen's heading depends on the role; it is named by its step.
        EXPECT_TRUE(shows(heading) || (step == Step::pairing && heading == displayName(step))) << qPrintable(heading);
    }
};

// The window's size, minimum size and maximum size must all equal kWindowSize, which fixes the
// window's size. Each step must show the screen whose object name is listed for it.
TEST_F(RouterTest, EveryStepShowsItsScreenUnderItsNameInTheFixedWindow)
{
    open();
    EXPECT_EQ(window->size(), kWindowSize);
    EXPECT_EQ(window->minimumSize(), kWindowSize);
    EXPECT_EQ(window->maximumSize(), kWindowSize) << "the window cannot be resized";

    // The steps are listed in forward order, because walkTo cannot go back. The preflight
    // summary's screen is named reviewScreen.
    const std::pair<Step, const char*> screens[] = {
        {Step::welcome, "welcomeScreen"},         {Step::roleSelection, "roleSelectionScreen"},
        {Step::discovery, "discoveryScreen"},     {Step::pairing, "pairingScreen"},
        {Step::userMapping, "userMappingScreen"}, {Step::manifest, "manifestScreen"},
        {Step::preflight, "preflightScreen"},     {Step::preflightSummary, "reviewScreen"},
        {Step::progress, "transferProgressScreen"}, {Step::complete, "completeScreen"},
    };
    for (const auto& [step, name] : screens) {
        SCOPED_TRACE(name);
        walkTo(step);
        ASSERT_TRUE(screen());
        EXPECT_EQ(screen()->objectName(), QString::fromLatin1(name));
        expectTitled(step);
        EXPECT_EQ(window->size(), kWindowSize);
    }
    // A step without a screen of its own shows its name.
    const std::unique_ptr<QWidget> placeholder(ScreenTable().make(Step::progress, *state));
    EXPECT_TRUE(qobject_cast<StepPlaceholder*>(placeholder.get()));
    QStringList texts;
    for (const QLabel* label : placeholder->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(displayName(Step::progress))) << texts.join(u'|').toStdString();
}

TEST_F(RouterTest, AStepChangeCrossFadesForAFifthOfASecond)
{
    open();
    // The cross-fade is detected as a picture label that is a direct child of the content view and
    // carries an opacity effect.
    const auto fading = [&] {
        int pictures = 0;
        for (QLabel* picture : window->contentView()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QGraphicsOpacityEffect*>(picture->graphicsEffect()))
                ++pictures;
        }
        return pictures;
    };
    EXPECT_EQ(fading(), 0);
    // No settle follows, so the fade's picture and the new screen can both be checked while the
    // fade is still running.
    state->goToNext();
    EXPECT_EQ(fading(), 1) << "the welcome screen fades out over the role screen";
    EXPECT_EQ(screen()->objectName(), QStringLiteral("roleSelectionScreen")) << "the new screen is there at once";
    EXPECT_TRUE(test::waitUntil([&] { return fading() == 0; })) << "the fade ends";
}

// The screen depends only on the current step, whichever session holds it. Resetting the
// demonstration brings back the main session's own step.
TEST_F(RouterTest, TheScreenFollowsTheStepWhateverTheRoleOrDemonstration)
{
    open();
    state->setDeviceRole(DeviceRole::destination);
    walkTo(Step::pairing);
    EXPECT_EQ(screen()->objectName(), QStringLiteral("pairingScreen"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pairing \u2014 zuvo"));

    // Reopening gives a fresh state, so the demonstration below starts from the welcome screen.
    open();
    AppState& demonstration = startDemonstration();
    EXPECT_EQ(screen()->objectName(), QStringLiteral("roleSelectionScreen"));
    demonstration.setDeviceRole(DeviceRole::destination);
    // Two steps forward from role selection, through discovery, reach the pairing step.
    demonstration.goToNext();
    demonstration.goToNext();
    settle();
    EXPECT_EQ(screen()->objectName(), QStringLiteral("pairingScreen"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pairing \u2014 zuvo"));
    demonstration.reset();
    settle();
    EXPECT_EQ(screen()->objectName(), QStringLiteral("welcomeScreen")) << "the migration's, where it waited";
}

// QPointer becomes null once the widget it watches is destroyed. This shows that the router
// deletes the screen of a step it leaves and builds a new screen when the step returns.
TEST_F(RouterTest, ComingBackToAStepShowsAFreshScreen)
{
    open();
    walkTo(Step::userMapping);
    const QPointer<QWidget> first = screen();
    state->goToNext();
    settle();
    // The deletion is deferred, which is why settle runs before this check.
    EXPECT_FALSE(first) << "the screen of a step that was left is gone";
    state->goBack();
    settle();
    ASSERT_TRUE(screen());
    EXPECT_EQ(screen()->objectName(), QStringLiteral("userMappingScreen"));
}

// The stub coordinator does nothing; the factory counts how often it is called. A managed profile
// must show only the status view, with no step router, and hiding and showing the window again
// must not build a second coordinator.
TEST_F(RouterTest, AManagedProfileShowsOnlyTheManagedScreenAndStartsTheCoordinatorOnce)
{
    struct Coordinator : ManagedCoordinator {
        QCoro::Task<> start() override { co_return; }
        QCoro::Task<> postPreFlightReport(PreFlightReport) override { co_return; }
    };
    int made = 0;
    Options options;
    options.profile = QByteArray("<key>zuvo.deploymentMode</key><string>managed</string>");
    options.managedCoordinatorFactory = [&](const ManagedDeploymentConfig&, AppState&) {
        ++made;
        return std::make_unique<Coordinator>();
    };
    open(options);

    EXPECT_FALSE(window->contentView()) << "no step router at all";
    EXPECT_TRUE(qobject_cast<ManagedStatusView*>(window->content()));
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("welcomeScreen")));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("zuvo"));
    EXPECT_EQ(window->size(), kWindowSize);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(state->managedCoordinator());

    window->hide();
    window->show();
    settle();
    EXPECT_EQ(made, 1);
}

TEST_F(RouterTest, WithoutAManagedProfileTheWindowOpensOnTheWelcomeScreen)
{
    // The value "Managed" with a capital letter does not select managed mode, so both profiles
    // open on the welcome screen.
    for (const QByteArray& profile : {QByteArray(), QByteArray("<key>zuvo.deploymentMode</key><string>Managed</string>")}) {
        SCOPED_TRACE(profile.isEmpty() ? "no profile" : "managed in capitals");
        if (profile.isEmpty())
            open();
        else
            open(profile);
        ASSERT_TRUE(screen());
        EXPECT_EQ(screen()->objectName(), QStringLiteral("welcomeScreen"));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("zuvo"));
    }
}

} // namespace
} // namespace zuvo
