#pragma once

#include "Transfer/Accounts/SharedPlaces.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/SharedPlace.h"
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
//
// A file that lands beside another (`shared`) replaces nothing there: the destination takes the
// next free name beside when the planned one is taken. The names it may take are asked about
// too, as many as placing may take (SharedPlaces::kNamesBeside), so that the review names the
// place it will use.
class IntendedWrites {
public:
    IntendedWrites() = default;
    explicit IntendedWrites(const TransferManifest& manifest, const SharedPlaces& shared = {});

    const QStringList& paths() const { return m_paths; }
    // For each file beside another, in the order of the shared places, the names it may take.
    const QList<QStringList>& besideNames() const { return m_besideNames; }

    // The destination's answer with each conflict's source side set from this side's file. A
    // path that was not asked about is dropped, and each path is kept once, in answer order.
    // With the destination's names beside (`placedBeside`, its answer to besideNames()), the
    // planned name of a file beside another is in no conflict: that file replaces nothing.
    QList<ConflictSummary> withSourceSides(const QList<ConflictSummary>& answer,
                                           const std::optional<QStringList>& placedBeside = std::nullopt) const;
    // `shared` (the shared places these writes were made with) with each file beside another at
    // the name the destination would place it under now, none where every name is taken there;
    // as they are without an answer that fits.
    QList<SharedPlace> placedBeside(QList<SharedPlace> shared, const std::optional<QStringList>& answer) const;

private:
    struct SourceFile {
        qint64 size = 0;
        std::optional<QDateTime> modified;
    };

    QStringList m_paths;
    QHash<QString, SourceFile> m_files;
    QList<QStringList> m_besideNames;
    // The relative path of each file of m_besideNames, in its order.
    QStringList m_besideFiles;
};

} // namespace zuvo
