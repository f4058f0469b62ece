// A sheet holds its window while it is up, and the window's close button, which the window
// system delivers as a close of the window, closes the sheets as Cancel and then the window.
#include "ScreenFixture.h"

#include "Transfer/Model/ResumeState.h"
#include "App/WelcomeController.h"
#include "UI/Components/Sheet.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <qpa/qwindowsysteminterface.h>

#include <functional>

namespace zuvo {
namespace {

using Step = MigrationStep;

class SheetTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // A sheet with one default button over `parent`, whose end is written into `ends`.
    Sheet* openSheet(QWidget* parent, const QString& name)
    {
        auto* sheet = new Sheet(300, parent);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setObjectName(name);
        auto* column = new QVBoxLayout(sheet);
        auto* done = new QPushButton(QStringLiteral("Done"), sheet);
        done->setDefault(true);
        column->addWidget(done);
        QObject::connect(done, &QPushButton::clicked, sheet, &Sheet::accept);
        QObject::connect(sheet, &Sheet::finished, sheet, [this, name](int result) {
            ends.append(name + (result == Sheet::Rejected ? QStringLiteral(" cancelled") : QStringLiteral(" done")));
        });
        sheet->open();
        settle();
        return sheet;
    }

    // What the window manager sends when the user presses a window's close button.
    static void pressCloseButton(QWidget* window)
    {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window->windowHandle());
        settle();
    }

    QStringList ends;
};

TEST_F(SheetTest, TheCloseButtonCancelsTheOpenSheetsInnermostFirstThenClosesTheWindow)
{
    open();
    Sheet* outer = openSheet(screen(), QStringLiteral("outer"));
    openSheet(outer, QStringLiteral("inner"));

    pressCloseButton(window.get());
    EXPECT_EQ(ends, (QStringList{QStringLiteral("inner cancelled"), QStringLiteral("outer cancelled")}))
        << ends.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SheetTest, TheCloseButtonOfASheetCancelsOnlyIt)
{
    open();
    Sheet* sheet = openSheet(screen(), QStringLiteral("sheet"));
    pressCloseButton(sheet);
    EXPECT_EQ(ends, QStringList{QStringLiteral("sheet cancelled")});
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SheetTest, WhileASheetIsUpTheWindowTakesNoInputAndHandsItsActivationToTheSheet)
{
    open();
    Sheet* sheet = openSheet(screen(), QStringLiteral("sheet"));
    EXPECT_EQ(QApplication::activeWindow(), sheet);

    // A click on the window's button, and its shortcut, do nothing; the click brings the sheet
    // forward.
    window->activateWindow();
    settle();
    EXPECT_EQ(QApplication::activeWindow(), sheet) << "activating the window activates its sheet";
    EXPECT_TRUE(click(QStringLiteral("getStartedButton")));
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(state->currentStep(), Step::welcome);
    EXPECT_EQ(QApplication::activeWindow(), sheet);

    // Once the sheet is done, the window is the user's again.
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(ends, QStringList{QStringLiteral("sheet done")});
    EXPECT_EQ(QApplication::activeWindow(), window.get()) << "the keys are the window's again";
    EXPECT_TRUE(click(QStringLiteral("getStartedButton")));
    EXPECT_EQ(state->currentStep(), Step::roleSelection);
}

// Closing the window ends the program whatever sheet is open, and leaves no dialog of it on its
// own: the sheet closes with the window as its Cancel (the departure's begins a new migration, on
// the welcome), and a question that would come up after it, about an unfinished transfer, is not
// asked: the transfer stays for later.
TEST_F(SheetTest, ClosingTheWindowEndsTheProgramAndLeavesNoSheetBehind)
{
    ResumeState unfinished;
    unfinished.transferID = QStringLiteral("AAAAAAAA-0000-0000-0000-0000000000C1");
    unfinished.sourceHostname = QStringLiteral("old-laptop");
    unfinished.createdAt = clock.now().addSecs(-600);
    unfinished.updatedAt = clock.now().addSecs(-60);
    const struct {
        const char* name;
        // Brings the sheet up.
        std::function<void()> reach;
        const char* sheet;
        // Closing it begins a new migration, whose welcome looks for unfinished transfers again.
        bool looksAgain;
    } cases[] = {
        {"the other computer's departure",
         [this] {
             state->setDeviceRole(DeviceRole::destination);
             while (state->currentStep() != Step::userMapping)
                 state->goToNext();
             state->setPeerDeparture(ConnectionError::peerEndedSession());
         },
         "peerDepartureSheet", true},
        {"the unfinished transfer's", [] {}, "resumeSheet", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(unfinished.save());
        open();
        c.reach();
        ASSERT_TRUE(test::waitUntil([&] { return find(QString::fromLatin1(c.sheet)) != nullptr; }));
        QSignalSpy closed(window.get(), &MainWindow::closed);
        QSignalSpy found(&state->welcome(), &WelcomeController::unfinishedTransfersFound);

        pressCloseButton(window.get());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(closed.count(), 1) << "the program ends";
        // What the welcome looked for after the window closed has been found.
        if (c.looksAgain) {
            ASSERT_TRUE(test::waitUntil([&] { return found.count() > 0; }));
        }
        settle();
        QStringList shown;
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible())
                shown.append(widget->objectName() + QLatin1Char(' ') + widget->windowTitle());
        }
        EXPECT_EQ(shown, QStringList()) << "no window or dialog of the program is left";
        const std::optional<QString> checkpoint = ResumeState::filePath(unfinished.transferID);
        EXPECT_TRUE(checkpoint && QFile::exists(*checkpoint)) << "the unfinished transfer stays for later";
        ResumeState::remove(unfinished.transferID);
    }
}

} // namespace
} // namespace zuvo
