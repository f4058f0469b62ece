#pragma once

#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/ConflictSummary.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// The files a manifest would write on the destination, as the source asks the destination
// which of them exist there: every file of the manifest (at any depth, hidden ones and those
// the report calls derived or cloud-only too), each path once, in manifest order, where the
// destination places it. It keeps the length and time of each source file, which the
// destination's answer cannot know.
class IntendedWrites {
public:
    IntendedWrites() = default;
    explicit IntendedWrites(const TransferManifest& manifest);

    const QStringList& paths() const { return m_paths; }

    // The destination's answer with each conflict's source side set from this side's file. A
    // path that was not asked about is dropped, and each path is kept once, in answer order.
    QList<ConflictSummary> withSourceSides(const QList<ConflictSummary>& answer) const;

private:
    struct SourceFile {
        qint64 size = 0;
        std::optional<QDateTime> modified;
    };

    QStringList m_paths;
    QHash<QString, SourceFile> m_files;
};

} // namespace zuvo
