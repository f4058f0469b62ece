/*
 * Sheet listing the unfinished migrations that resume data was found for. It shows one card per
 * ResumeState with its source host, last activity, bytes received and file count, plus a Discard
 * button, and Skip accepts the sheet. Discarding a card starts the controller's discard, removes
 * that state from m_states and deletes the card. When no state is left the sheet accepts itself;
 * otherwise the title's plural and the sheet's size are updated.
 */
#include "UI/Welcome/ResumeAttemptView.h"

#include "App/WelcomeController.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Platform/DateFormatter.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Card.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// This separator is placed between the three facts of a card's activity line.
const QString kSeparator = QStringLiteral(" \u00B7 ");

} // namespace

ResumeAttemptView::ResumeAttemptView(WelcomeController& welcome, QList<ResumeState> states, QWidget* parent)
    : Sheet(480, parent)
    , m_welcome(welcome)
    , m_states(std::move(states))
    , m_title(Typography::label(QString(), TextStyle::title3, QFont::Medium))
    , m_cards(new QVBoxLayout)
{
    setObjectName(QStringLiteral("resumeSheet"));
    setWindowTitle(tr("Unfinished migration"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new SymbolIcon(QStringLiteral("arrow.clockwise.circle.fill"), 28, SystemColors::orange()));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title->setObjectName(QStringLiteral("resumeTitle"));
    titles->addWidget(m_title);
    titles->addWidget(Typography::label(tr("zuvo has resume data from a previous run."), TextStyle::caption,
                                        QFont::Normal, Tone::secondary));
    header->addLayout(titles, 1);
    column->addLayout(header);

    m_cards->setSpacing(16);
    // There is one card per state, in the order given. An empty list gives no cards and the plural
    // title, with only Skip to press.
    for (const ResumeState& state : m_states)
        m_cards->addWidget(buildCard(state));
    column->addLayout(m_cards);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    QPushButton* skip = Buttons::prominent(tr("Skip"), Buttons::Size::regular);
    skip->setObjectName(QStringLiteral("skipButton"));
    skip->setDefault(true);
    connect(skip, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(skip);
    column->addLayout(footer);

    updateTitle();
}

QWidget* ResumeAttemptView::buildCard(const ResumeState& state)
{
    auto* card = new Card;
    card->setObjectName(QStringLiteral("resumeCard"));
    card->setProperty("transferID", state.transferID);
    card->setFill(SystemColors::controlBackground(palette()));
    card->setRadius(8);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(Typography::label(tr("From %1").arg(state.sourceHostname), TextStyle::callout, QFont::DemiBold));
    // The time is converted to local time before formatting, the byte total is cast to qint64 for
    // the formatter, and the file count is the number of completed files.
    const QString activity = tr("Last activity: %1").arg(DateFormatter::numericDateTime(state.updatedAt.toLocalTime()))
        + kSeparator + tr("%1 received").arg(ByteCountFormatter::string(qint64(state.totalBytesReceived)))
        + kSeparator + CountText::of(state.completedFiles.size(), tr("file"));
    QLabel* details = Typography::label(activity, TextStyle::caption, QFont::Normal, Tone::secondary);
    details->setObjectName(QStringLiteral("resumeDetails"));
    lines->addWidget(details);
    top->addLayout(lines, 1);
    QPushButton* discardButton = Buttons::bordered(tr("Discard"), Buttons::Size::regular);
    discardButton->setObjectName(QStringLiteral("discardButton"));
    connect(discardButton, &QPushButton::clicked, this,
            [this, id = state.transferID, card] { discard(id, card); });
    top->addWidget(discardButton, 0, Qt::AlignTop);
    column->addLayout(top);

    QLabel* next = Typography::label(
        tr("A new migration from %1 to this account goes on from here. Discard removes what was partly received; the "
           "files already received stay.")
            .arg(state.sourceHostname),
        TextStyle::caption, QFont::Normal, Tone::tertiary);
    next->setObjectName(QStringLiteral("resumeNext"));
    column->addWidget(next);
    return card;
}

void ResumeAttemptView::discard(const QString& transferID, QWidget* card)
{
    // What was received stays where it is; the rest of the transfer goes on its own.
    QCoro::Task<> discarding = m_welcome.discardUnfinishedTransfer(transferID);
    // Every state with that transfer ID is removed, not just the first one.
    m_states.removeIf([&](const ResumeState& state) { return state.transferID == transferID; });
    card->hide();
    // The click comes from a button inside this card, so the card is hidden now and deleted only
    // once control is back in the event loop.
    card->deleteLater();
    if (m_states.isEmpty()) {
        // Discarding the last card closes the sheet the same way Skip does.
        accept();
        return;
    }
    updateTitle();
    // adjustSize shrinks the sheet to fit the cards that remain.
    adjustSize();
}

void ResumeAttemptView::updateTitle()
{
    // Only exactly one state gives the singular; both zero and two or more give the plural.
    m_title->setText(m_states.size() == 1 ? tr("Unfinished migration found") : tr("Unfinished migrations found"));
}

} // namespace zuvo
