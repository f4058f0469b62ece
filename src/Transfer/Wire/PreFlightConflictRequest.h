#pragma once

#include "Platform/Json.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// The source's question which of its files already exist on the destination; the payload of a
// "preFlightConflictRequest" frame.
struct PreFlightConflictRequest {
    // Tilde paths of the files the source would write, in its order.
    QStringList pathsToCheck;
    // The canonical upper-case text of a fresh UUID.
    QString requestID;

    bool operator==(const PreFlightConflictRequest&) const = default;
};

void toJson(Json& json, const PreFlightConflictRequest& value);
void fromJson(const Json& json, PreFlightConflictRequest& value);

} // namespace zuvo
