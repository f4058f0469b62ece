#pragma once

#include "Platform/ConnectionType.h"
#include "EngineeringTools/EngineeringAuditReport.h"

#include <QDate>
#include <QLocale>
#include <QString>

#include <optional>

namespace zuvo {

class SelectionController;

// The audit report of the detector's current inventory as the developer-tools sheet shows and
// exports it.
class EngineeringToolsAudit {
public:
    // The report of the inventory held now, for the destination the plan was built for, over
    // the active link.
    static EngineeringAuditReport report(const SelectionController& selection);
    // "thunderbolt", "ethernet" or "wifi"; no link counts as Wi-Fi.
    static QString connectionType(const std::optional<ConnectionType>& transport);
    // "zuvo-engineering-audit-<date>.md", the date in the locale's numeric form.
    static QString fileName(const QDate& date, const QLocale& locale = QLocale());
    // The user's desktop folder: the one the desktop's user folders name, else ~/Desktop.
    static QString desktopFolder();
    // Writes the report's document into the desktop folder, replacing an export of the same
    // day whole. False when it could not be written, the folder missing included; the folder is
    // never created.
    static bool exportToDesktop(const SelectionController& selection);
};

} // namespace zuvo
