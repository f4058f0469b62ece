#include "UI/Components/Sheet.h"

namespace zuvo {

Sheet::Sheet(int width, QWidget* parent)
    : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    setSizeGripEnabled(false);
}

} // namespace zuvo
