/*
 * Draws a fixed 52×64 box: a rounded field, a border chosen from the active and error flags, the
 * text centred in large bold monospaced type, and an accent bar near the bottom while active. Each
 * setter repaints only when its value actually changes.
 */
#include "UI/Components/CodeBox.h"

#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QPainter>
#include <QPainterPath>

namespace zuvo {

CodeBox::CodeBox(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(kSize);
    setFont(Typography::font(TextStyle::largeTitle, QFont::Bold, Typography::Design::monospaced));
}

void CodeBox::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    update();
}

void CodeBox::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

void CodeBox::setError(bool error)
{
    if (m_error == error)
        return;
    m_error = error;
    update();
}

void CodeBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();

    // The active border is 2 px. The path is inset by half the border so the stroke stays inside
    // the widget.
    const qreal border = m_active ? 2 : 1;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2), 8, 8);
    painter.fillPath(shape, m_error ? SystemColors::withOpacity(SystemColors::red(), 0.05)
                                    : SystemColors::controlBackground(colors));
    QColor borderColor = SystemColors::separator(colors);
    // Active wins over error for the border, so the box being filled keeps the accent border even
    // while the red error tint fills it.
    if (m_active)
        borderColor = SystemColors::accent(colors);
    else if (m_error)
        borderColor = SystemColors::withOpacity(SystemColors::red(), 0.3);
    painter.strokePath(shape, QPen(borderColor, border));

    painter.setPen(colors.color(QPalette::Text));
    painter.drawText(rect(), Qt::AlignCenter, m_text);

    if (m_active) {
        // The bar is 20×2, centred horizontally, with its bottom 12 px above the lower edge. At
        // 52×64 it spans x 16–36 and y 50–52.
        const QRectF bar((width() - 20) / 2.0, height() - 12 - 2, 20, 2);
        QPainterPath caret;
        caret.addRoundedRect(bar, 1, 1);
        painter.fillPath(caret, SystemColors::accent(colors));
    }
}

} // namespace zuvo
