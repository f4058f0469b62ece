// The screens from the keyboard alone: Tab reaches every choice, Return makes it, Escape goes
// back or closes a sheet, and the focus shows where it is.
#include "App/Demo/DemoAccountListing.h"
#include "App/Demo/DemoHomeSurvey.h"
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/DemoTransfer.h"
#include "KeyboardUser.h"
#include "ScreenFixture.h"
#include "StagedBundles.h"

#include "Transfer/Model/ConflictOutcome.h"
#include "support/ScopedEnv.h"

#include "UI/Components/Avatar.h"
#include "UI/Components/BottomBar.h"
#include "UI/Components/DisclosureGroup.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/ToggleSwitch.h"
#include "UI/Preflight/ReviewText.h"
#include "UI/Discovery/DeviceRow.h"
#include "UI/UserMapping/AccountRow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QWheelEvent>
#include <qpa/qwindowsysteminterface.h>

#include <utility>
#include <vector>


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
        startDemonstration();
        shown().setDeviceRole(DeviceRole::source);
        test::run(DemoAccountListing(shown().userMapper()).list());
        while (shown().currentStep() != Step::userMapping)
            shown().goToNext();
        shown().accounts().confirmUserMapping();
        settle();
    }

    // A demonstration as the destination, brought to `step`: from the role step to the
    // accounts, then the transfer and its completion.
    void reachDestination(Step step)
    {
        openDemo();
        startDemonstration();
        if (step == Step::roleSelection)
            return;
        shown().pairing().chooseRole(DeviceRole::destination);
        if (step == Step::discovery)
            return;
        shown().pairing().selectPeer(DemoPeerLink::peers().at(0));
        settle();
        if (step == Step::pairing)
            return;
        type(QString::fromLatin1(DemoPeerLink::kPairingCode));
        keys.press(Qt::Key_Return);
        if (step == Step::userMapping)
            return;
        // The destination's confirmation starts the transfer; the source chooses what moves.
        shown().accounts().confirmUserMapping();
        settle();
        while (step == Step::complete && shown().currentStep() == Step::progress) {
            clock.advance(DemoTransfer::kTickInterval);
            settle();
        }
    }

    // A source's transfer screen once it offers its cancel, the one control it has while the
    // transfer runs.
    void transferOfferingCancel()
    {
        open();
        shown().setDeviceRole(DeviceRole::source);
        while (shown().currentStep() != Step::progress)
            shown().goToNext();
        settle();
        clock.advance(TransferController::kCancelOfferDelay);
    }

    // The focused control shows a ring of the accent colour, or a push button one that stands
    // out from its fill and the window: two straight runs of it at least.
    static bool showsRing(QWidget* widget)
    {
        if (!widget)
            return false;
        const QImage look = widget->grab().toImage();
        const QColor accent = SystemColors::accent(widget->palette());
        // A button takes its colours when it is made, from the application's palette.
        const QPalette made = QApplication::palette(widget);
        const QColor ring = qobject_cast<QPushButton*>(widget)
            ? SystemColors::ringAround(SystemColors::filled(SystemColors::accent(made), made).fill, made)
            : accent;
        int pixels = 0;
        for (int y = 0; y < look.height(); ++y) {
            for (int x = 0; x < look.width(); ++x) {
                const QColor here = look.pixelColor(x, y);
                pixels += here == accent || here == ring ? 1 : 0;
            }
        }
        return pixels >= 2 * std::min(look.width(), look.height());
    }

    // Whether the scroll area `widget` lies in shows all of it; true outside any.
    static bool isInView(const QWidget* widget)
    {
        for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            if (const auto* area = qobject_cast<const QScrollArea*>(parent)) {
                const QRect shown(widget->mapTo(area->viewport(), QPoint()), widget->size());
                return area->viewport()->rect().contains(shown);
            }
        }
        return true;
    }

    // The control of the step's screen that has the focus; null when none has.
    QWidget* focusOnScreen() const
    {
        QWidget* focused = keys.focus();
        return focused && screen()->isAncestorOf(focused) ? focused : nullptr;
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
        EXPECT_TRUE(isInView(first)) << qPrintable(first->objectName()) << " is scrolled into view";
        EXPECT_FALSE(inFooter(first)) << qPrintable(first->objectName()) << " is the footer's, not the content's";
        QList<const QWidget*> round{first};
        for (int presses = 0; presses < 100; ++presses) {
            keys.press(Qt::Key_Tab);
            if (keys.focus() == first)
                break;
            round.append(keys.focus());
            EXPECT_TRUE(showsRing(keys.focus())) << "the focus shows on " << qPrintable(keys.focus()->objectName())
                                                 << " " << keys.focus()->metaObject()->className();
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

    // The controls of `root` (a screen or a sheet) that Tab reaches going once round its window
    // from the focus, in the order it reaches them.
    QList<QWidget*> tabRound(const QWidget* root)
    {
        QList<QWidget*> reached;
        QWidget* first = keys.focus();
        for (int presses = 0; first && presses < 300; ++presses) {
            QWidget* focused = keys.focus();
            if (focused && (focused == root || root->isAncestorOf(focused)) && !reached.contains(focused))
                reached.append(focused);
            keys.press(Qt::Key_Tab);
            if (keys.focus() == first)
                break;
        }
        return reached;
    }

    // Waits until the picture of the screen before has faded out over this one.
    bool pictureBeforeFaded() const
    {
        return test::waitUntil([this] {
            const QList<QLabel*> pictures =
                window->contentView()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
            return std::none_of(pictures.begin(), pictures.end(), [](const QLabel* picture) {
                const auto* fade = qobject_cast<const QGraphicsOpacityEffect*>(picture->graphicsEffect());
                return fade && fade->opacity() > 0;
            });
        });
    }

    // Whether the developer tools' card on What to Move is open.
    bool developerToolsOpen() const
    {
        const QWidget* card = find(QStringLiteral("engineeringToolsCard"));
        return card && card->property("expanded").toBool();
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

// The contrast of two colours as the accessibility guidelines measure it: 3 to 1 at least for a
// control's outline.
double contrast(const QColor& a, const QColor& b)
{
    return SystemColors::contrast(a, b);
}

// The colour a focused control draws where it draws nothing but its background without the
// focus: its ring, not a part of it that only changes shade.
QColor ringOf(QWidget* control)
{
    control->setFocus(Qt::TabFocusReason);
    const QImage focused = control->grab().toImage();
    control->clearFocus();
    const QImage plain = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    QHash<QRgb, int> shades;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x)
            ++shades[plain.pixel(x, y)];
    }
    QRgb background = 0;
    for (auto it = shades.cbegin(); it != shades.cend(); ++it) {
        if (!shades.contains(background) || it.value() > shades.value(background))
            background = it.key();
    }
    QHash<QRgb, int> changed;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (focused.pixel(x, y) != plain.pixel(x, y) && plain.pixel(x, y) == background)
                ++changed[focused.pixel(x, y)];
        }
    }
    QRgb most = 0;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (!changed.contains(most) || it.value() > changed.value(most))
            most = it.key();
    }
    return changed.isEmpty() ? QColor() : QColor(most);
}

// The colour in `look` that stands out most from `ground`: a letter's own colour where it is
// drawn in full, past its smoothed edge.
QColor strongestOn(const QImage& look, const QColor& ground)
{
    QColor strongest = ground;
    for (int y = 0; y < look.height(); ++y) {
        for (int x = 0; x < look.width(); ++x) {
            const QColor here = look.pixelColor(x, y);
            if (contrast(here, ground) > contrast(strongest, ground))
                strongest = here;
        }
    }
    return strongest;
}

