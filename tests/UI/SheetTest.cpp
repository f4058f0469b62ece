// A sheet holds its window while it is up, and the window's close button, which the window
// system delivers as a close of the window, closes the sheets as Cancel and then the window.
#include "ScreenFixture.h"

#include "UI/Components/Sheet.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <qpa/qwindowsysteminterface.h>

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

} // namespace
} // namespace zuvo
