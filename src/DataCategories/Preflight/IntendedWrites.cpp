#include "DataCategories/Preflight/IntendedWrites.h"

#include <QSet>

#include <limits>

namespace zuvo {

IntendedWrites::IntendedWrites(const TransferManifest& manifest, const SharedPlaces& shared)
{
    for (const SharedPlace& entry : shared.entries()) {
        m_besideFiles.append(entry.relativePath);
        m_besideNames.append(shared.besideNames(entry.relativePath, SharedPlaces::kNamesBeside));
    }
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

QList<ConflictSummary> IntendedWrites::withSourceSides(const QList<ConflictSummary>& answer,
                                                      const std::optional<QStringList>& placedBeside) const
{
    QList<ConflictSummary> conflicts;
    QSet<QString> seen;
    // A destination that names where files beside another land replaces nothing at their names.
    if (placedBeside && placedBeside->size() == m_besideNames.size()) {
        for (const QStringList& names : m_besideNames) {
            if (!names.isEmpty())
                seen.insert(names.constFirst());
        }
    }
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

QList<SharedPlace> IntendedWrites::placedBeside(QList<SharedPlace> shared,
                                                const std::optional<QStringList>& answer) const
{
    if (!answer || answer->size() != m_besideNames.size())
        return shared;
    for (SharedPlace& entry : shared) {
        const qsizetype file = m_besideFiles.indexOf(entry.relativePath);
        if (file < 0)
            continue;
        // None: every name beside is taken there, and the file lands nowhere. A name the
        // destination was not offered is not taken.
        if (answer->at(file).isEmpty())
            entry.placedAs.clear();
        else if (m_besideNames.at(file).contains(answer->at(file)))
            entry.placedAs = answer->at(file);
    }
    return shared;
}

} // namespace zuvo
