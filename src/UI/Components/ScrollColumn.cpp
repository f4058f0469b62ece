/*
 * Wraps a caller's layout in a scroll area that treats the layout's margins as an inset it gives
 * up before it scrolls. fitInset runs on each resize and each layout request of the content. It
 * remembers in m_applied the margins it set itself, to tell them from margins the caller set, and
 * keeps the caller's in m_inset.
 */
#include "UI/Components/ScrollColumn.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace zuvo {

ScrollColumn::ScrollColumn(QLayout* column, QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The controls inside take the focus, and Tab scrolls them into view; the area itself would
    // be a stop that shows nothing.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    content->setLayout(column);
    setWidget(content);
    content->installEventFilter(this);
}

bool ScrollColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        fitInset();
    return QScrollArea::eventFilter(watched, event);
}

void ScrollColumn::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitInset();
}

void ScrollColumn::fitInset()
{
    QLayout* column = widget() ? widget()->layout() : nullptr;
    if (!column)
        return;
    const QMargins current = column->contentsMargins();
    // Margins unlike the ones last applied were set from outside and become the new inset.
    if (!m_applied || current != *m_applied)
        m_inset = current;

    // The content's height with the whole inset, measured with the margins it has now.
    const QSize room = maximumViewportSize();
    // Measured as if the whole inset were applied: the width loses any right margin not in place
    // now.
    const int width = room.width() - (m_inset.right() - current.right());
    int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalMinimumSize().height();
    height += (m_inset.top() - current.top()) + (m_inset.bottom() - current.bottom());

    QMargins fitted = m_inset;
    const int overflow = height - room.height();
    const int vertical = m_inset.top() + m_inset.bottom();
    // Overflow the inset can absorb is taken from top and bottom in proportion. With 24 and 24 and
    // 12 too many, fromTop is 12*24/48 = 6, leaving 18 and 18, and nothing scrolls.
    if (overflow > 0 && overflow <= vertical) {
        const int fromTop = overflow * m_inset.top() / vertical;
        fitted.setTop(m_inset.top() - fromTop);
        fitted.setBottom(m_inset.bottom() - (overflow - fromTop));
    } else if (overflow > 0) {
        // The scroll bar will show, so the right margin shrinks by its width, never below zero.
        fitted.setRight(std::max(0, m_inset.right() - verticalScrollBar()->sizeHint().width()));
    }
    m_applied = fitted;
    if (fitted != current)
        column->setContentsMargins(fitted);
}

QVBoxLayout* ScrollColumn::centred(QVBoxLayout* screen, const QString& objectName)
{
    auto* column = new QVBoxLayout;
    // The 24 above and below is the inset fitInset may give up.
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(0);
    column->addStretch(1);
    auto* scroll = new ScrollColumn(column);
    scroll->setObjectName(objectName);
    // Stretch factor 1 gives the scroll area the screen's spare height.
    screen->addWidget(scroll, 1);
    return column;
}

} // namespace zuvo