TEST_F(KeyboardTest, AButtonsFocusRingStandsOutFromWhatItEdges)
{
    // The ring along the top edge against the fill just below it.
    const auto expectRingStandsOut = [](QPushButton* button) {
        ASSERT_TRUE(button);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = button->grab().toImage();
        button->clearFocus();
        const QImage plain = button->grab().toImage();
        ASSERT_EQ(focused.size(), plain.size());
        int changed = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x)
                changed += focused.pixel(x, y) != plain.pixel(x, y) ? 1 : 0;
        }
        EXPECT_GE(changed, plain.width()) << "the focus shows";
        const QColor middle = plain.pixelColor(plain.width() / 2, 3);
        const QColor ring = focused.pixelColor(plain.width() / 2, 0);
        EXPECT_GE(contrast(ring, middle), 3.0) << qPrintable(button->objectName()) << ": its ring "
                                                << qPrintable(ring.name()) << " on " << qPrintable(middle.name());
    };
    openDemo();
    expectRingStandsOut(find<QPushButton>(QStringLiteral("getStartedButton")));
    reachDestination(Step::discovery);
    expectRingStandsOut(find<QPushButton>(QStringLiteral("backButton")));
}

// A dark theme as desktops have it: the dark variant of the usual desktop's own theme.
QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEC));
    dark.setColor(QPalette::Base, QColor(0x2D, 0x2D, 0x2D));
    dark.setColor(QPalette::AlternateBase, QColor(0x3A, 0x3A, 0x3A));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEC));
    dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEC));
    // A deep highlight, as dark themes have it: 1.6 to 1 on their window.
    dark.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9E));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// A darker one, as a Qt colour-scheme tool offers it: near-black windows, lists and buttons
// lighter than the window, and a highlight that white text reads on only while it stays deep.
QPalette darkerPalette()
{
    QPalette darker;
    darker.setColor(QPalette::Window, QColor(0x22, 0x20, 0x20));
    darker.setColor(QPalette::WindowText, Qt::white);
    darker.setColor(QPalette::Base, QColor(0x3D, 0x3D, 0x3D));
    darker.setColor(QPalette::AlternateBase, QColor(0x5C, 0x5B, 0x5A));
    darker.setColor(QPalette::Text, Qt::white);
    darker.setColor(QPalette::Button, QColor(0x42, 0x42, 0x45));
    darker.setColor(QPalette::ButtonText, Qt::white);
    darker.setColor(QPalette::Highlight, QColor(0x12, 0x60, 0x8A));
    darker.setColor(QPalette::HighlightedText, QColor(0xF9, 0xF9, 0xF9));
    return darker;
}

// The themes a screen must read in: the light one the tests run in and two dark ones.
std::vector<std::pair<const char*, QPalette>> themes()
{
    return {{"light", QApplication::palette()}, {"dark", darkPalette()}, {"darker", darkerPalette()}};
}

// What the window shows of `area` (in its own coordinates), drawn four times as fine as on the
// screen: there every letter, however thin its font and however the machine smooths it, has
// pixels in the full colour it is drawn in, so what a text is declared in is measured, not how
// a font happens to render it.
QImage magnified(QWidget* window, const QRect& area)
{
    // A fully opaque effect changes nothing of the picture, and Qt draws what it holds nowhere
    // when a part of the window is drawn enlarged: it is left out meanwhile.
    QList<QGraphicsOpacityEffect*> opaque;
    for (QGraphicsOpacityEffect* effect : window->findChildren<QGraphicsOpacityEffect*>()) {
        if (effect->isEnabled() && effect->opacity() >= 1) {
            effect->setEnabled(false);
            opaque.append(effect);
        }
    }
    const auto restore = qScopeGuard([&opaque] {
        for (QGraphicsOpacityEffect* effect : opaque)
            effect->setEnabled(true);
    });
    constexpr int kScale = 4;
    QImage look(area.size() * kScale, QImage::Format_ARGB32_Premultiplied);
    look.fill(Qt::transparent);
    QPainter painter(&look);
    painter.scale(kScale, kScale);
    window->render(&painter, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return look;
}

// The texts below `root` that do not read: shown, enabled labels and buttons' words whose
// letters stand out less than small text is declared at from what the window shows them on
// (large text: less than it needs), each as its name, its text and the two colours. A text
// scrolled out of view is scrolled into it first.
QStringList textsThatDoNotRead(QWidget* root)
{
    QStringList faint;
    QList<QWidget*> texts;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<const QLabel*>(widget);
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        // Words, not a separating dot.
        const auto hasWords = [](const QString& text) {
            return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
        };
        const bool hasText = (label && hasWords(label->text()) && label->pixmap().isNull())
            || (button && hasWords(button->text()));
        if (hasText && widget->isVisible() && widget->isEnabled())
            texts.append(widget);
    }
    for (QWidget* text : texts) {
        for (QWidget* parent = text->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent))
                area->ensureWidgetVisible(text, 0, 0);
        }
        QWidget* window = text->window();
        // A button's words, without its outline.
        const int inset = qobject_cast<QAbstractButton*>(text) ? 3 : 0;
        const QRect box = text->visibleRegion().boundingRect().adjusted(inset, inset, -inset, -inset);
        if (box.isEmpty())
            continue;
        const QImage look = magnified(window, QRect(text->mapTo(window, box.topLeft()), box.size()));
        QHash<QRgb, int> shades;
        for (int y = 0; y < look.height(); ++y) {
            for (int x = 0; x < look.width(); ++x)
                ++shades[look.pixel(x, y)];
        }
        QRgb ground = look.pixel(0, 0);
        for (auto it = shades.cbegin(); it != shades.cend(); ++it) {
            if (it.value() > shades.value(ground))
                ground = it.key();
        }
        // The letters' own colour, where they are drawn in full.
        QColor letters(ground);
        for (auto it = shades.cbegin(); it != shades.cend(); ++it) {
            if (contrast(QColor(it.key()), QColor(ground)) > contrast(letters, QColor(ground)))
                letters = QColor(it.key());
        }
        // Large as the guidelines count it, by the size and weight the text asks for.
        const QFont font = text->font();
        const double pixels = font.pointSizeF() > 0 ? font.pointSizeF() * text->logicalDpiY() / 72.0
                                                    : double(font.pixelSize());
        const bool large = pixels >= 24 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
        const double reached = contrast(letters, QColor(ground));
        // What the window blends of two colours it rounds to whole steps of each channel.
        constexpr double kRounding = 0.98;
        const double needed = large ? SystemColors::kLargeTextContrast : SystemColors::kDeclaredTextContrast;
        if (reached < needed * kRounding) {
            const auto* label = qobject_cast<const QLabel*>(text);
            faint.append(QStringLiteral("%1 \"%2\": %3 on %4, %5")
                             .arg(text->objectName(),
                                  (label ? label->text() : qobject_cast<const QAbstractButton*>(text)->text()).left(40),
                                  letters.name(), QColor(ground).name())
                             .arg(reached, 0, 'f', 2));
        }
    }
    return faint;
}

TEST_F(KeyboardTest, RingsLettersAndTheMarkStandOutInALightAndADarkTheme)
{
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : themes()) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        const QColor windowColour = palette.color(QPalette::Window);
        const QColor baseColour = palette.color(QPalette::Base);
        const auto expectRing = [&](QWidget* control) {
            ASSERT_TRUE(control);
            const QColor ring = ringOf(control);
            ASSERT_TRUE(ring.isValid()) << qPrintable(control->objectName()) << " shows its focus";
            EXPECT_GE(contrast(ring, windowColour), 3.0)
                << qPrintable(control->objectName()) << ": " << qPrintable(ring.name()) << " on the window";
            EXPECT_GE(contrast(ring, baseColour), 3.0)
                << qPrintable(control->objectName()) << ": " << qPrintable(ring.name()) << " on a list";
        };

        // Prominent and bordered buttons, and the mark.
        openDemo();
        expectRing(find<QPushButton>(QStringLiteral("getStartedButton")));
        expectRing(find<QPushButton>(QStringLiteral("previewDemoButton")));
        reachDestination(Step::userMapping);
        QWidget* mark = find(QStringLiteral("demonstrationMark"));
        ASSERT_TRUE(mark);
        const QImage markLook = magnified(mark, mark->rect());
        const QColor markGround = markLook.pixelColor(1, 1);
        EXPECT_GE(contrast(strongestOn(markLook, markGround), markGround), 3.0) << "the mark's words";

        // The accounts' rings and their letters.
        QList<AccountRow*> rows = window->findChildren<AccountRow*>();
        ASSERT_FALSE(rows.isEmpty());
        for (AccountRow* row : rows) {
            SCOPED_TRACE(row->username().toStdString());
            expectRing(row);
            const QList<Avatar*> avatars = row->findChildren<Avatar*>();
            ASSERT_EQ(avatars.size(), 1);
            const QImage letter = magnified(avatars.first(), avatars.first()->rect());
            const QColor circle = letter.pixelColor(letter.width() / 2, 12);
            EXPECT_GE(contrast(strongestOn(letter, circle), circle), 3.0) << "the avatar's letter";
        }
        expectRing(find<QPushButton>(QStringLiteral("backButton")));

        // Check boxes and drop-downs.
        demoSourceAtCategories();
        ASSERT_TRUE(keys.tabTo(checkBoxOf("browserData")));
        expectRing(keys.focus());
        while (shown().currentStep() != Step::preflight)
            shown().goToNext();
        ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("conflictPolicyPicker")) != nullptr; }));
        expectRing(find(QStringLiteral("conflictPolicyPicker")));
    }
    QApplication::setPalette(light);
}

