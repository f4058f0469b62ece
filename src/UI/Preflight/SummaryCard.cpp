/*
 * Builds the review's cards: a rounded frame with a header stop (tinted symbol and title) over a
 * body layout that callers fill, and static builders for the rows and footnotes they put in it.
 * row and pathRow both go through makeRow, differing only in whether the label and the primary
 * figure are one middle-elided line each. Each row is one ReadingStop, so the keyboard reads its
 * label and figures as one line.
 */
#include "UI/Preflight/SummaryCard.h"

#include "UI/Components/ElidedLabel.h"
#include "UI/Components/MarkedText.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// One line of `text` in `style`, shortened in its middle where it does not fit: a path or a name
// keeps its start and its end, and the whole of it is its tool tip and what a reader hears.
QLabel* shortenedInTheMiddle(const QString& text, TextStyle style)
{
    // An ElidedLabel is not made by Typography::label, so its font and tone are set here directly.
    auto* label = new ElidedLabel(text, Qt::ElideMiddle);
    label->setFont(Typography::font(style));
    Typography::setTone(label, Tone::primary);
    return label;
}

} // namespace

SummaryCard::SummaryCard(const QString& title, const QString& symbol, const QColor& accent, QWidget* parent)
    : Card(parent)
    , m_body(new QVBoxLayout)
{
    setRadius(10);
    setFill(SystemColors::controlBackground(palette()));
    // A thin 0.5 stroke of the separator colour at 40% opacity outlines the card.
    setStroke(SystemColors::withOpacity(SystemColors::separator(palette()), 0.4), 0.5);
    auto* column = new QVBoxLayout(this);
    // Its texts are stops for the keyboard, whose rings take part of the inset.
    constexpr int kInset = 14 - ReadingStop::kRingRoom;
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    // 8 between the header and the body, less the ring room the stops add.
    column->setSpacing(8 - ReadingStop::kRingRoom);
    auto* titleStop = new ReadingStop;
    titleStop->setObjectName(QStringLiteral("cardTitleStop"));
    auto* header = new QHBoxLayout(titleStop);
    // The header's stop takes its ring room as its margins, so the ring circles the symbol and the
    // title.
    header->setContentsMargins(ReadingStop::ringRoom());
    header->setSpacing(8);
    auto* icon = new SymbolIcon(symbol, 16, accent);
    icon->setObjectName(QStringLiteral("cardSymbol"));
    header->addWidget(icon);
    QLabel* heading = Typography::label(title, TextStyle::body, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("cardTitle"));
    header->addWidget(heading, 1);
    column->addWidget(titleStop);
    // No margins or spacing: the rows are stops that carry their own ring room and vertical
    // padding.
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    column->addLayout(m_body);
}

QWidget* SummaryCard::row(const QString& label, const QString& primary, const QString& secondary,
                          const QString& note)
{
    return makeRow(label, primary, secondary, note, false);
}

QWidget* SummaryCard::pathRow(const QString& path, const QString& primary, const QString& secondary,
                              const QString& note)
{
    return makeRow(path, primary, secondary, note, true);
}

QWidget* SummaryCard::makeRow(const QString& label, const QString& primary, const QString& secondary,
                              const QString& note, bool named)
{
    auto* line = new ReadingStop;
    line->setObjectName(QStringLiteral("summaryRow"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(ReadingStop::kRingRoom, 3, ReadingStop::kRingRoom, 3);
    layout->setSpacing(16);
    QLabel* name
        = named ? shortenedInTheMiddle(label, TextStyle::callout) : Typography::label(label, TextStyle::callout);
    name->setObjectName(QStringLiteral("rowLabel"));
    // The label and the figures column both stretch by 1, so they share the row's width evenly.
    layout->addWidget(name, 1, Qt::AlignTop);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(1);
    QLabel* first
        = named ? shortenedInTheMiddle(primary, TextStyle::callout) : Typography::label(primary, TextStyle::callout);
    first->setObjectName(QStringLiteral("rowPrimary"));
    // The primary figure stays on one line, right-aligned, with the optional note under it and the
    // secondary line last.
    first->setWordWrap(false);
    first->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    figures->addWidget(first);
    if (!note.isEmpty()) {
        QLabel* noted = Typography::label(note, TextStyle::caption, QFont::Normal, Tone::secondary);
        noted->setObjectName(QStringLiteral("rowNote"));
        noted->setWordWrap(false);
        noted->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        figures->addWidget(noted);
    }
    if (!secondary.isEmpty()) {
        // A path is shortened in its middle; a sentence that names a command wraps instead, so
        // the command stays whole.
        QLabel* second = MarkedText::plain(secondary) == secondary
            ? new ElidedLabel(secondary, Qt::ElideMiddle)
            : MarkedText::label(secondary, TextStyle::caption, QFont::Normal, Tone::tertiary);
        second->setObjectName(QStringLiteral("rowSecondary"));
        second->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Font and tone are set for both kinds so the secondary line looks alike either way.
        second->setFont(Typography::font(TextStyle::caption));
        Typography::setTone(second, Tone::tertiary);
        figures->addWidget(second);
    }
    layout->addLayout(figures, 1);
    return line;
}

QWidget* SummaryCard::footnote(const QString& text)
{
    QLabel* note = Typography::label(text, TextStyle::caption, QFont::Normal, Tone::tertiary);
    note->setObjectName(QStringLiteral("footnote"));
    // The footnote is a stop of its own, so the keyboard reaches it after the rows.
    return ReadingStop::around(note);
}

} // namespace zuvo
