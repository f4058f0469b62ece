// The screens from the keyboard alone: Tab reaches every choice, Return makes it, Escape goes
// back or closes a sheet, and the focus shows where it is.
#include "App/Demo/DemoAccountListing.h"
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/DemoTransfer.h"
#include "KeyboardUser.h"
#include "ScreenFixture.h"

#include "UI/Components/BottomBar.h"
#include "UI/Components/SystemColors.h"
#include "UI/Discovery/DeviceRow.h"
#include "UI/EngineeringTools/ToggleSwitch.h"
#include "UI/UserMapping/AccountRow.h"

#include <QCheckBox>
#include <QRegularExpression>

namespace zuvo {
namespace {

using Step = MigrationStep;

class KeyboardTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    test::KeyboardUser keys{[this] { return window.get(); }};

    void openDemo() { open(QByteArray("<key>zuvo.enableDemoMode</key><true/>")); }

    // The source of a demonstration at the category step, everything selected.
    void demoSourceAtCategories()
    {
        openDemo();
        state->startDemonstration();
        state->setDeviceRole(DeviceRole::source);
        test::run(DemoAccountListing(state->userMapper()).list());
        while (state->currentStep() != Step::userMapping)
            state->goToNext();
        state->accounts().confirmUserMapping();
        settle();
    }

    static bool inFooter(const QWidget* widget)
    {
        for (; widget; widget = widget->parentWidget()) {
            if (qobject_cast<const BottomBar*>(widget))
                return true;
        }
        return false;
    }

    // The step's screen opens with the focus on a control of its content, and Tab goes through
    // all of its content before its footer.
    void expectContentFirst()
    {
        settle();
        const QWidget* first = keys.focus();
        ASSERT_TRUE(first);
        EXPECT_TRUE(screen()->isAncestorOf(first)) << "the focus is on the screen";
        EXPECT_TRUE(first->isVisible());
        EXPECT_FALSE(inFooter(first)) << qPrintable(first->objectName()) << " is the footer's, not the content's";
        QList<const QWidget*> round{first};
        for (int presses = 0; presses < 100; ++presses) {
            keys.press(Qt::Key_Tab);
            if (keys.focus() == first)
                break;
            round.append(keys.focus());
        }
        ASSERT_EQ(keys.focus(), first) << "Tab comes round to where it began";
        bool footerReached = false;
        for (const QWidget* stop : round) {
            if (inFooter(stop))
                footerReached = true;
            else
                EXPECT_FALSE(footerReached) << qPrintable(stop->objectName()) << " comes after the footer";
        }
    }

