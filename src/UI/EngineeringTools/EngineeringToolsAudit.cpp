#include "UI/EngineeringTools/EngineeringToolsAudit.h"

#include "App/SelectionController.h"
#include "Platform/AtomicFile.h"
#include "Platform/DateFormatter.h"

#include <QStandardPaths>

namespace zuvo {

EngineeringAuditReport EngineeringToolsAudit::report(const SelectionController& selection)
{
    return EngineeringAuditReport{selection.engToolsDetector().inventory(),
                                  selection.engToolsPlan().destinationArchitecture(),
                                  connectionType(selection.connectionManager().activeTransport())};
}

QString EngineeringToolsAudit::connectionType(const std::optional<ConnectionType>& transport)
{
    return enumToString(transport.value_or(ConnectionType::wifi));
}

QString EngineeringToolsAudit::fileName(const QDate& date, const QLocale& locale)
{
    return QStringLiteral("zuvo-engineering-audit-") + DateFormatter::fileNameStamp(date, locale)
        + QStringLiteral(".md");
}

QString EngineeringToolsAudit::desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

bool EngineeringToolsAudit::exportToDesktop(const SelectionController& selection)
{
    const QString folder = desktopFolder();
    if (folder.isEmpty())
        return false;
    const QString document = report(selection).exportMarkdown(selection.clock());
    const QString path = folder + QLatin1Char('/') + fileName(selection.clock().now().date());
    return AtomicFile::write(path, document.toUtf8());
}

} // namespace zuvo
