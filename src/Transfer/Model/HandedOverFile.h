#pragma once

#include "Platform/DiskState.h"

#include <QString>

namespace zuvo {

// A file a destination run placed and handed over when its category finished, which then took
// it from where it landed (held back with the staged preferences), as it was handed over (after
// any rewrite of its contents). A cancel of the run takes it back.
struct HandedOverFile {
    // The manifest item's relative path.
    QString relativePath;
    // What it was when it was handed over.
    DiskState landed;

    // What became of a handed-over file when the cancel took it back.
    struct Withdrawn {
        enum class Outcome {
            // It is gone: removed, or found gone where it was held.
            removed,
            // It changed where it was held, and stays there, for `reason`; it acts no more.
            kept,
            // It could not be removed, for `reason`; it acts no more.
            failed,
        };

        QString relativePath;
        Outcome outcome = Outcome::removed;
        QString reason;

        bool operator==(const Withdrawn&) const = default;
    };

    bool operator==(const HandedOverFile&) const = default;
};

} // namespace zuvo