// Small text in colour (a warning's orange, a link's blue, the faintest grey) reads as well as
// the rest, on every screen, in a light and a dark theme.
TEST_F(KeyboardTest, EveryTextReadsInALightAndADarkTheme)
{
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : themes()) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        const auto expectReads = [this](const char* where) {
            settle();
            ASSERT_TRUE(pictureBeforeFaded());
            EXPECT_EQ(textsThatDoNotRead(window.get()), QStringList()) << where;
        };

        openDemo();
        expectReads("welcome");
        // The code with its countdown, then the accounts.
        reachDestination(Step::pairing);
        ASSERT_TRUE(find(QStringLiteral("countdownRing")));
        expectReads("code");
        reachDestination(Step::userMapping);
        expectReads("accounts");

        // What to Move with the missing applications and the developer tools open, their sizes
        // shown; the checks and the review with the choice whose note is in orange.
        demoSourceAtCategories();
        ASSERT_TRUE(keys.activate("engToolsHeader"));
        ASSERT_TRUE(find(QStringLiteral("engToolRow")));
        expectReads("what to move");
        shown().review().setConflictPolicy(ConflictPolicy::ask);
        for (const Step step : {Step::preflight, Step::preflightSummary}) {
            while (shown().currentStep() != step)
                shown().goToNext();
            ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("conflictPolicyNote")) != nullptr; }));
            expectReads(qPrintable(displayName(step)));
        }

        // A transfer with a file issue, paused, and its completion.
        open();
        shown().setDeviceRole(DeviceRole::source);
        while (shown().currentStep() != Step::progress)
            shown().goToNext();
        TransferProgress& progress = *shown().transfer().sharedTransferProgress();
        progress.addFileError(FileError::make(QStringLiteral("~/Documents/a.txt"), QStringLiteral("userFiles"),
                                              QStringLiteral("Permission denied"), clock.now()));
        progress.addVerificationMismatch(QStringLiteral("~/Documents/b.txt"));
        progress.setPaused(true);
        clock.advance(TransferController::kCancelOfferDelay);
        settle();
        find<DisclosureGroup>(QStringLiteral("fileIssues"))->setExpanded(true);
        expectReads("transfer");
        shown().goToNext();
        settle();
        for (DisclosureGroup* list : window->findChildren<DisclosureGroup*>())
            list->setExpanded(true);
        expectReads("completion");
    }
    QApplication::setPalette(light);
}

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
    ASSERT_EQ(shown().currentStep(), Step::roleSelection);
    EXPECT_TRUE(marked());
    ASSERT_TRUE(keys.activate("destinationCard"));
    ASSERT_EQ(shown().currentStep(), Step::discovery);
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
    ASSERT_EQ(shown().currentStep(), Step::pairing);
    EXPECT_EQ(shown().pairing().selectedPeer(), DemoPeerLink::peers().at(2));
    EXPECT_TRUE(marked());

    // The code is the one the screen tells.
    const QString code =
        QRegularExpression(QStringLiteral("\\d{6}")).match(textOf(QStringLiteral("demonstrationCodeHint"))).captured();
    ASSERT_EQ(code.size(), 6);
    ASSERT_TRUE(keys.tabTo("codeField"));
    keys.type(code);
    keys.press(Qt::Key_Return);
    ASSERT_EQ(shown().currentStep(), Step::userMapping);
    EXPECT_TRUE(marked());

    // The other receiving account, then back to the first, and on.
    ASSERT_TRUE(keys.tabTo([](const QWidget& widget) {
        const auto* row = qobject_cast<const AccountRow*>(&widget);
        return row && row->username() == QLatin1String("admin");
    }));
    keys.press(Qt::Key_Return);
    EXPECT_EQ(shown().userMapper().selectedDestinationAccount()->username, QStringLiteral("admin"));
    ASSERT_TRUE(keys.tabTo([](const QWidget& widget) {
        const auto* row = qobject_cast<const AccountRow*>(&widget);
        return row && row->username() == QLatin1String("maya.chen");
    }));
    keys.press(Qt::Key_Return);
    ASSERT_TRUE(keys.activate("continueButton"));
    ASSERT_EQ(shown().currentStep(), Step::progress);
    EXPECT_TRUE(marked());

    while (shown().currentStep() == Step::progress) {
        clock.advance(DemoTransfer::kTickInterval);
        settle();
    }
    ASSERT_EQ(shown().currentStep(), Step::complete);
    EXPECT_TRUE(marked());
    ASSERT_TRUE(keys.activate("viewLogButton"));
    ASSERT_TRUE(find(QStringLiteral("migrationLogSheet")));
    EXPECT_EQ(keys.focus()->objectName(), QStringLiteral("doneButton")) << "the sheet opens on its default";
    keys.press(Qt::Key_Return);
    EXPECT_FALSE(find(QStringLiteral("migrationLogSheet")));
    ASSERT_TRUE(keys.activate("newMigrationButton"));
    EXPECT_EQ(shown().currentStep(), Step::welcome);
    EXPECT_FALSE(demo()) << "the demonstration is over";
    EXPECT_FALSE(marked());
}

TEST_F(KeyboardTest, ADemonstrationAsTheSourceIsFinishedWithoutAnotherComputer)
{
    // Nothing is announced on the network, and no made-up destination has to connect or type:
    // the screens say so and offer to go on.
    open();
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_EQ(shown().currentStep(), Step::roleSelection);
    ASSERT_TRUE(keys.activate("sourceCard"));
    ASSERT_EQ(shown().currentStep(), Step::discovery);
    EXPECT_TRUE(network->services().isEmpty()) << "nothing is announced";
    // The screen says one thing of it.
    const QStringList said = visibleTexts().filter(QStringLiteral("connect"));
    EXPECT_EQ(said, QStringList{QStringLiteral("In this demonstration nothing is announced on the network and no "
                                               "other computer connects.")});
    EXPECT_FALSE(find(QStringLiteral("broadcasting")));
    ASSERT_TRUE(keys.activate("demonstrationContinueButton"));
    ASSERT_EQ(shown().currentStep(), Step::pairing);
    EXPECT_EQ(shown().pairing().codeToShow(), QString::fromLatin1(DemoPeerLink::kPairingCode));
    EXPECT_TRUE(find(QStringLiteral("demonstrationHint")));
    ASSERT_TRUE(keys.activate("demonstrationContinueButton"));
    ASSERT_EQ(shown().currentStep(), Step::userMapping);

    ASSERT_TRUE(test::waitUntil([this] {
        const QWidget* next = find(QStringLiteral("continueButton"));
        return next && next->isEnabled();
    }));
    ASSERT_TRUE(keys.activate("continueButton"));
    ASSERT_EQ(shown().currentStep(), Step::manifest);
    ASSERT_TRUE(keys.activate("startButton"));
    ASSERT_EQ(shown().currentStep(), Step::preflight);
    ASSERT_TRUE(test::waitUntil([this] {
        const QWidget* start = find(QStringLiteral("startButton"));
        return start && start->isEnabled();
    }));
    ASSERT_TRUE(keys.activate("startButton"));
    ASSERT_EQ(shown().currentStep(), Step::preflightSummary);
    ASSERT_TRUE(test::waitUntil([this] {
        const QWidget* start = find(QStringLiteral("startButton"));
        return start && start->isEnabled();
    }));
    ASSERT_TRUE(keys.activate("startButton"));
    ASSERT_EQ(shown().currentStep(), Step::progress);
    while (shown().currentStep() == Step::progress) {
        clock.advance(DemoTransfer::kTickInterval);
        settle();
    }
    ASSERT_EQ(shown().currentStep(), Step::complete);
    ASSERT_TRUE(keys.activate("newMigrationButton"));
    EXPECT_EQ(shown().currentStep(), Step::welcome);
    EXPECT_FALSE(demo());
}

