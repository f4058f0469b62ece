/*
 * Builds the pre-flight checks step: a header, a scrolling column whose sections are rebuilt from
 * scratch on each refresh, and a footer with Back and Start. While the review says checks are
 * running, the sections are a single busy line; otherwise they are the check rows (blockers, then
 * warnings, then passed checks), a conflict policy card and a bandwidth card. refresh runs on the
 * result and running signals, while a change of the cap only reselects the bandwidth menu. The
 * checks start on the first show, and Start is enabled and acts only when the review allows
 * leaving the checks.
 */
#include "UI/Preflight/PreflightView.h"

#include "App/ReviewController.h"
#include "UI/Components/BottomBar.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/Card.h"
#include "UI/Components/DeliberateMenu.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Preflight/ConflictPolicyMenu.h"
#include "UI/Preflight/ConflictPolicyNote.h"
#include "UI/Preflight/StepHeader.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace zuvo {

namespace checks {
namespace {

// One entry of the bandwidth menu: a label left untranslated here and translated through tr when
// added, and the cap in megabits carried as the item's data.
struct Bandwidth {
    const char* label;
    int megabits;
};

// 0 is no limit.
constexpr std::array kBandwidths{
    Bandwidth{QT_TRANSLATE_NOOP("zuvo::PreflightView", "No limit"), 0},
    Bandwidth{QT_TRANSLATE_NOOP("zuvo::PreflightView", "50 Mbps (work mostly)"), 50},
    Bandwidth{QT_TRANSLATE_NOOP("zuvo::PreflightView", "25 Mbps (background)"), 25},
};

// The text set on a row's "state" property; the empty string after the switch is reached only by a
// value outside the enum.
const char* stateName(PreflightView::CheckState state)
{
    switch (state) {
    case PreflightView::CheckState::ok:
        return "ok";
    case PreflightView::CheckState::warning:
        return "warning";
    case PreflightView::CheckState::blocker:
        return "blocker";
    }
    return "";
}

// Both section cards get this look: radius 10 and the control background of the given palette,
// with `name` as the object name.
Card* sectionCard(const QPalette& palette, const char* name)
{
    auto* card = new Card;
    card->setObjectName(QString::fromLatin1(name));
    card->setRadius(10);
    card->setFill(SystemColors::controlBackground(palette));
    return card;
}

// A section's column: its title, its menu and the note below, 6 apart. The texts are stops for
// the keyboard whose rings take part of the inset and the spacing; the menu keeps to their edges.
QVBoxLayout* sectionColumn(Card* card, QLabel* title, QComboBox* menu, QLabel* note)
{
    // With a ring room of r, the layout margin is 14 − r and the stop adds r back, so the text
    // itself sits 14 from the card's edge.
    constexpr int kInset = 14 - ReadingStop::kRingRoom;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(6 - ReadingStop::kRingRoom);
    column->addWidget(ReadingStop::around(title));
    auto* menuRow = new QHBoxLayout;
    // The ring room on both sides lines the menu's edges up with the texts inside their stops.
    menuRow->setContentsMargins(ReadingStop::kRingRoom, 0, ReadingStop::kRingRoom, 0);
    menuRow->addWidget(menu);
    menuRow->addStretch(1);
    column->addLayout(menuRow);
    column->addWidget(ReadingStop::around(note));
    return column;
}

} // namespace
} // namespace checks

