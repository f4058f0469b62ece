/*
 * Segments are flat checkable buttons in an exclusive QButtonGroup whose ids are their order of
 * addition, so current(), setCurrent() and currentChanged() all count from 0 in that order. The
 * group's toggles are narrowed to the newly checked button before they become currentChanged, and
 * paintEvent draws only the rounded track the segments sit on.
 */
#include "UI/EngineeringTools/SegmentedPicker.h"

#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace zuvo {

namespace {

QString cssColour(const QColor& color)
{
    // The alpha is written with three decimals: an alpha of 0.6 gives 0.600.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

} // namespace

SegmentedPicker::SegmentedPicker(QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
    , m_row(new QHBoxLayout(this))
{
    m_group->setExclusive(true);
    m_row->setContentsMargins(2, 2, 2, 2);
    m_row->setSpacing(2);
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // idToggled fires for the segment that loses its check as well as the one that gains it;
        // keeping only the second gives one signal per change.
        if (checked)
            Q_EMIT currentChanged(id);
    });
}

void SegmentedPicker::addSegment(const QString& text, const QString& name)
{
    auto* segment = new QPushButton(text);
    segment->setObjectName(name);
    segment->setCheckable(true);
    segment->setFlat(true);
    segment->setCursor(Qt::PointingHandCursor);
    // Tab reaches the chosen segment and the arrow keys choose another, as in any group of
    // exclusive choices; a click leaves no focus border.
    segment->setFocusPolicy(Qt::TabFocus);
    segment->setFont(Typography::font(TextStyle::callout));
    segment->setMinimumHeight(22);
    const QPalette& colours = palette();
    // The colours are read from the palette when the segment is added.
    segment->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 5px; color: %1;"
                       " padding: 2px 10px; }"
                       "QPushButton:checked { background: %2; border: 1px solid %3; }"
                       "QPushButton:focus, QPushButton[windowFocus=\"true\"] { border: 1px solid %4; }")
            .arg(cssColour(colours.color(QPalette::WindowText)), cssColour(SystemColors::controlBackground(colours)),
                 cssColour(SystemColors::separator(colours)),
                 cssColour(SystemColors::withOpacity(SystemColors::accent(colours), 0.6))));
    // The count before adding is the new id: the third segment gets 2. Checking the first here
    // emits currentChanged(0) from inside addSegment.
    const int index = int(m_group->buttons().size());
    m_group->addButton(segment, index);
    m_row->addWidget(segment, 1);
    if (index == 0)
        segment->setChecked(true);
}

int SegmentedPicker::current() const
{
    // -1 while no segment has been added.
    return m_group->checkedId();
}

void SegmentedPicker::setCurrent(int index)
{
    // An index with no segment is ignored; checking the segment already chosen changes nothing and
    // emits nothing.
    if (QAbstractButton* segment = m_group->button(index))
        segment->setChecked(true);
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    // Inset by half a pixel so the antialiased edge falls inside the widget.
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.fillPath(track, SystemColors::withOpacity(palette().color(QPalette::WindowText), 0.07));
}

} // namespace zuvo
