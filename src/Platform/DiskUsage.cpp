#include "Platform/DiskUsage.h"

#include <QFile>

#include <fts.h>
#include <sys/stat.h>

namespace zuvo {

namespace {

// st_blocks counts 512-byte units whatever the file system's block size.
quint64 allocatedBytes(const struct stat& status)
{
    return status.st_blocks > 0 ? quint64(status.st_blocks) * 512u : 0u;
}

} // namespace

quint64 DiskUsage::sizeOfDirectory(const QString& folder)
{
    QByteArray native = QFile::encodeName(folder);
    struct stat root {};
    if (native.isEmpty() || ::stat(native.constData(), &root) != 0 || !S_ISDIR(root.st_mode))
        return 0;

    char* roots[] = {native.data(), nullptr};
    // Physical walk: links below the root are reported as links, never followed.
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, nullptr);
    if (!walk)
        return 0;
    quint64 total = 0;
    while (FTSENT* entry = ::fts_read(walk)) {
        if (entry->fts_level > 0 && entry->fts_name[0] == '.') {
            if (entry->fts_info == FTS_D)
                ::fts_set(walk, entry, FTS_SKIP);
            continue;
        }
        if (entry->fts_info == FTS_F)
            total += allocatedBytes(*entry->fts_statp);
    }
    ::fts_close(walk);
    return total;
}

std::optional<quint64> DiskUsage::allocatedSize(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return allocatedBytes(status);
}

} // namespace zuvo