// What one step's screen does from the keyboard: the control a key chooses with, and what the
// choice changed; the drop-down that Escape closes and Return chooses in, if the screen has one.
struct StepKeys {
    const char* name;
    Step step;
    // Brings a demonstration as the destination to the step.
    std::function<void()> reach;
    std::function<bool(const QWidget&)> choice;
    Qt::Key chooseWith;
    std::function<bool()> chosen;
    const char* popup;
    // What shows the focus when the focused control draws none itself; null for the control.
    const char* ringOn = nullptr;
    // Where the choice takes the focus, and what shows it there; none: the focus stays on the
    // control chosen.
    std::function<bool(const QWidget&)> focusAfter = {};
    const char* ringAfterOn = nullptr;
    // The screen puts the focus on its first control; else it leaves the focus to the user,
    // and Return alone does nothing there.
    bool opensOnContent = true;
};

std::function<bool(const QWidget&)> named(const char* name)
{
    return [name](const QWidget& widget) { return widget.objectName() == QLatin1String(name); };
}

std::function<bool(const QWidget&)> accountRow(const char* username)
{
    return [username](const QWidget& widget) {
        const auto* row = qobject_cast<const AccountRow*>(&widget);
        return row && row->username() == QLatin1String(username);
    };
}

TEST_F(KeyboardTest, EveryStepOpensOnItsContentChoosesWithTheKeyboardAndKeepsItsRing)
{
    const auto sourceAt = [this](Step step) {
        return [this, step] {
            demoSourceAtCategories();
            while (shown().currentStep() != step)
                shown().goToNext();
            // The checks' choices come once they have run, the review's once its report is made.
            EXPECT_TRUE(test::waitUntil([this, step] {
                return (step != Step::preflight && step != Step::preflightSummary)
                    || find(QStringLiteral("conflictPolicyPicker")) != nullptr;
            }));
        };
    };
    // Opened by a click the keyboard did not make, and scrolled back to the top: the screen as it
    // opens, its focus where it put it, the card open below.
    const auto openDeveloperTools = [this] {
        demoSourceAtCategories();
        find<QPushButton>(QStringLiteral("engToolsHeader"))->click();
        settle();
        ASSERT_TRUE(developerToolsOpen());
        for (QScrollArea* area : screen()->findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(0);
    };
    const std::vector<StepKeys> steps{
        {"welcome", Step::welcome, [this] { openDemo(); }, named("getStartedButton"),
         Qt::Key_Return, [this] { return shown().currentStep() == Step::roleSelection; }, nullptr},
        {"role", Step::roleSelection, [this] { reachDestination(Step::roleSelection); },
         named("destinationCard"), Qt::Key_Return,
         [this] { return shown().currentStep() == Step::discovery; }, nullptr},
        {"discovery", Step::discovery, [this] { reachDestination(Step::discovery); },
         named("deviceRow"), Qt::Key_Return,
         [this] { return shown().currentStep() == Step::pairing; }, nullptr},
        {"code", Step::pairing, [this] { reachDestination(Step::pairing); }, {}, Qt::Key_Return, {}, nullptr,
         "inputDigits"},
        {"code, once its time ran out", Step::pairing,
         [this] {
             reachDestination(Step::pairing);
             clock.advance(PairingManager::kSessionLifetime);
         },
         named("tryAgainButton"), Qt::Key_Return,
         [this] {
             const QWidget* field = find(QStringLiteral("codeField"));
             return field && field->isVisible();
         },
         nullptr, nullptr, named("codeField"), "inputDigits"},
        {"accounts", Step::userMapping, [this] { reachDestination(Step::userMapping); },
         accountRow("admin"), Qt::Key_Return,
         [this] {
             return shown().userMapper().selectedDestinationAccount()->username == QLatin1String("admin");
         },
         nullptr},
        {"what to move", Step::manifest, sourceAt(Step::manifest),
         checkBoxOf("browserData"), Qt::Key_Return, [this] { return !isSelected("browserData"); },
         nullptr},
        // The conflict policy and the cap are chosen in their open lists.
        {"checks", Step::preflight, sourceAt(Step::preflight), {}, Qt::Key_Down, {}, "conflictPolicyPicker"},
        {"checks, the cap", Step::preflight, sourceAt(Step::preflight), {}, Qt::Key_Down, {}, "bandwidthPicker"},
        // The developer tools' header opens and closes their card, and keeps the focus.
        {"what to move, the developer tools opened with Return", Step::manifest, sourceAt(Step::manifest),
         named("engToolsHeader"), Qt::Key_Return, [this] { return developerToolsOpen(); }, nullptr},
        {"what to move, the developer tools opened with Space", Step::manifest, sourceAt(Step::manifest),
         named("engToolsHeader"), Qt::Key_Space, [this] { return developerToolsOpen(); }, nullptr},
        {"what to move, the developer tools closed with Return", Step::manifest, openDeveloperTools,
         named("engToolsHeader"), Qt::Key_Return, [this] { return !developerToolsOpen(); }, nullptr},
        {"what to move, the developer tools closed with Space", Step::manifest, openDeveloperTools,
         named("engToolsHeader"), Qt::Key_Space, [this] { return !developerToolsOpen(); }, nullptr},
        {"review", Step::preflightSummary, sourceAt(Step::preflightSummary), {}, Qt::Key_Down, {},
         "conflictPolicyPicker"},
        // Cancel, offered while the transfer runs, waits for the user to go to it.
        {"transfer", Step::progress, [this] { transferOfferingCancel(); }, named("cancelTransferButton"),
         Qt::Key_Return, [this] { return shown().currentStep() == Step::complete; }, nullptr, nullptr, {}, nullptr,
         false},
        {"completion", Step::complete, [this] { reachDestination(Step::complete); }, named("viewLogButton"),
         Qt::Key_Return, [this] { return find(QStringLiteral("migrationLogSheet")) != nullptr; }, nullptr},
    };
    for (const StepKeys& row : steps) {
        SCOPED_TRACE(row.name);
        row.reach();
        settle();
        ASSERT_EQ(shown().currentStep(), row.step);
        if (row.opensOnContent) {
            expectContentFirst();
            EXPECT_TRUE(showsRing(row.ringOn ? find(QString::fromLatin1(row.ringOn)) : keys.focus()))
                << "the focus shows on arrival, on "
                << qPrintable(keys.focus() ? keys.focus()->objectName() : QString());
        } else {
            EXPECT_FALSE(focusOnScreen()) << "on " << qPrintable(focusOnScreen()->objectName());
            keys.press(Qt::Key_Return);
            settle();
            EXPECT_EQ(shown().currentStep(), row.step) << "Return alone acts on nothing";
        }

        if (row.popup) {
            ASSERT_TRUE(keys.tabTo(row.popup));
            auto* dropDown = qobject_cast<QComboBox*>(keys.focus());
            ASSERT_TRUE(dropDown);
            keys.press(Qt::Key_F4);
            ASSERT_TRUE(dropDown->view()->isVisible());
            keys.press(Qt::Key_Escape);
            EXPECT_FALSE(dropDown->view()->isVisible());
            EXPECT_EQ(shown().currentStep(), row.step) << "Escape closed the drop-down only";

            // Return in the open list chooses there, and the step's main action stays.
            const int before = dropDown->currentIndex();
            keys.press(Qt::Key_F4);
            ASSERT_TRUE(dropDown->view()->isVisible());
            keys.press(before + 1 < dropDown->count() ? Qt::Key_Down : Qt::Key_Up);
            keys.press(Qt::Key_Return);
            settle();
            EXPECT_FALSE(dropDown->view()->isVisible());
            EXPECT_NE(dropDown->currentIndex(), before) << "Return chose in the list";
            EXPECT_EQ(shown().currentStep(), row.step) << "Return chose in the drop-down only";
            // And back, so that the choice below starts where the screen did.
            keys.press(Qt::Key_F4);
            keys.press(before + 1 < dropDown->count() ? Qt::Key_Up : Qt::Key_Down);
            keys.press(Qt::Key_Return);
            ASSERT_EQ(dropDown->currentIndex(), before);
            ASSERT_EQ(shown().currentStep(), row.step);
        }

        if (!row.choice)
            continue;
        ASSERT_TRUE(keys.tabTo(row.choice));
        keys.press(row.chooseWith);
        settle();
        EXPECT_TRUE(row.chosen());
        if (shown().currentStep() == row.step && !keys.keyWindow()->inherits("QDialog")) {
            ASSERT_TRUE(keys.focus());
            const std::function<bool(const QWidget&)>& holder = row.focusAfter ? row.focusAfter : row.choice;
            EXPECT_TRUE(holder(*keys.focus())) << "the focus is where the choice leaves it, not on "
                                               << qPrintable(keys.focus()->objectName()) << " "
                                               << keys.focus()->metaObject()->className();
            EXPECT_TRUE(showsRing(row.ringAfterOn ? find(QString::fromLatin1(row.ringAfterOn)) : keys.focus()))
                << "its ring shows after the choice";
        }
    }
}

TEST_F(KeyboardTest, AListsRowChangesInPlaceKeepingTheFocusAndItsPlaceInTheTabOrder)
{
    dir.write(QStringLiteral("laptop/home/Documents/a.txt"), "a");
    dir.write(QStringLiteral("laptop/home/Projects/b.txt"), "b");
    const test::ScopedEnv home{"HOME", QFile::encodeName(homeOf())};
    open();
    shown().setDeviceRole(DeviceRole::source);
    shown().categoryManager().loadCategories(shown().profileManager());
    DemoHomeSurvey(shown()).scanDeveloperTools();
    while (shown().currentStep() != Step::manifest)
        shown().goToNext();
    settle();

    struct Row {
        const char* name;
        // Shows the list.
        std::function<void()> open;
        std::function<bool(const QWidget&)> control;
    };
    const auto toggleNamed = [](const char* name) {
        return [name](const QWidget& widget) {
            return qobject_cast<const QAbstractButton*>(&widget) && widget.accessibleName() == QLatin1String(name);
        };
    };
    const Row rows[] = {
        {"a home folder",
         [this] {
             ASSERT_TRUE(keys.tabTo([](const QWidget& widget) {
                 return widget.objectName() == QLatin1String("mainLine")
                     && widget.parentWidget()->property("categoryID").toString() == QLatin1String("userFiles");
             }));
             keys.press(Qt::Key_Return);
             ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("folderCheckBox")) != nullptr; }));
         },
         toggleNamed("Projects")},
        {"a developer-tools entry", [this] { ASSERT_TRUE(keys.activate("engToolsHeader")); }, toggleNamed(".zshrc")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.open();
        ASSERT_TRUE(keys.tabTo(row.control));
        const QPointer<QWidget> chosen = keys.focus();
        const bool was = qobject_cast<QAbstractButton*>(chosen.data())->isChecked();
        keys.press(Qt::Key_Tab);
        const QPointer<QWidget> next = keys.focus();
        keys.press(Qt::Key_Backtab);
        ASSERT_EQ(keys.focus(), chosen.data());

        keys.press(Qt::Key_Return);
        settle();
        ASSERT_TRUE(chosen) << "the row is the same, changed in place";
        EXPECT_NE(qobject_cast<QAbstractButton*>(chosen.data())->isChecked(), was) << "and shows the change";
        EXPECT_EQ(keys.focus(), chosen.data()) << "the focus stays on it";
        EXPECT_TRUE(showsRing(chosen));
        keys.press(Qt::Key_Tab);
        EXPECT_EQ(keys.focus(), next.data()) << "Tab goes on from it as before";
    }

    // An account chosen with Return: its row, and the one it replaces as the choice, stay.
    reachDestination(Step::userMapping);
    ASSERT_TRUE(keys.tabTo(accountRow("maya.chen")));
    const QPointer<QWidget> before = keys.focus();
    ASSERT_TRUE(qobject_cast<AccountRow*>(before.data())->isSelected());
    ASSERT_TRUE(keys.tabTo(accountRow("admin")));
    const QPointer<QWidget> admin = keys.focus();
    keys.press(Qt::Key_Return);
    settle();
    ASSERT_TRUE(admin && before) << "both rows changed in place";
    EXPECT_TRUE(qobject_cast<AccountRow*>(admin.data())->isSelected());
    EXPECT_FALSE(qobject_cast<AccountRow*>(before.data())->isSelected());
    EXPECT_EQ(keys.focus(), admin.data());
    EXPECT_TRUE(showsRing(admin));
}

