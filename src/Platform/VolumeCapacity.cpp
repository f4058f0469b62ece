/*
 * Asks statvfs about the file system that holds a path and multiplies its block counts by the
 * fragment size to get bytes. Free space counts only f_bavail, the blocks open to unprivileged
 * users.
 */
#include "Platform/VolumeCapacity.h"

#include <QFile>

#include <sys/statvfs.h>

namespace zuvo {

std::optional<VolumeCapacity> VolumeCapacity::of(const QString& path)
{
    struct statvfs volume {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        return std::nullopt;
    return VolumeCapacity{quint64(volume.f_bavail) * quint64(volume.f_frsize),
                          quint64(volume.f_blocks) * quint64(volume.f_frsize)};
}

} // namespace zuvo
