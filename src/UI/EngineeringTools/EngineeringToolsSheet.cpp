#include "UI/EngineeringTools/EngineeringToolsSheet.h"

namespace zuvo {

EngineeringToolsSheet::EngineeringToolsSheet(AppState&, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Developer Tools"));
}

} // namespace zuvo
