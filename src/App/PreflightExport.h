#pragma once

#include "DataCategories/Preflight/PreFlightReport.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace zuvo {

// The pre-flight report as a JSON file of the user's: pretty-printed, keys sorted, dates in
// ISO 8601, written whole or not at all.
class PreflightExport {
    Q_DECLARE_TR_FUNCTIONS(zuvo::PreflightExport)

public:
    // "zuvo-preflight-2026-01-02T03:04:05Z.json", from the report's own time in UTC.
    static QString proposedFileName(const PreFlightReport& report);
    // Writes the report to `path`, replacing a file there; the message to show when it could
    // not ("Couldn't write <name>: <reason>").
    static std::optional<QString> write(const PreFlightReport& report, const QString& path);
};

} // namespace zuvo
