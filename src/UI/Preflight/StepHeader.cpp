/*
 * Stacks a step's title in demi-bold over a secondary subheadline, 40 in from each side as the
 * steps' content columns are.
 */
#include "UI/Preflight/StepHeader.h"

#include "UI/Components/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

StepHeader::StepHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(6);
    column->addWidget(Typography::label(title, TextStyle::title, QFont::DemiBold));
    column->addWidget(Typography::label(subtitle, TextStyle::subheadline, QFont::Normal, Tone::secondary));
}

} // namespace zuvo
