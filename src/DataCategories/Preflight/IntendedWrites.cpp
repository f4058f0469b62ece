#include "DataCategories/Preflight/IntendedWrites.h"

#include <QSet>

#include <limits>

namespace zuvo {

IntendedWrites::IntendedWrites(const TransferManifest& manifest)
{
    m_paths.reserve(manifest.items().size());
    for (const TransferManifest::FileItem& item : manifest.items()) {
        // A file under two categories travels under one path.
        const QString& path = item.placementPath();
        if (m_files.contains(path))
            continue;
        const qint64 size = item.size > quint64(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : qint64(item.size);
        m_files.insert(path, SourceFile{size, item.sourceModified});
        m_paths.append(path);
    }
}

QList<ConflictSummary> IntendedWrites::withSourceSides(const QList<ConflictSummary>& answer) const
{
    QList<ConflictSummary> conflicts;
    QSet<QString> seen;
    for (ConflictSummary conflict : answer) {
        const auto file = m_files.constFind(conflict.path);
        if (file == m_files.constEnd() || seen.contains(conflict.path))
            continue;
        seen.insert(conflict.path);
        conflict.sourceSize = file->size;
        if (file->modified)
            conflict.sourceModified = *file->modified;
        conflicts.append(std::move(conflict));
    }
    return conflicts;
}

} // namespace zuvo