    static std::function<bool(const QWidget&)> checkBoxOf(const char* id)
    {
        return [id](const QWidget& widget) {
            for (const QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
                if (parent->objectName() == QLatin1String("categoryRow"))
                    return widget.objectName() == QLatin1String("categoryCheckBox")
                        && parent->property("categoryID").toString() == QLatin1String(id);
            }
            return false;
        };
    }
};

TEST_F(KeyboardTest, ADemonstrationFromTheWelcomeToItsCompletion)
{
    // Found, entered and finished by what the screens show alone, without a profile offering it.
    open();
    const auto marked = [this] {
        const QWidget* mark = find(QStringLiteral("demonstrationMark"));
        return mark && mark->isVisible();
    };
    EXPECT_FALSE(marked());
    EXPECT_TRUE(find(QStringLiteral("getStartedButton"))->toolTip().contains(QLatin1String("Ctrl+Shift+Return")));
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_EQ(state->currentStep(), Step::roleSelection);
    EXPECT_TRUE(marked());
    ASSERT_TRUE(keys.activate("destinationCard"));
    ASSERT_EQ(state->currentStep(), Step::discovery);
    EXPECT_TRUE(marked());

    // Every source is reached with Tab, in the order listed, and shows that it has the focus.
    QStringList reached;
    for (int row = 0; row < 3; ++row) {
        ASSERT_TRUE(keys.tabTo([&](const QWidget& widget) {
            const auto* device = qobject_cast<const DeviceRow*>(&widget);
            return device && !reached.contains(device->peer().id);
        }));
        reached.append(qobject_cast<DeviceRow*>(keys.focus())->peer().id);
        const QImage look = keys.focus()->grab().toImage();
        EXPECT_EQ(look.pixelColor(1, look.height() / 2), SystemColors::accent(keys.focus()->palette()))
            << "a ring shows the focus";
    }
    EXPECT_EQ(reached, QStringList({DemoPeerLink::peers().at(0).id, DemoPeerLink::peers().at(1).id,
                                    DemoPeerLink::peers().at(2).id}));
    keys.press(Qt::Key_Enter);
    ASSERT_EQ(state->currentStep(), Step::pairing);
    EXPECT_EQ(state->pairing().selectedPeer(), DemoPeerLink::peers().at(2));
    EXPECT_TRUE(marked());

    // The code is the one the screen tells.
    const QString code =
        QRegularExpression(QStringLiteral("\\d{6}")).match(textOf(QStringLiteral("demonstrationCodeHint"))).captured();
    ASSERT_EQ(code.size(), 6);
    ASSERT_TRUE(keys.tabTo("codeField"));
    keys.type(code);
    keys.press(Qt::Key_Return);
    ASSERT_EQ(state->currentStep(), Step::userMapping);
    EXPECT_TRUE(marked());

    // The other receiving account, then back to the first, and on.
    ASSERT_TRUE(keys.tabTo([](const QWidget& widget) {
        const auto* row = qobject_cast<const AccountRow*>(&widget);
        return row && row->username() == QLatin1String("admin");
    }));
    keys.press(Qt::Key_Return);
    EXPECT_EQ(state->userMapper().selectedDestinationAccount()->username, QStringLiteral("admin"));
    ASSERT_TRUE(keys.tabTo([](const QWidget& widget) {
        const auto* row = qobject_cast<const AccountRow*>(&widget);
        return row && row->username() == QLatin1String("maya.chen");
    }));
    keys.press(Qt::Key_Return);
    ASSERT_TRUE(keys.activate("continueButton"));
    ASSERT_EQ(state->currentStep(), Step::progress);
    EXPECT_TRUE(marked());

    while (state->currentStep() == Step::progress) {
        clock.advance(DemoTransfer::kTickInterval);
        settle();
    }
    ASSERT_EQ(state->currentStep(), Step::complete);
    EXPECT_TRUE(marked());
    ASSERT_TRUE(keys.activate("viewLogButton"));
    ASSERT_TRUE(find(QStringLiteral("migrationLogSheet")));
    EXPECT_EQ(keys.focus()->objectName(), QStringLiteral("doneButton")) << "the sheet opens on its default";
    keys.press(Qt::Key_Return);
    EXPECT_FALSE(find(QStringLiteral("migrationLogSheet")));
    ASSERT_TRUE(keys.activate("newMigrationButton"));
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_FALSE(state->demoMode()) << "the demonstration is over";
    EXPECT_FALSE(marked());
}

TEST_F(KeyboardTest, EachStepOpensOnItsContentAndTabsThroughItBeforeTheFooter)
{
    openDemo();
    state->startDemonstration();
    state->goToNext();
    settle();
    {
        SCOPED_TRACE("role");
        expectContentFirst();
    }
    state->pairing().chooseRole(DeviceRole::destination);
    {
        SCOPED_TRACE("discovery");
        expectContentFirst();
        keys.press(Qt::Key_Return);
        EXPECT_EQ(state->currentStep(), Step::pairing) << "Return chooses the source that has the focus";
    }

    demoSourceAtCategories();
    {
        SCOPED_TRACE("what to move");
        expectContentFirst();
    }
    state->goBack();
    {
        SCOPED_TRACE("accounts");
        expectContentFirst();
    }
}

TEST_F(KeyboardTest, EscapeGoesBackAStepAtATime)
{
    openDemo();
    ASSERT_TRUE(keys.activate("previewDemoButton"));
    ASSERT_TRUE(keys.activate("destinationCard"));
    ASSERT_TRUE(keys.activate("deviceRow"));
    ASSERT_TRUE(keys.tabTo("codeField"));
    keys.type(QStringLiteral("737373"));
    keys.press(Qt::Key_Return);
    ASSERT_EQ(state->currentStep(), Step::userMapping);

    for (const Step expected : {Step::pairing, Step::discovery, Step::roleSelection, Step::welcome}) {
        keys.press(Qt::Key_Escape);
        EXPECT_EQ(state->currentStep(), expected);
    }
    keys.press(Qt::Key_Escape);
    EXPECT_EQ(state->currentStep(), Step::welcome) << "the first step has no way back";
}

TEST_F(KeyboardTest, CategoriesAreChosenWithReturnAndTheKeychainSheetClosesOnEscape)
{
    demoSourceAtCategories();
    ASSERT_TRUE(isSelected("browserData"));
    ASSERT_TRUE(keys.tabTo(checkBoxOf("browserData")));
    keys.press(Qt::Key_Return);
    EXPECT_FALSE(isSelected("browserData"));

    ASSERT_TRUE(keys.tabTo(checkBoxOf("keychain")));
    keys.press(Qt::Key_Return);
    ASSERT_FALSE(isSelected("keychain"));
    keys.press(Qt::Key_Return);
    ASSERT_TRUE(find(QStringLiteral("keychainWarningSheet")));
    keys.press(Qt::Key_Escape);
    EXPECT_FALSE(find(QStringLiteral("keychainWarningSheet")));
    EXPECT_FALSE(isSelected("keychain"));

    keys.press(Qt::Key_Return);
    ASSERT_TRUE(find(QStringLiteral("keychainWarningSheet")));
    keys.press(Qt::Key_Return);
    EXPECT_FALSE(isSelected("keychain")) << "Return declines: secrets move only by a deliberate choice";
    keys.press(Qt::Key_Return);
    ASSERT_TRUE(keys.activate("includeKeychainButton"));
    EXPECT_TRUE(isSelected("keychain"));

    // A row opens its details from the keyboard too.
    ASSERT_TRUE(keys.tabTo([](const QWidget& widget) {
        return widget.objectName() == QLatin1String("mainLine")
            && widget.parentWidget()->property("categoryID").toString() == QLatin1String("userFiles");
    }));
    keys.press(Qt::Key_Return);
    EXPECT_TRUE(keys.focus()->parentWidget()->property("expanded").toBool());

    keys.press(Qt::Key_Escape);
    EXPECT_EQ(state->currentStep(), Step::userMapping);
}

TEST_F(KeyboardTest, TheDeveloperToolsSheetFromTheKeyboard)
{
    demoSourceAtCategories();
    ASSERT_TRUE(keys.activate("engToolsHeader"));
    ASSERT_TRUE(keys.activate("auditReportLink"));
    ASSERT_TRUE(find(QStringLiteral("engineeringToolsSheet")));
    ASSERT_TRUE(keys.tabTo("auditTabButton"));
    keys.press(Qt::Key_Right);
    ASSERT_TRUE(find(QStringLiteral("migrationPlanTab")));
    ASSERT_TRUE(keys.tabTo("itemSwitch"));
    auto* item = qobject_cast<ToggleSwitch*>(keys.focus());
    ASSERT_TRUE(item);
    const bool was = item->isChecked();
    keys.press(Qt::Key_Return);
    EXPECT_NE(qobject_cast<ToggleSwitch*>(keys.focus())->isChecked(), was) << "Return flips the focused switch";
    keys.press(Qt::Key_Escape);
    EXPECT_FALSE(find(QStringLiteral("engineeringToolsSheet")));
    EXPECT_EQ(state->currentStep(), Step::manifest) << "Escape closed the sheet, not the step";
}

} // namespace
} // namespace zuvo
