#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zuvo {

// Space that files occupy on disk: the allocated blocks, which differ from a file's length for
// sparse and compressed files and for the last partial block. Estimates and folder sizes use
// it; what a transfer sends is always a file's length. Safe on any thread.
class DiskUsage {
public:
    // What a walk of a folder found.
    struct Measure {
        quint64 bytes = 0;
        // Absolute paths of what could not be read (folders, the walked folder itself included,
        // and entries that could not even be examined): what lies in them is not counted.
        QStringList unreadablePaths;
    };

    // The allocated size of the regular files below `folder`. Hidden files are not counted and
    // hidden folders are not entered (below the folder itself), application bundles are
    // entered, no symbolic link is followed except `folder` itself, and unreadable entries are
    // passed over. 0 when `folder` is no folder or cannot be opened.
    static quint64 sizeOfDirectory(const QString& folder);
    // The same, without the folders below `folder` for which `leftOut` (given their absolute
    // path) is true, and with the folders that could not be read.
    static Measure measureDirectory(const QString& folder, const std::function<bool(const QString&)>& leftOut);

    // The allocated size of one item, following a symbolic link; nothing when it cannot be read.
    static std::optional<quint64> allocatedSize(const QString& path);
};

} // namespace zuvo
