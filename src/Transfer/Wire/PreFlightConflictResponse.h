#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/ConflictSummary.h"

#include <QList>
#include <QString>

namespace zuvo {

// The destination's answer: the asked paths that exist there; the payload of a
// "preFlightConflictResponse" frame.
struct PreFlightConflictResponse {
    // The identifier of the request answered, unchanged.
    QString requestID;
    // One per existing path, in request order.
    QList<ConflictSummary> conflicts;

    bool operator==(const PreFlightConflictResponse&) const = default;
};

void toJson(Json& json, const PreFlightConflictResponse& value);
void fromJson(const Json& json, PreFlightConflictResponse& value);

} // namespace zuvo
