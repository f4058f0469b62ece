/*
 * Builds the welcome screen from top to bottom in one column: the branding, the title and
 * subtitle, an optional "Managed by" line, a warning when the migration window is closed, and the
 * start buttons. Both buttons and both shortcuts lead to WelcomeController::getStarted. Alt, the
 * demo button or Ctrl+Shift+Return turns the start into a demonstration. On the first show only,
 * the view asks the controller to look for unfinished transfers. Once the controller reports them,
 * the view opens a ResumeAttemptView sheet over itself.
 */
#include "UI/Welcome/WelcomeView.h"

#include "App/WelcomeController.h"
#include "UI/Components/BrandingView.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Card.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Welcome/ResumeAttemptView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// Pads both fields to two digits, so 9 hours and 5 minutes reads "09:05".
QString clockText(const TimeOfDay& time)
{
    return QStringLiteral("%1:%2").arg(time.hour, 2, 10, QLatin1Char('0')).arg(time.minute, 2, 10, QLatin1Char('0'));
}

} // namespace

WelcomeView::WelcomeView(WelcomeController& welcome, QWidget* parent)
    : QWidget(parent)
    , m_welcome(welcome)
    , m_getStarted(Buttons::prominent(tr("Get Started")))
{
    setObjectName(QStringLiteral("welcomeScreen"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 32);
    column->setSpacing(24);
    // The stretch comes first and none follows it, so the content sits at the bottom of the
    // column, just above the 32-pixel bottom margin.
    column->addStretch(1);
    column->addWidget(new BrandingView(m_welcome), 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    QLabel* title = Typography::label(QStringLiteral("zuvo"), TextStyle::largeTitle, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    titles->addWidget(title);
    QLabel* subtitle
        = Typography::label(tr("Move your data to a new computer."), TextStyle::title3, QFont::Normal, Tone::secondary);
    subtitle->setAlignment(Qt::AlignCenter);
    titles->addWidget(subtitle);
    column->addLayout(titles);

    // The row is built only when the controller gives an organisation name. Without one, the
    // titles are followed directly by the warning or the buttons.
    if (const std::optional<QString>& organisation = m_welcome.brandingName()) {
        auto* managedBy = new QWidget;
        managedBy->setObjectName(QStringLiteral("managedBy"));
        auto* row = new QHBoxLayout(managedBy);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* icon = new SymbolIcon(QStringLiteral("building.2.fill"), 11);
        Typography::setTone(icon, Tone::tertiary);
        row->addWidget(icon);
        QLabel* text = Typography::label(tr("Managed by %1").arg(*organisation), TextStyle::caption, QFont::Normal,
                                         Tone::tertiary);
        text->setObjectName(QStringLiteral("managedByText"));
        text->setWordWrap(false);
        row->addWidget(text);
        column->addWidget(managedBy, 0, Qt::AlignHCenter);
    }

    // One reading drives both the warning card and the enabled state of Get Started, so within
    // this view the two always agree.
    const bool withinWindow = m_welcome.isWithinMigrationWindow();
    if (!withinWindow)
        column->addWidget(buildMigrationWindowWarning(), 0, Qt::AlignHCenter);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    m_getStarted->setObjectName(QStringLiteral("getStartedButton"));
    m_getStarted->setFixedWidth(180);
    m_getStarted->setToolTip(
        tr("Get Started (Ctrl+Return)\nDemonstration: Ctrl+Shift+Return, or Alt+click"));
    // Outside the window the button is disabled. Both shortcuts below check that state, so neither
    // key can start what the button would refuse.
    m_getStarted->setEnabled(withinWindow);
    connect(m_getStarted, &QPushButton::clicked, this, &WelcomeView::getStarted);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_getStarted->isEnabled())
            getStarted();
    });
    // Many window managers take Alt+click for moving the window; the keys always reach us.
    auto* demonstration = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), this);
    connect(demonstration, &QShortcut::activated, this, [this] {
        if (m_getStarted->isEnabled())
            previewDemo();
    });
    buttons->addWidget(m_getStarted, 0, Qt::AlignHCenter);

    // This button calls previewDemo directly, so it starts a demonstration whatever keys are held.
    if (m_welcome.isDemonstrationOffered()) {
        QPushButton* demo = Buttons::bordered(tr("Preview Demo"), Buttons::Size::regular);
        demo->setObjectName(QStringLiteral("previewDemoButton"));
        demo->setFont(Typography::font(TextStyle::callout));
        // The glyph is drawn in the button's text colour at this widget's device pixel ratio, so
        // it stays sharp on high-density screens.
        demo->setIcon(SymbolIcon::pixmap(QStringLiteral("play.circle"), 14, palette().color(QPalette::ButtonText),
                                         devicePixelRatioF()));
        connect(demo, &QPushButton::clicked, this, &WelcomeView::previewDemo);
        buttons->addWidget(demo, 0, Qt::AlignHCenter);
    }

    column->addLayout(buttons);
}

QWidget* WelcomeView::buildMigrationWindowWarning()
{
    auto* card = new Card;
    card->setObjectName(QStringLiteral("migrationWindowWarning"));
    card->setFill(SystemColors::withOpacity(SystemColors::orange(), 0.08));
    card->setRadius(8);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("clock.badge.exclamationmark"), 20, SystemColors::orange()));

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    QLabel* headline = Typography::label(tr("Migration not available right now"), TextStyle::callout, QFont::Medium);
    headline->setWordWrap(false);
    lines->addWidget(headline);
    const std::optional<TimeOfDay>& start = m_welcome.migrationWindowStart();
    const std::optional<TimeOfDay>& end = m_welcome.migrationWindowEnd();
    // The hours line appears only when both ends are known; if either is missing, the card shows
    // the headline alone. With 08:00 and 18:30 it reads "Available 08:00 – 18:30".
    if (start && end) {
        QLabel* hours = Typography::label(tr("Available %1 \u2013 %2").arg(clockText(*start), clockText(*end)),
                                          TextStyle::caption, QFont::Normal, Tone::secondary);
        hours->setObjectName(QStringLiteral("migrationWindowHours"));
        hours->setWordWrap(false);
        lines->addWidget(hours);
    }
    row->addLayout(lines);
    return card;
}

void WelcomeView::getStarted()
{
    // The keys held now, not those of the click: Alt turns the start into a demonstration.
    m_welcome.getStarted(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
}

void WelcomeView::previewDemo()
{
    // Always asks for a demonstration, whatever keys are held.
    m_welcome.getStarted(true);
}

void WelcomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows return here, so the scan runs at most once for each view and the sheet is
    // offered at most once.
    if (m_wasShown)
        return;
    m_wasShown = true;
    // Offered once they are read, by when the window is up for the sheet to sit on.
    connect(&m_welcome, &WelcomeController::unfinishedTransfersFound, this, &WelcomeView::offerUnfinishedTransfers,
            Qt::SingleShotConnection);
    // The connection is made before this call, so a report emitted while the call is still running
    // is not missed. Being single-shot, the connection drops after the first report.
    m_welcome.lookForUnfinishedTransfers();
}

void WelcomeView::offerUnfinishedTransfers()
{
    QList<ResumeState> states = m_welcome.unfinishedTransfers();
    // A window that closed meanwhile asks nothing: the checkpoints stay for later.
    if (states.isEmpty() || !window()->isVisible())
        return;
    // The sheet is a child of this view and deletes itself when it closes, so no offer outlives
    // its sheet. The list is moved into the sheet, which holds it.
    auto* sheet = new ResumeAttemptView(m_welcome, std::move(states), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace zuvo
