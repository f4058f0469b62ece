#include "UI/Components/ScrollColumn.h"

#include <QLayout>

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

} // namespace zuvo
