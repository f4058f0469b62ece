#include "UI/EngineeringTools/EngineeringToolsSheet.h"

namespace zuvo {

EngineeringToolsSheet::EngineeringToolsSheet(AppState&, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("engineeringToolsSheet"));
    setWindowTitle(tr("Developer Tools"));
    setWindowModality(Qt::WindowModal);
}

} // namespace zuvo
