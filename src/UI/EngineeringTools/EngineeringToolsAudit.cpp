/*
 * Finds the desktop location through QStandardPaths and asks the selection controller to export
 * its audit there; with no desktop location known, nothing is attempted and the export reports
 * failure.
 */
#include "UI/EngineeringTools/EngineeringToolsAudit.h"

#include "App/SelectionController.h"

#include <QStandardPaths>

namespace zuvo {

QString EngineeringToolsAudit::desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

bool EngineeringToolsAudit::exportToDesktop(const SelectionController& selection)
{
    const QString folder = desktopFolder();
    return !folder.isEmpty() && selection.exportEngineeringAudit(folder);
}

} // namespace zuvo
