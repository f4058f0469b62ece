/*
 * Builds a warning sheet as one column: an orange warning sign, then the bold title and the
 * message, both centred. A subclass then calls addButtons() to add a centred pair of buttons
 * below, wired to reject() and accept(). It reaches the message label through message().
 */
#include "UI/Components/WarningSheet.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

WarningSheet::WarningSheet(const QString& title, const QString& message, QWidget* parent)
    : Sheet(500, parent)
    , m_column(new QVBoxLayout(this))
    , m_message(Typography::label(message, TextStyle::body, QFont::Normal, Tone::secondary))
{
    setWindowTitle(title);
    m_column->setContentsMargins(40, 40, 40, 40);
    m_column->setSpacing(20);
    m_column->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), 40, SystemColors::orange()),
                        0, Qt::AlignHCenter);
    QLabel* heading = Typography::label(title, TextStyle::title2, QFont::Bold);
    heading->setAlignment(Qt::AlignCenter);
    m_column->addWidget(heading);
    m_message->setAlignment(Qt::AlignCenter);
    // Fitted before it joins the layout, so it gets a fixed width and a minimum height for this
    // text. If a subclass changes the text, it must call fitWidth again.
    Typography::fitWidth(m_message, 400);
    m_column->addWidget(m_message, 0, Qt::AlignHCenter);
}

void WarningSheet::addButtons(QPushButton* reject, QPushButton* accept)
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    // Equal stretches on both sides keep the pair centred, whatever the sheet's width.
    buttons->addStretch(1);
    connect(reject, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(reject);
    connect(accept, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(accept);
    buttons->addStretch(1);
    m_column->addLayout(buttons);
    // A long label widens the sheet rather than being cut.
    const QMargins margins = m_column->contentsMargins();
    // Sums the margins, both button hints and the spacing, e.g. 40 + 120 + 16 + 140 + 40 = 356.
    // The sheet only ever grows here, never narrows.
    const int needed = margins.left() + reject->sizeHint().width() + buttons->spacing() + accept->sizeHint().width()
        + margins.right();
    if (needed > width())
        setFixedWidth(needed);
}

} // namespace zuvo