TEST_F(KeyboardTest, AScreenThatArrivesWhileTheWindowIsNotActiveShowsItsRing)
{
    // Another window has the keys while the step changes.
    const auto elsewhere = [] {
        auto other = std::make_unique<QWidget>();
        other->show();
        other->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(other.get()));
        return other;
    };

    // The accounts, their rows drawing the ring themselves.
    reachDestination(Step::pairing);
    type(QString::fromLatin1(DemoPeerLink::kPairingCode));
    const std::unique_ptr<QWidget> other = elsewhere();
    ASSERT_FALSE(window->isActiveWindow());
    QTest::keyClick(find(QStringLiteral("codeField")), Qt::Key_Return);
    settle();
    ASSERT_EQ(shown().currentStep(), Step::userMapping);
    // The accounts come once they are listed.
    ASSERT_TRUE(test::waitUntil([this] { return qobject_cast<AccountRow*>(window->focusWidget()) != nullptr; }))
        << qPrintable(window->focusWidget() ? window->focusWidget()->objectName() : QString());
    QWidget* focused = window->focusWidget();
    EXPECT_TRUE(showsRing(focused)) << "the ring shows while another window is active";
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_TRUE(showsRing(focused)) << "and once the window is";

    // The completion's first control, once the transfer ends.
    reachDestination(Step::progress);
    const std::unique_ptr<QWidget> another = elsewhere();
    while (shown().currentStep() == Step::progress) {
        clock.advance(DemoTransfer::kTickInterval);
        settle();
    }
    ASSERT_EQ(shown().currentStep(), Step::complete);
    ASSERT_FALSE(window->isActiveWindow());
    focused = window->focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(screen()->isAncestorOf(focused));
    EXPECT_TRUE(showsRing(focused)) << qPrintable(focused->objectName());
}

TEST_F(KeyboardTest, WhatAppearsWhileATransferRunsNeverTakesTheFocus)
{
    transferOfferingCancel();
    settle();
    ASSERT_TRUE(find(QStringLiteral("cancelTransferButton")));
    TransferProgress& progress = *shown().transfer().sharedTransferProgress();
    progress.addFileError(FileError::make(QStringLiteral("~/Documents/a.txt"), QStringLiteral("userFiles"),
                                          QStringLiteral("Permission denied"), clock.now()));
    progress.setPaused(true);
    settle();
    ASSERT_TRUE(find(QStringLiteral("resumeButton")));
    ASSERT_TRUE(find(QStringLiteral("fileIssues")));
    EXPECT_FALSE(focusOnScreen()) << "on " << qPrintable(focusOnScreen()->objectName());

    // Chosen by the user, Resume goes when the transfer resumes; the focus does not fall to
    // Cancel beside it, where the next Return would end the migration.
    ASSERT_TRUE(keys.tabTo("resumeButton"));
    progress.setPaused(false);
    settle();
    ASSERT_FALSE(find(QStringLiteral("resumeButton")));
    EXPECT_FALSE(focusOnScreen() && focusOnScreen()->objectName() == QLatin1String("cancelTransferButton"));
    keys.press(Qt::Key_Return);
    settle();
    EXPECT_EQ(shown().currentStep(), Step::progress);
    EXPECT_FALSE(progress.isCancelled());
}

