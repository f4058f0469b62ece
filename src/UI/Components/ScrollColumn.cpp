#include "UI/Components/ScrollColumn.h"

#include <QLayout>
#include <QVBoxLayout>

namespace zuvo {

ScrollColumn::ScrollColumn(QLayout* column, QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    content->setLayout(column);
    setWidget(content);
}

QVBoxLayout* ScrollColumn::centred(QVBoxLayout* screen, const QString& objectName)
{
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(0);
    column->addStretch(1);
    auto* scroll = new ScrollColumn(column);
    scroll->setObjectName(objectName);
    screen->addWidget(scroll, 1);
    return column;
}

} // namespace zuvo
