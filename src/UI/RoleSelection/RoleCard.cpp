/*
 * A hand-drawn card button for choosing a role. The constructor stacks an accent-coloured symbol,
 * a title and a subtitle in a column and copies the title and subtitle into the accessible name
 * and description. paintEvent draws a rounded filled shape whose border thickens and turns accent
 * while the pointer is over it or FocusRingStyle reports focus. The enter and leave handlers flip
 * m_hovered and repaint.
 */
#include "UI/RoleSelection/RoleCard.h"

#include "UI/Components/FocusRingStyle.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zuvo {

RoleCard::RoleCard(DeviceRole role, const QString& symbol, const QString& title, const QString& subtitle,
                   QWidget* parent)
    : QAbstractButton(parent)
    , m_role(role)
{
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets Tab and clicks reach the card, which is what lets FocusRingStyle light the
    // border.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 28, 16, 28);
    column->setSpacing(14);
    column->addWidget(new SymbolIcon(symbol, 48, SystemColors::accent(palette())), 0, Qt::AlignHCenter);
    QLabel* titleLabel = Typography::label(title, TextStyle::title2, QFont::Medium);
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    QLabel* subtitleLabel = Typography::label(subtitle, TextStyle::callout, QFont::Normal, Tone::secondary);
    subtitleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitleLabel);
}

QSize RoleCard::sizeHint() const
{
    // The constructor always installs a layout, so layout() is never null here; the hint is the
    // column's content plus its margins.
    return layout()->sizeHint();
}

void RoleCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool highlighted = m_hovered || FocusRingStyle::showsFocus(this);
    const qreal border = highlighted ? 2 : 1;
    QPainterPath shape;
    // The shape is inset by half the pen width so the stroke stays inside the widget: with border
    // 2, each edge moves in by 1.
    shape.addRoundedRect(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2), 10, 10);
    painter.fillPath(shape, SystemColors::controlBackground(palette()));
    painter.strokePath(shape, QPen(highlighted ? SystemColors::accent(palette()) : SystemColors::separator(palette()),
                                   border));
}

void RoleCard::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void RoleCard::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

} // namespace zuvo