TEST_F(KeyboardTest, TheWindowActiveAgainDuringATransferKeepsTheFocusOffCancel)
{
    // The user goes to another window and comes back.
    const auto awayAndBack = [this] {
        auto other = std::make_unique<QWidget>();
        other->show();
        other->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    };
    transferOfferingCancel();
    settle();
    ASSERT_TRUE(find(QStringLiteral("cancelTransferButton")));
    ASSERT_FALSE(focusOnScreen());
    for (int round = 0; round < 2; ++round) {
        awayAndBack();
        EXPECT_FALSE(focusOnScreen() && focusOnScreen()->objectName() == QLatin1String("cancelTransferButton"))
            << "round " << round;
    }
    const TransferProgress& progress = *shown().transfer().sharedTransferProgress();
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        keys.press(key);
        settle();
    }
    EXPECT_EQ(shown().currentStep(), Step::progress) << "no key ended the migration";
    EXPECT_FALSE(progress.isCancelled());

    // Where the user put it, the focus stays.
    ASSERT_TRUE(keys.tabTo("cancelTransferButton"));
    QWidget* chosen = keys.focus();
    awayAndBack();
    EXPECT_EQ(keys.focus(), chosen);
    EXPECT_TRUE(chosen->hasFocus());
}

// What the keyboard reaches, and what it opens, shows: the scroll area moves to it.
TEST_F(KeyboardTest, WhatTheKeyboardReachesOrOpensIsScrolledIntoView)
{
    struct Case {
        const char* name;
        // Brings the screen, the focus on the control the key is pressed on.
        std::function<void()> reach;
        Qt::Key key;
        const char* focused;
        // What the key brought, to be seen whole.
        std::function<QWidget*()> brought;
    };
    const Case cases[] = {
        {"Shift+Tab from the footer back to the open developer tools, scrolled away",
         [this] {
             demoSourceAtCategories();
             ASSERT_TRUE(keys.activate("engToolsHeader"));
             ASSERT_TRUE(keys.tabTo("auditReportLink"));
             keys.press(Qt::Key_Tab);
             settle();
             for (QScrollArea* area : screen()->findChildren<QScrollArea*>())
                 area->verticalScrollBar()->setValue(0);
             ASSERT_FALSE(isInView(find(QStringLiteral("auditReportLink"))));
         },
         Qt::Key_Backtab, "auditReportLink", [this] { return keys.focus(); }},
        // The card opens below the header, at the foot of the view: it comes up, the header with it.
        {"Return on the developer tools' header",
         [this] {
             demoSourceAtCategories();
             ASSERT_TRUE(keys.tabTo("engToolsHeader"));
         },
         Qt::Key_Return, "engToolsHeader", [this] { return find(QStringLiteral("engToolsSummary")); }},
        {"Space on the developer tools' header",
         [this] {
             demoSourceAtCategories();
             ASSERT_TRUE(keys.tabTo("engToolsHeader"));
         },
         Qt::Key_Space, "engToolsHeader", [this] { return find(QStringLiteral("engToolsSummary")); }},
        {"the completion's list of entries not moved, opened",
         [this] {
             open();
             shown().setDeviceRole(DeviceRole::source);
             while (shown().currentStep() != Step::complete)
                 shown().goToNext();
             TransferProgress& progress = *shown().transfer().sharedTransferProgress();
             for (int i = 1; i <= 5; ++i) {
                 progress.addVerificationMismatch(QStringLiteral("~/Documents/m%1").arg(i));
                 progress.addFileError(FileError::make(QStringLiteral("~/Documents/f%1").arg(i),
                                                       QStringLiteral("userFiles"), QStringLiteral("Permission denied"),
                                                       clock.now()));
                 progress.addNotMoved({QStringLiteral("~/.local/share/sock%1").arg(i), QStringLiteral("applicationData"),
                                       QStringLiteral("Not a regular file")});
             }
             settle();
             ASSERT_TRUE(keys.tabTo([](const QWidget& widget) {
                 return widget.objectName() == QLatin1String("disclosureToggle")
                     && widget.parentWidget()->objectName() == QLatin1String("notMovedList");
             }));
         },
         Qt::Key_Return, "disclosureToggle",
         [this] { return find<DisclosureGroup>(QStringLiteral("notMovedList"))->findChild<QWidget*>(
                      QStringLiteral("disclosureLines")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        keys.press(c.key);
        settle();
        ASSERT_TRUE(keys.focus());
        EXPECT_EQ(keys.focus()->objectName(), QLatin1String(c.focused));
        EXPECT_TRUE(isInView(keys.focus())) << "the focused control shows";
        QWidget* brought = c.brought();
        ASSERT_TRUE(brought && brought->isVisible());
        EXPECT_TRUE(isInView(brought)) << qPrintable(brought->objectName()) << " shows";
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
    ASSERT_EQ(shown().currentStep(), Step::userMapping);

    // Back from the accounts leaves the pairing, and looks for the other computer again.
    for (const Step expected : {Step::discovery, Step::roleSelection, Step::welcome}) {
        keys.press(Qt::Key_Escape);
        EXPECT_EQ(shown().currentStep(), expected);
    }
    keys.press(Qt::Key_Escape);
    EXPECT_EQ(shown().currentStep(), Step::welcome) << "the first step has no way back";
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
    EXPECT_EQ(shown().currentStep(), Step::userMapping);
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
    EXPECT_EQ(shown().currentStep(), Step::manifest) << "Escape closed the sheet, not the step";
}

// A drop-down that decides what the migration does (whether the new computer's files are
// replaced, how fast the transfer may go) changes only by a choice in its open list. Closed, no
// key that steps through a list, no letter typed and no turn of the wheel moves it, from the first
// entry or from one in the middle; the keys and the wheel scroll the screen instead. Space,
// Alt+Down and F4 open the list, where a choice counts.
TEST_F(KeyboardTest, OnlyAChoiceInTheOpenListChangesADropDownThatDecidesTheMigration)
{
    struct DropDown {
        const char* name;
        Step step;
        const char* picker;
        // Chooses the first entry (0) or one in the middle (1) before the screen is reached.
        std::function<void(int)> start;
        // What the migration would do, as the review holds it.
        std::function<QString()> chosen;
    };
    const auto policyFrom = [this](int entry) {
        shown().review().setConflictPolicy(entry == 0 ? ConflictPolicy::skip : ConflictPolicy::keepNewer);
    };
    const auto policy = [this] { return enumToString(shown().review().conflictPolicy()); };
    const DropDown dropDowns[] = {
        {"the conflict policy on the checks", Step::preflight, "conflictPolicyPicker", policyFrom, policy},
        {"the conflict policy on the review", Step::preflightSummary, "conflictPolicyPicker", policyFrom, policy},
        {"the bandwidth cap on the checks", Step::preflight, "bandwidthPicker",
         [this](int entry) { shown().review().setMaxTransferMbps(entry == 0 ? std::nullopt : std::optional(50)); },
         [this] { return QString::number(shown().review().maxTransferMbps().value_or(0)); }},
    };
    const auto wheel = [](QWidget* widget, int notches) {
        const QPointF centre = QRectF(widget->rect()).center();
        QWheelEvent turn(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &turn);
    };
    for (const DropDown& row : dropDowns) {
        for (const int entry : {0, 1}) {
            SCOPED_TRACE(std::string(row.name) + ", from entry " + std::to_string(entry));
            demoSourceAtCategories();
            row.start(entry);
            while (shown().currentStep() != row.step)
                shown().goToNext();
            ASSERT_TRUE(test::waitUntil([&] { return find(QString::fromLatin1(row.picker)) != nullptr; }));
            settle();
            ASSERT_TRUE(keys.tabTo(row.picker));
            auto* menu = qobject_cast<QComboBox*>(keys.focus());
            ASSERT_TRUE(menu);
            const QString start = row.chosen();
            const int index = menu->currentIndex();
            ASSERT_EQ(index == 0, entry == 0);
            ASSERT_LT(index, menu->count() - 1);
            for (const Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Up, Qt::Key_PageUp,
                                      Qt::Key_Home, Qt::Key_Right, Qt::Key_Left, Qt::Key_O, Qt::Key_S, Qt::Key_A,
                                      Qt::Key_N, Qt::Key_2, Qt::Key_5}) {
                keys.press(key);
                EXPECT_EQ(row.chosen(), start) << QKeySequence(key).toString().toStdString();
                EXPECT_EQ(menu->currentIndex(), index) << QKeySequence(key).toString().toStdString();
                EXPECT_FALSE(menu->view()->isVisible()) << QKeySequence(key).toString().toStdString();
            }
            for (const int notches : {-1, 1, -3, 3}) {
                wheel(menu, notches);
                EXPECT_EQ(row.chosen(), start) << "the wheel turned " << notches;
            }
            EXPECT_EQ(shown().currentStep(), row.step);

            // On a screen too short for what it shows, the keys and the wheel scroll it.
            QScrollArea* area = nullptr;
            for (QWidget* parent = menu->parentWidget(); parent && !area; parent = parent->parentWidget())
                area = qobject_cast<QScrollArea*>(parent);
            ASSERT_TRUE(area);
            area->setMaximumHeight(80);
            settle();
            QScrollBar* bar = area->verticalScrollBar();
            ASSERT_GT(bar->maximum(), 0);
            for (const Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown}) {
                bar->setValue(0);
                keys.press(key);
                EXPECT_GT(bar->value(), 0) << QKeySequence(key).toString().toStdString() << " scrolls down";
                bar->setValue(bar->maximum());
                keys.press(key == Qt::Key_Down ? Qt::Key_Up : Qt::Key_PageUp);
                EXPECT_LT(bar->value(), bar->maximum()) << QKeySequence(key).toString().toStdString() << " back up";
            }
            // The wheel turned over the menu, as the window system delivers it.
            ASSERT_TRUE(pictureBeforeFaded());
            area->ensureWidgetVisible(menu, 0, 0);
            const int before = bar->value();
            const bool down = before < bar->maximum();
            const QPointF centre = QRectF(menu->rect()).center();
            QWindowSystemInterface::handleWheelEvent(window->windowHandle(), menu->mapTo(window.get(), centre),
                                                     menu->mapToGlobal(centre), QPoint(), QPoint(0, down ? -120 : 120));
            settle();
            EXPECT_NE(bar->value(), before) << "the wheel scrolls";
            EXPECT_EQ(keys.focus(), menu);
            EXPECT_EQ(row.chosen(), start);
            area->setMaximumHeight(QWIDGETSIZE_MAX);
            settle();

            // The keys that open the list open it; a choice in it is what counts.
            for (const auto& [key, modifiers] : {std::pair(Qt::Key_Space, Qt::NoModifier),
                                                 std::pair(Qt::Key_Down, Qt::AltModifier),
                                                 std::pair(Qt::Key_F4, Qt::NoModifier)}) {
                QTest::keyClick(menu, key, modifiers);
                settle();
                EXPECT_TRUE(menu->view()->isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
                keys.press(Qt::Key_Escape);
                EXPECT_EQ(row.chosen(), start);
            }
            keys.press(Qt::Key_Space);
            ASSERT_TRUE(menu->view()->isVisible());
            keys.press(Qt::Key_Down);
            keys.press(Qt::Key_Return);
            settle();
            EXPECT_NE(row.chosen(), start) << "chosen in the open list";
            EXPECT_EQ(menu->currentIndex(), index + 1);
            EXPECT_EQ(shown().currentStep(), row.step);
        }
    }
}

// The review opens at its top, on its first line, and Tab reads what it says, card by card,
// before the conflict policy below it: what moves and where, the conflicts, the connection.
TEST_F(KeyboardTest, TheReviewOpensAtItsTopAndTabReadsItsSummary)
{
    demoSourceAtCategories();
    while (shown().currentStep() != Step::preflightSummary)
        shown().goToNext();
    ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("conflictPolicyPicker")) != nullptr; }));
    settle();
    auto* area = find<QScrollArea>(QStringLiteral("reviewScroll"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "it opens at its top";
    ASSERT_TRUE(keys.focus());
    EXPECT_EQ(keys.focus()->objectName(), QStringLiteral("headline"));

    QStringList read;
    for (int presses = 0; presses < 100 && keys.focus()->objectName() != QLatin1String("conflictPolicyPicker");
         ++presses) {
        EXPECT_TRUE(isInView(keys.focus())) << qPrintable(keys.focus()->accessibleName());
        EXPECT_TRUE(showsRing(keys.focus())) << qPrintable(keys.focus()->accessibleName());
        read.append(keys.focus()->accessibleName());
        keys.press(Qt::Key_Tab);
    }
    ASSERT_EQ(keys.focus()->objectName(), QStringLiteral("conflictPolicyPicker"));
    const QString all = read.join(QLatin1Char('\n'));
    const PreFlightReport& report = *shown().review().preFlightReport();
    const QStringList said{QStringLiteral("What's moving"), QStringLiteral("Conflicts on destination"),
                           QStringLiteral("If a file already exists"),
                           ReviewText::filesAndSize(report.totalFiles, report.totalBytes)};
    for (const QString& expected : said) {
        EXPECT_TRUE(all.contains(expected)) << qPrintable(expected) << " in\n" << qPrintable(all);
    }
    for (const CategorySummary& category : report.categories) {
        EXPECT_TRUE(all.contains(ReviewText::categoryName(category.category) + QStringLiteral(", ")
                                 + ReviewText::filesAndSize(category.fileCount, category.totalBytes)))
            << qPrintable(category.category) << " in\n" << qPrintable(all);
    }
    EXPECT_FALSE(read.contains(QString())) << "every stop has something to read";
}

// A label's words as an assistive tool hears them, on one line.
QString wordsOf(const QLabel& label)
{
    QString words = label.accessibleName();
    if (words.isEmpty()) {
        const bool rich = label.textFormat() == Qt::RichText
            || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
        words = rich ? QTextDocumentFragment::fromHtml(label.text()).toPlainText() : label.text();
    }
    return words.replace(QChar::LineSeparator, QLatin1Char(' ')).replace(QChar::ParagraphSeparator, QLatin1Char(' '))
        .simplified();
}

// What a stop of the keyboard tells an assistive tool: its name and description, or a button's
// words.
QString toldBy(const QWidget& stop)
{
    QString told = stop.accessibleName() + QLatin1Char(' ') + stop.accessibleDescription();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&stop); button && stop.accessibleName().isEmpty())
        told += QLatin1Char(' ') + button->text();
    return told.simplified();
}

