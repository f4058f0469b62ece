#pragma once

#include "DataCategories/Preflight/PreFlightReport.h"
#include "Transfer/Model/TransferManifest.h"
#include "Platform/VolumeCapacity.h"

#include <QList>
#include <QString>

namespace zuvo {

class Session;

// The made-up migration a demonstration tells, from what it reviews to what it moved: the selected
// categories (and the developer tools, once scanned) with their sizes and file counts. The
// review, the transfer and the completion all read their figures from here, so they agree, and
// none of them reads this machine's home.
struct DemoStory {
    struct Category {
        QString id;
        QString name;
        quint64 totalBytes = 0;
        qint64 fileCount = 0;
    };

    // In the order they move.
    QList<Category> categories;

    static DemoStory of(const Session& session);
    // The made-up new computer's disk, which its made-up accounts tell with them.
    static VolumeCapacity destinationSpace() { return {180'000'000'000ULL, 500'000'000'000ULL}; }

    quint64 totalBytes() const;
    qint64 totalFiles() const;
    // What the review shows of the story: each category's files and bytes, and their sums.
    PreFlightReport review(const Session& session) const;
    // The plan of the story as the checks measure it: its categories and their size, and no file,
    // since none is sent.
    TransferManifest manifest(const Session& session) const;
};

} // namespace zuvo
