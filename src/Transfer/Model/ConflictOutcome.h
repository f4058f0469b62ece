#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace zuvo {

// How the destination resolved one file that already existed.
struct ConflictOutcome {
    // The destination's file was kept, and the source's not written.
    static constexpr const char* kSkipped = "skipped";
    // The destination's file was replaced by the source's.
    static constexpr const char* kOverwritten = "overwritten";

    QUuid id;
    // The manifest item's relative path.
    QString relativePath;
    QString categoryID;
    // What was done: kSkipped or kOverwritten.
    QString resolution;
    QDateTime timestamp;

    // A new record with a fresh identity.
    static ConflictOutcome make(QString relativePath, QString categoryID, QString resolution, QDateTime timestamp)
    {
        return {QUuid::createUuid(), std::move(relativePath), std::move(categoryID), std::move(resolution),
                std::move(timestamp)};
    }

    bool isSkip() const { return resolution == QLatin1String(kSkipped); }

    bool operator==(const ConflictOutcome&) const = default;
};

} // namespace zuvo
