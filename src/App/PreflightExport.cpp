/*
 * Names and writes the JSON export of the pre-flight report, and turns any encoding or writing
 * failure into one message for the user.
 */
#include "App/PreflightExport.h"

#include "Platform/AtomicFile.h"
#include "Platform/JsonError.h"
#include "Platform/PathText.h"

namespace zuvo {

QString PreflightExport::proposedFileName(const PreFlightReport& report)
{
    return QStringLiteral("zuvo-preflight-") + report.generatedAt.toUTC().toString(Qt::ISODate)
        + QStringLiteral(".json");
}

std::optional<QString> PreflightExport::write(const PreFlightReport& report, const QString& path)
{
    QString reason;
    try {
        const QByteArray json = json::encode(report, json::Format::Pretty);
        if (AtomicFile::write(path, json, 0644, &reason))
            return std::nullopt;
    } catch (const JsonError& error) {
        reason = error.message();
    }
    // Reached when AtomicFile::write fails or encoding throws; reason holds what either one
    // reported.
    return tr("Couldn't write ") + PathText::lastComponent(path) + QStringLiteral(": ") + reason;
}

} // namespace zuvo
