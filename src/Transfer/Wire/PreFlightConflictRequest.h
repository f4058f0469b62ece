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

    static void fields(auto& self, auto&& visit)
    {
        visit("pathsToCheck", self.pathsToCheck);
        visit("requestID", self.requestID);
    }

    bool operator==(const PreFlightConflictRequest&) const = default;
};

} // namespace zuvo
