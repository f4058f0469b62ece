#include "UI/EngineeringTools/EngineeringToolsAudit.h"

#include "App/AppState.h"
#include "Platform/AtomicFile.h"
#include "Platform/DateFormatter.h"

#include <QStandardPaths>

namespace zuvo {

EngineeringAuditReport EngineeringToolsAudit::report(const AppState& appState)
{
    return EngineeringAuditReport{appState.engToolsDetector().inventory(),
                                  appState.engToolsPlan().destinationArchitecture(),
                                  connectionType(appState.connectionManager().activeTransport())};
}

QString EngineeringToolsAudit::connectionType(const std::optional<TransportType>& transport)
{
    if (transport == TransportType::thunderbolt)
        return QStringLiteral("thunderbolt");
    if (transport == TransportType::ethernet)
        return QStringLiteral("ethernet");
    return QStringLiteral("wifi");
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

bool EngineeringToolsAudit::exportToDesktop(const AppState& appState)
{
    const QString folder = desktopFolder();
    if (folder.isEmpty())
        return false;
    const QString document = report(appState).exportMarkdown(appState.clock());
    const QString path = folder + QLatin1Char('/') + fileName(appState.clock().now().date());
    return AtomicFile::write(path, document.toUtf8());
}

} // namespace zuvo
