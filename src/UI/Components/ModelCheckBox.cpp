#include "UI/Components/ModelCheckBox.h"

namespace zuvo {

ModelCheckBox::ModelCheckBox(bool checked, QWidget* parent)
    : QCheckBox(parent)
{
    setChecked(checked);
    setCursor(Qt::PointingHandCursor);
}

void ModelCheckBox::nextCheckState()
{
    // The model decides; the box follows through setChecked().
}

} // namespace zuvo
