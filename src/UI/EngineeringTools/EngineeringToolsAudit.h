#pragma once

#include <QString>

namespace zuvo {

class SelectionController;

// Where the developer-tools sheet exports its audit report.
class EngineeringToolsAudit {
public:
    // The user's desktop folder: the one the desktop's user folders name, else ~/Desktop.
    static QString desktopFolder();
    // Writes the report's document into the desktop folder, replacing an export of the same
    // day whole. False when it could not be written, the folder missing included; the folder is
    // never created.
    static bool exportToDesktop(const SelectionController& selection);
};

} // namespace zuvo
