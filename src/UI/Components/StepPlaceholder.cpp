/*
 * Shows only the step's name, as one title in the secondary tone, centred both ways in the widget.
 */
#include "UI/Components/StepPlaceholder.h"

#include "UI/Components/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

StepPlaceholder::StepPlaceholder(const QString& stepName, QWidget* parent)
    : QWidget(parent)
{
    // The layout keeps its default margins, so the name is never drawn against the widget's edges.
    auto* column = new QVBoxLayout(this);
    QLabel* name = Typography::label(stepName, TextStyle::title, QFont::DemiBold, Tone::secondary);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name, 0, Qt::AlignCenter);
}

} // namespace zuvo
