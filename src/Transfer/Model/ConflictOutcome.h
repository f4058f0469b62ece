#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace zuvo {

// How the destination resolved one file that already existed, or that it kept as found.
struct ConflictOutcome {
    // The destination's file was kept, and the source's not written.
    static constexpr const char* kSkipped = "skipped";
    // The destination's file was replaced by the source's.
    static constexpr const char* kOverwritten = "overwritten";
    // The file the transfer placed was changed on the destination after it landed, and its
    // cancel kept it as it is.
    static constexpr const char* kKept = "kept";

    // Why a cancel kept a file it placed: what became of it after it landed.
    static constexpr const char* kChangedSinceItLanded = "Changed since it landed: kept as it is";
    static constexpr const char* kNotWhereItLanded =
        "No longer where it landed: moved, renamed or deleted since; left wherever it is now";
    static constexpr const char* kHasAnotherName =
        "Given another name since it landed: kept under both names";
    static constexpr const char* kOpenElsewhere = "Open in another program: kept as it is";
    static constexpr const char* kNotHeld = "Could not make sure no other program has it open: kept as it is";
    // Opened by another program in the instant the cancel removed it, which has the removed file.
    static constexpr const char* kCopiedBack =
        "Opened by another program as the cancel removed it: a copy is back in its place";
    static constexpr const char* kCopiedBackInPart =
        "Opened by another program as the cancel removed it: a copy is back in its place, though not with all "
        "of its group, permissions and times";

    QUuid id;
    // The manifest item's relative path.
    QString relativePath;
    QString categoryID;
    // What was done: kSkipped, kOverwritten or kKept.
    QString resolution;
    QDateTime timestamp;
    // Kept as found (kSkipped), and what was kept looked like a copy of the source's file: the
    // same size and modification time.
    bool keptCopy = false;
    // Of a file a cancel kept: why.
    std::optional<QString> reason;

    // A new record with a fresh identity.
    static ConflictOutcome make(QString relativePath, QString categoryID, QString resolution, QDateTime timestamp,
                                std::optional<QString> reason = std::nullopt)
    {
        return {QUuid::createUuid(), std::move(relativePath), std::move(categoryID), std::move(resolution),
                std::move(timestamp), false, std::move(reason)};
    }

    // The destination's own file stands: it counts as kept.
    bool isSkip() const { return resolution == QLatin1String(kSkipped) || resolution == QLatin1String(kKept); }

    bool operator==(const ConflictOutcome&) const = default;
};

} // namespace zuvo
