#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace zuvo {

// How the destination resolved one file that already existed.
struct ConflictOutcome {
    QUuid id;
    // The manifest item's relative path.
    QString relativePath;
    // What was done; the destination records "skipped".
    QString resolution;
    QDateTime timestamp;

    // A new record with a fresh identity.
    static ConflictOutcome make(QString relativePath, QString resolution, QDateTime timestamp)
    {
        return {QUuid::createUuid(), std::move(relativePath), std::move(resolution), std::move(timestamp)};
    }

    bool operator==(const ConflictOutcome&) const = default;
};

} // namespace zuvo
