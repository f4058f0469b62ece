/*
 * Builds six code boxes in one row and passes text, active and error state down to them. A mouse
 * press on the row emits clicked.
 */
#include "UI/Components/CodeBoxRow.h"

#include "UI/Components/CodeBox.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace zuvo {

CodeBoxRow::CodeBoxRow(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int index = 0; index < kBoxCount; ++index) {
        // At index 3, a 32 px wide middle dot is added before the box instead of the 6 px gap,
        // giving three boxes, the dot, then three boxes. The first box gets neither.
        if (index == kBoxCount / 2) {
            QLabel* dot = Typography::label(QStringLiteral("\u00B7"), TextStyle::largeTitle, QFont::Normal,
                                            Tone::tertiary);
            dot->setFont(Typography::font(TextStyle::largeTitle, QFont::Normal, Typography::Design::rounded));
            dot->setAlignment(Qt::AlignCenter);
            dot->setFixedWidth(32);
            row->addWidget(dot);
        } else if (index > 0) {
            row->addSpacing(6);
        }
        auto* box = new CodeBox;
        box->setObjectName(QStringLiteral("codeBox%1").arg(index));
        row->addWidget(box);
        m_boxes.append(box);
    }
}

void CodeBoxRow::setTexts(const QStringList& texts, const QString& missing)
{
    for (int index = 0; index < kBoxCount; ++index)
        m_boxes[index]->setText(index < texts.size() && !texts[index].isEmpty() ? texts[index] : missing);
}

void CodeBoxRow::setActiveIndex(int index)
{
    // Any index outside 0–5, such as -1 or 6, leaves every box inactive.
    for (int i = 0; i < kBoxCount; ++i)
        m_boxes[i]->setActive(i == index);
}

void CodeBoxRow::setError(bool error)
{
    for (CodeBox* box : m_boxes)
        box->setError(error);
}

void CodeBoxRow::mousePressEvent(QMouseEvent* event)
{
    // The base handler runs first; clicked is then emitted for a press with any mouse button.
    QWidget::mousePressEvent(event);
    Q_EMIT clicked();
}

} // namespace zuvo
