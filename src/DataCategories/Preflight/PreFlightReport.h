#pragma once

#include "Platform/ConnectionType.h"
#include "DataCategories/Preflight/CategorySummary.h"
#include "Transfer/Wire/AccountedEntry.h"
#include "Transfer/Wire/ConflictSummary.h"
#include "DataCategories/Preflight/ExclusionSummary.h"
#include "DataCategories/Preflight/GhostFileSummary.h"
#include "DataCategories/Preflight/PreFlightDirectoryNode.h"
#include "DataCategories/Preflight/StagedPrefSummary.h"
#include "Platform/Json.h"
#include "Transfer/Wire/SharedPlace.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

namespace zuvo {

// What a pre-flight scan found in the source's selection, for the user to review before the
// transfer; exported as a JSON file. Nothing in the transfer reads it.
struct PreFlightReport {
    QDateTime generatedAt;
    // One per scanned category, in the order the categories were given.
    QList<CategorySummary> categories;
    // Every regenerable folder found, category by category in walk order.
    QList<ExclusionSummary> exclusions;
    QList<StagedPrefSummary> stagedPrefs;
    // The paths that already exist on the destination, as the destination answered.
    QList<ConflictSummary> conflicts;
    // One per provider with placeholders, sorted by provider name.
    QList<GhostFileSummary> ghostFiles;
    ConnectionType connectionType = ConnectionType::wifi;
    bool thunderboltAvailable = false;
    // Files and bytes that move: the sums over the categories, regenerable folders included.
    qint64 totalFiles = 0;
    qint64 totalBytes = 0;
    // The part of the totals that lies in regenerable folders.
    qint64 excludedFiles = 0;
    qint64 excludedBytes = 0;
    qint64 estimatedSeconds = 0;
    // The root nodes of all categories, in category order.
    QList<PreFlightDirectoryNode> rootNodes;
    // The files whose place on the destination another file of the migration takes, and where
    // each lands instead, beside it.
    QList<SharedPlace> sharedPlaces;
    // What the listing found but cannot move, each entry by itself with why: a name that is not
    // text, a path too long, a folder or file that cannot be read. Left out when empty.
    QList<AccountedEntry> unlisted;

    // The paths to ask the destination about: every file reachable from a root through
    // included nodes, in tree order. A node of any other status is passed over with everything
    // below it, and files below the deepest kept level are not in the tree.
    QStringList includedFilePaths() const;

    static void fields(auto& self, auto&& visit)
    {
        visit("generatedAt", self.generatedAt);
        visit("categories", self.categories);
        visit("exclusions", self.exclusions);
        visit("stagedPrefs", self.stagedPrefs);
        visit("conflicts", self.conflicts);
        visit("ghostFiles", self.ghostFiles);
        visit("connectionType", self.connectionType);
        visit("thunderboltAvailable", self.thunderboltAvailable);
        visit("totalFiles", self.totalFiles);
        visit("totalBytes", self.totalBytes);
        visit("excludedFiles", self.excludedFiles);
        visit("excludedBytes", self.excludedBytes);
        visit("estimatedSeconds", self.estimatedSeconds);
        visit("rootNodes", self.rootNodes);
        visit("sharedPlaces", json::omittedWhenEmpty(self.sharedPlaces));
        visit("unlisted", json::omittedWhenEmpty(self.unlisted));
    }

    bool operator==(const PreFlightReport&) const = default;
};

} // namespace zuvo
