#pragma once

#include <QString>

namespace zuvo {

// Folder sizes for estimates: the sum of the allocated sizes on disk (whole file-system
// blocks) of the regular files below a folder, at every depth. Hidden files and hidden folders,
// with everything inside them, are skipped; symbolic links below the folder are neither
// followed nor counted; an item that cannot be read adds nothing. A folder that cannot be
// listed measures 0. Never fails; safe on any thread.
class DirectorySize {
public:
    static quint64 allocatedBytes(const QString& folder);
    // The number of items below `folder` at every depth, files, folders and links alike, with
    // the same hidden rule; 0 when it cannot be listed.
    static qint64 visibleItemCount(const QString& folder);
};

} // namespace zuvo
