#pragma once

#include "Platform/Json.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

namespace zuvo {

// The record one telemetry post carries. Encoded compactly with sorted keys and escaped
// forward slashes, which is what the collectors of these events were built against.
struct TelemetryEnvelope {
    // Written in UTC with whole seconds and "Z".
    QDateTime timestamp;
    QString event;
    std::optional<QString> device;
    std::optional<QString> principal;
    QString appVersion;
    // Absent rather than empty: an event without details has no "details" key.
    std::optional<std::map<QString, QString>> details;

    static void fields(auto& self, auto&& visit)
    {
        visit("timestamp", self.timestamp);
        visit("event", self.event);
        visit("device", self.device);
        visit("principal", self.principal);
        visit("appVersion", self.appVersion);
        visit("details", self.details);
    }

    bool operator==(const TelemetryEnvelope&) const = default;
};

} // namespace zuvo
