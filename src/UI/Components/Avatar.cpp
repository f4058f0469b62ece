#include "UI/Components/Avatar.h"

#include "UI/Components/SystemColors.h"

#include <QPainter>
#include <QTextBoundaryFinder>

namespace zuvo {

Avatar::Avatar(int diameter, const QFont& font, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(diameter, diameter);
    setFont(font);
}

void Avatar::setName(const QString& name)
{
    // The first letter as a reader sees it, not the first code unit.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    m_letter = end > 0 ? name.left(end).toUpper() : QString();
    update();
}

void Avatar::setColors(const QColor& fill, const QColor& letter)
{
    m_fill = fill;
    m_letterColor = letter;
    update();
}

void Avatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawEllipse(rect());
    // The letter reads on the circle whether it sits on the window or on a list.
    const QColor window = palette().color(QPalette::Active, QPalette::Window);
    const QColor base = palette().color(QPalette::Active, QPalette::Base);
    painter.setPen(SystemColors::standingOut(
        m_letterColor, {SystemColors::over(m_fill, window), SystemColors::over(m_fill, base)}));
    painter.drawText(rect(), Qt::AlignCenter, m_letter);
}

} // namespace zuvo