PreflightView::PreflightView(ReviewController& review, QWidget* parent)
    : QWidget(parent)
    , m_review(review)
    , m_content(new QVBoxLayout)
{
    setObjectName(QStringLiteral("preflightScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 32, 0, 0);
    column->setSpacing(0);

    column->addWidget(
        new StepHeader(tr("Pre-flight checks"), tr("A quick health check before the migration starts.")));
    setWindowTitle(tr("Pre-flight checks"));
    column->addSpacing(20);

    m_content->setContentsMargins(40, 0, 40, 24);
    m_content->setSpacing(0);
    auto* scroll = new ScrollColumn(m_content);
    scroll->setObjectName(QStringLiteral("preflightScroll"));
    column->addWidget(scroll, 1);

    auto* bar = new BottomBar(tr("Start Migration"));
    bar->setContentsMargins(40, 12, 40, 28);
    connect(bar->backButton(), &QPushButton::clicked, &m_review, &StepController::goBack);
    m_start = bar->primaryButton();
    m_start->setObjectName(QStringLiteral("startButton"));
    connect(m_start, &QPushButton::clicked, this, [this] {
        // The click checks canLeavePreflightChecks again rather than relying only on the enabled
        // state set by the last refresh.
        if (m_review.canLeavePreflightChecks())
            m_review.goToNext();
    });
    column->addWidget(bar);

    connect(&m_review, &ReviewController::preflightResultChanged, this, &PreflightView::refresh);
    connect(&m_review, &ReviewController::arePreflightChecksRunningChanged, this, &PreflightView::refresh);
    // A change of the cap only reselects the menu, so the menu is not rebuilt under the user's
    // choice.
    connect(&m_review, &ReviewController::maxTransferMbpsChanged, this, &PreflightView::showBandwidthChoice);
    refresh();
}

void PreflightView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Guards so that the checks run on the first show only.
    if (m_appeared)
        return;
    m_appeared = true;
    // Runs to its end; the checker's result reaches the screen through its signals.
    m_review.runPreflightChecks();
}

void PreflightView::refresh()
{
    // The old sections are hidden at once and deleted later; they own the old bandwidth menu,
    // hence the pointer is cleared next, so showBandwidthChoice does nothing until
    // bandwidthSection builds a new one.
    if (m_sections) {
        m_sections->hide();
        m_sections->deleteLater();
    }
    m_bandwidth = nullptr;
    m_sections = new QWidget;
    m_sections->setObjectName(QStringLiteral("preflightSections"));
    auto* column = new QVBoxLayout(m_sections);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // While checks run, only the busy line is shown and no result is read.
    if (m_review.arePreflightChecksRunning()) {
        auto* running = new ReadingStop;
        running->setObjectName(QStringLiteral("runningChecks"));
        auto* row = new QHBoxLayout(running);
        row->setContentsMargins(ReadingStop::ringRoom());
        row->setSpacing(12);
        row->addWidget(new BusyIndicator);
        QLabel* text = Typography::label(tr("Running checks…"), TextStyle::body, QFont::Normal, Tone::secondary);
        text->setWordWrap(false);
        row->addWidget(text);
        auto* line = new QHBoxLayout;
        // 24 above and below, less the ring room the stop adds on each side.
        line->setContentsMargins(0, 24 - ReadingStop::kRingRoom, 0, 24 - ReadingStop::kRingRoom);
        line->addStretch(1);
        line->addWidget(running);
        line->addStretch(1);
        column->addLayout(line);
    } else {
        refreshChecklist(column);
        column->addSpacing(12);
        column->addWidget(conflictPolicySection());
        column->addSpacing(12);
        column->addWidget(bandwidthSection());
        // Sets the new menu to the current cap, since the menu is built with no selection tied to
        // it.
        showBandwidthChoice();
    }
    // The stretch keeps the sections at the top of the scroll column.
    column->addStretch(1);
    m_content->addWidget(m_sections);
    // Shown now rather than when the event loop comes round, so that the focus the screen gives
    // as it opens lands on what it shows, never on the footer meanwhile.
    m_sections->show();
    m_start->setEnabled(m_review.canLeavePreflightChecks());
}

void PreflightView::refreshChecklist(QVBoxLayout* column)
{
    // Blockers first, then warnings, then each check that passed; a check that did not pass has no
    // row of its own here.
    const PreflightResult& result = m_review.preflightResult();
    for (const QString& blocker : result.blockers)
        column->addWidget(row(CheckState::blocker, blocker));
    for (const QString& warning : result.warnings)
        column->addWidget(row(CheckState::warning, warning));
    if (result.sourceHomeReadable)
        column->addWidget(row(CheckState::ok, tr("Source home folder readable")));
    // Without the destination's own figures there is nothing to pass: the warning says so.
    if (result.destinationSpaceChecked && result.destinationSpaceAvailable) {
        // Free space and the requirement, each through ByteText, joined by translated pieces.
        column->addWidget(row(CheckState::ok, tr("Destination has ") + ByteText::of(result.destinationFreeBytes)
                                                  + tr(" free (need ") + ByteText::of(result.requiredBytes)
                                                  + QStringLiteral(")")));
    }
    if (result.sourcePowerConnected)
        column->addWidget(row(CheckState::ok, tr("On AC power")));
    if (result.destinationMDMEnrolled)
        column->addWidget(row(CheckState::ok, tr("Destination is enrolled in device management")));
    if (result.browsersClosed)
        column->addWidget(row(CheckState::ok, tr("Browsers closed")));
}

QWidget* PreflightView::row(CheckState state, const QString& text)
{
    // Each state picks its symbol and colour; ok rows use the secondary tone, so blockers and
    // warnings stand out in primary.
    QString symbol;
    QColor color;
    switch (state) {
    case CheckState::ok:
        symbol = QStringLiteral("checkmark.circle.fill");
        color = SystemColors::green();
        break;
    case CheckState::warning:
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        color = SystemColors::orange();
        break;
    case CheckState::blocker:
        symbol = QStringLiteral("xmark.octagon.fill");
        color = SystemColors::red();
        break;
    }
    // Read from the keyboard as one line, its ring round the symbol and the text.
    auto* line = new ReadingStop;
    line->setObjectName(QStringLiteral("checkRow"));
    // The state's name as a dynamic property, readable as "ok", "warning" or "blocker".
    line->setProperty("state", QString::fromLatin1(checks::stateName(state)));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(ReadingStop::kRingRoom, 4, ReadingStop::kRingRoom, 4);
    layout->setSpacing(10);
    // A fixed width of 18 keeps the texts of all rows aligned whichever symbol they show; the top
    // alignment and 1-pixel margin hold the symbol at the first line when the text wraps.
    auto* iconBox = new QWidget;
    iconBox->setFixedWidth(18);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 1, 0, 0);
    iconLayout->addWidget(new SymbolIcon(symbol, 15, color), 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(iconBox, 0, Qt::AlignTop);
    QLabel* label = Typography::label(text, TextStyle::body, QFont::Normal,
                                      state == CheckState::ok ? Tone::secondary : Tone::primary);
    label->setObjectName(QStringLiteral("checkText"));
    layout->addWidget(label, 1);
    return line;
}

QWidget* PreflightView::conflictPolicySection()
{
    Card* card = checks::sectionCard(palette(), "conflictPolicyCard");
    checks::sectionColumn(
        card,
        Typography::label(tr("If a file already exists on the destination"), TextStyle::subheadline, QFont::DemiBold),
        new ConflictPolicyMenu(m_review),
        new ConflictPolicyNote(m_review, tr("Locked by your organisation’s configuration profile.")));
    return card;
}

QWidget* PreflightView::bandwidthSection()
{
    // A cap set by the profile disables the menu and changes the note.
    const std::optional<qint64>& fixed = m_review.fixedMaxTransferMbps();
    Card* card = checks::sectionCard(palette(), "bandwidthCard");
    // The cap changes only by a choice in its open list, as the policy does.
    m_bandwidth = new DeliberateMenu;
    m_bandwidth->setObjectName(QStringLiteral("bandwidthPicker"));
    m_bandwidth->setAccessibleName(tr("Bandwidth"));
    // Three items in the order of kBandwidths, each carrying its megabits as data.
    for (const checks::Bandwidth& choice : checks::kBandwidths)
        m_bandwidth->addItem(tr(choice.label), choice.megabits);
    m_bandwidth->setEnabled(!fixed);
    // activated fires on the user's choice and not on setCurrentIndex, so showBandwidthChoice does
    // not write back. "No limit" (0) is sent as nullopt; "25 Mbps" sends 25.
    connect(m_bandwidth, &QComboBox::activated, this, [this](int index) {
        const int megabits = m_bandwidth->itemData(index).toInt();
        m_review.setMaxTransferMbps(megabits == 0 ? std::nullopt : std::optional<int>(megabits));
    });
    // The note names the fixed cap, e.g. a profile cap of 100 reads "…profile (100 Mbps).".
    QLabel* note = Typography::label(
        fixed ? tr("Locked by your organisation’s configuration profile (") + QString::number(*fixed) + tr(" Mbps).")
              : tr("Choose ‘work mostly’ to keep enough headroom for video calls during the migration."),
        TextStyle::caption, QFont::Normal, Tone::secondary);
    note->setObjectName(QStringLiteral("bandwidthNote"));
    checks::sectionColumn(card, Typography::label(tr("Bandwidth"), TextStyle::subheadline, QFont::DemiBold),
                          m_bandwidth, note);
    return card;
}

void PreflightView::showBandwidthChoice()
{
    if (m_bandwidth) {
        // A cap the profile set that is none of the choices shows as no choice.
        m_bandwidth->setCurrentIndex(m_bandwidth->findData(m_review.maxTransferMbps().value_or(0)));
    }
}

} // namespace zuvo