// Where `widget` begins in the whole of what `root` shows, however far it is scrolled.
int documentTop(const QWidget* widget, const QWidget* root)
{
    int top = widget->mapTo(root, QPoint()).y();
    for (const QWidget* parent = widget->parentWidget(); parent && parent != root; parent = parent->parentWidget()) {
        if (const auto* area = qobject_cast<const QScrollArea*>(parent))
            top += area->verticalScrollBar()->value();
    }
    return top;
}

// Every text a screen or sheet shows is read by a stop of the keyboard, and Tab takes them in
// the order they read, top to bottom: the lines of the checks, the completion's headline, figures
// and listed lines (also of a cancelled migration), the developer tools' audit and plan, and the
// staged preferences with their bundles or without any. A step's heading is its window's title,
// and no stop. The checks and the completion open at their top, on their first line.
TEST_F(KeyboardTest, EveryTextOfTheChecksTheCompletionAndTheirSheetsIsReadFromTheKeyboardInOrder)
{
    // A completion as the source, with something in each of its lists, opened.
    const auto completion = [this](bool cancelled) {
        open();
        shown().setDeviceRole(DeviceRole::source);
        while (shown().currentStep() != Step::complete)
            shown().goToNext();
        TransferProgress& progress = *shown().transfer().sharedTransferProgress();
        progress.addVerificationMismatch(QStringLiteral("~/Documents/changed.txt"));
        progress.addFileError(FileError::make(QStringLiteral("~/Documents/locked.txt"), QStringLiteral("userFiles"),
                                              QStringLiteral("Permission denied"), clock.now()));
        progress.addNotMoved({QStringLiteral("~/.local/share/socket"), QStringLiteral("applicationData"),
                              QStringLiteral("Not a regular file")});
        progress.addNote({QStringLiteral("~/Music"), QStringLiteral("userFiles"), QStringLiteral("Placed as Musik")});
        if (cancelled) {
            progress.addConflictOutcome(
                ConflictOutcome::make(QStringLiteral("~/Documents/edited.txt"), QStringLiteral("userFiles"),
                                      QString::fromLatin1(ConflictOutcome::kKept), clock.now(),
                                      QString::fromLatin1(ConflictOutcome::kChangedSinceItLanded)));
            progress.setCancelled(true);
        }
        settle();
        for (DisclosureGroup* list : screen()->findChildren<DisclosureGroup*>())
            list->setExpanded(true);
        settle();
    };
    const auto developerTools = [this](bool plan) {
        demoSourceAtCategories();
        ASSERT_TRUE(keys.activate("engToolsHeader"));
        ASSERT_TRUE(keys.activate("auditReportLink"));
        ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("auditTab")) != nullptr; }));
        if (plan) {
            ASSERT_TRUE(click(QStringLiteral("planTabButton")));
        }
        settle();
        ASSERT_TRUE(find(plan ? QStringLiteral("migrationPlanTab") : QStringLiteral("auditTab")));
    };
    const auto stagedPreferences = [this](bool any) {
        open();
        shown().setDeviceRole(DeviceRole::destination);
        while (shown().currentStep() != Step::complete)
            shown().goToNext();
        if (any) {
            test::stageBundle(shown(), QStringLiteral("com.example.Editor"), QStringLiteral("Example Editor"),
                              {{QStringLiteral("com.example.Editor.plist"), "editor"}});
            test::stageBundle(shown(), QStringLiteral("com.example.Mail"), QStringLiteral("Example Mail"),
                              {{QStringLiteral("com.example.Mail.plist"), "mail"}}, std::chrono::hours(1));
            clock.advance(std::chrono::hours(2));
            shown().stagedPrefService().setHomebrewDetectedAt(QStringLiteral("/home/linuxbrew/.linuxbrew/bin/brew"));
        }
        settle();
        ASSERT_TRUE(click(QStringLiteral("stagedPrefsButton")));
        ASSERT_TRUE(find(any ? QStringLiteral("bundleRow") : QStringLiteral("emptyState")));
    };

    struct Case {
        const char* name;
        std::function<void()> reach;
        // What is read: the step's screen, or the named sheet.
        const char* sheet;
        // The first stop at the top of the screen, when it opens on one.
        const char* opensOn;
    };
    const Case cases[] = {
        {"the checks",
         [this] {
             demoSourceAtCategories();
             // Its note shows too.
             shown().review().setConflictPolicy(ConflictPolicy::ask);
             while (shown().currentStep() != Step::preflight)
                 shown().goToNext();
             ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("conflictPolicyNote")) != nullptr; }));
             settle();
         },
         nullptr, "checkRow"},
        {"the completion", [&] { completion(false); }, nullptr, "completionHeadline"},
        {"a cancelled migration", [&] { completion(true); }, nullptr, "completionHeadline"},
        {"the developer tools' audit", [&] { developerTools(false); }, "engineeringToolsSheet", nullptr},
        {"the developer tools' plan", [&] { developerTools(true); }, "engineeringToolsSheet", nullptr},
        {"the staged preferences", [&] { stagedPreferences(true); }, "stagedPrefsSheet", nullptr},
        {"no staged preferences", [&] { stagedPreferences(false); }, "stagedPrefsSheet", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        QWidget* root = c.sheet ? find(QString::fromLatin1(c.sheet)) : screen();
        ASSERT_TRUE(root);
        ASSERT_TRUE(keys.focus());
        if (c.opensOn) {
            EXPECT_EQ(keys.focus()->objectName(), QLatin1String(c.opensOn));
            for (const QScrollArea* area : root->findChildren<QScrollArea*>())
                EXPECT_EQ(area->verticalScrollBar()->value(), 0) << qPrintable(area->objectName()) << " is at its top";
        }
        const QList<QWidget*> reached = tabRound(root);
        ASSERT_FALSE(reached.isEmpty());

        // Each shown text, and the first stop in Tab's order that reads it.
        struct Text {
            const QLabel* label;
            QString words;
            int stop;
        };
        QList<Text> texts;
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            const QString words = wordsOf(*label);
            const bool hasWords = std::any_of(words.begin(), words.end(), [](QChar c) { return c.isLetterOrNumber(); });
            bool heading = false;
            for (const QWidget* parent = label; parent && !heading; parent = parent->parentWidget())
                heading = parent->inherits("zuvo::StepHeader");
            if (!label->isVisible() || !hasWords || heading)
                continue;
            int stop = -1;
            for (int i = 0; i < reached.size() && stop < 0; ++i) {
                const QWidget* reader = reached.at(i);
                // A stop round the text, or a control of the same row that says it (a switch its
                // entry's line).
                const bool beside = reader == label || reader->isAncestorOf(label)
                    || (!qobject_cast<const ReadingStop*>(reader) && reader->parentWidget() == label->parentWidget());
                if (beside && toldBy(*reader).contains(words))
                    stop = i;
            }
            EXPECT_GE(stop, 0) << "no stop reads \"" << qPrintable(words) << "\" (" << qPrintable(label->objectName())
                               << ")";
            texts.append({label, words, stop});
        }
        ASSERT_FALSE(texts.isEmpty());
        // A text wholly above another is read before it.
        for (const Text& above : std::as_const(texts)) {
            for (const Text& below : std::as_const(texts)) {
                if (above.stop < 0 || below.stop < 0)
                    continue;
                const int bottom = documentTop(above.label, root) + above.label->height();
                if (bottom <= documentTop(below.label, root)) {
                    EXPECT_LE(above.stop, below.stop) << "\"" << qPrintable(above.words) << "\" is read after \""
                                                      << qPrintable(below.words) << "\"";
                }
            }
        }
        if (c.sheet)
            keys.press(Qt::Key_Escape);
    }
}

// The accounts screen opens on its first list, and Tab reads what it says of the mapping after
// the lists.
TEST_F(KeyboardTest, TheAccountsScreenOpensAtItsTopAndTabReadsWhatWillHappen)
{
    reachDestination(Step::userMapping);
    ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("mappingSentence")) != nullptr; }));
    settle();
    auto* area = find<QScrollArea>(QStringLiteral("mappingScroll"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    QStringList read;
    for (int presses = 0; presses < 100 && !inFooter(keys.focus()); ++presses) {
        EXPECT_TRUE(isInView(keys.focus())) << qPrintable(keys.focus()->accessibleName());
        read.append(keys.focus()->accessibleName());
        keys.press(Qt::Key_Tab);
    }
    const QString all = read.join(QLatin1Char('\n'));
    const QString sentence =
        QTextDocumentFragment::fromHtml(find<QLabel>(QStringLiteral("mappingSentence"))->text()).toPlainText();
    EXPECT_TRUE(all.contains(QStringLiteral("Here's what will happen, ") + sentence)) << qPrintable(all);
    EXPECT_TRUE(all.contains(QStringLiteral("Since the usernames are different"))) << qPrintable(all);
}

} // namespace
} // namespace zuvo
