#pragma once

#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

namespace zuvo {

// Whole-file writes that never leave a half-written file: the data goes to a hidden sibling,
// is flushed to disk and renamed over the target. An existing file keeps its mode (and, when
// the process runs as root, its owner); a new file gets `newFileMode`.
class AtomicFile {
public:
    static bool write(const QString& path, QByteArrayView data, mode_t newFileMode = 0644,
                      QString* error = nullptr);
    // The same write of the file `name` in the folder open as `folder`, reached through that
    // descriptor only; `path` is what `error` calls the file.
    static bool writeAt(int folder, const QString& name, const QString& path, QByteArrayView data,
                        mode_t newFileMode = 0644, QString* error = nullptr);
};

} // namespace zuvo
