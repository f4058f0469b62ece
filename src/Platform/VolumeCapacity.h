#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace zuvo {

// The size of the file system that holds a folder, as an unprivileged user sees it.
struct VolumeCapacity {
    // Bytes a user may still write; space kept back for the administrator is not counted.
    quint64 freeBytes = 0;
    quint64 totalBytes = 0;

    bool operator==(const VolumeCapacity&) const = default;

    // The file system holding `path`; nothing when it cannot be read.
    static std::optional<VolumeCapacity> of(const QString& path);
};

} // namespace zuvo
