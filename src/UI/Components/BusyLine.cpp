#include "UI/Components/BusyLine.h"

#include "UI/Components/BusyIndicator.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>

namespace zuvo {

// A small busy indicator sits 8 px before a secondary-tone callout label; the label's stretch of 1
// gives it all the spare width.
BusyLine::BusyLine(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new BusyIndicator);
    row->addWidget(Typography::label(text, TextStyle::callout, QFont::Normal, Tone::secondary), 1);
}

} // namespace zuvo
