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

// Calls `visit` for every visible entry below `folder` (the folder itself excluded): hidden
// entries are passed over and hidden folders not entered. Physical walk: links below the root
// are reported as links, never followed. What cannot be read (a folder's entries, the root
// included, or an entry that cannot even be examined) goes to `unreadable`. False when `folder`
// is no folder or cannot be opened.
template<typename Visit, typename Unreadable>
bool walkVisible(const QString& folder, Visit visit, Unreadable unreadable)
{
    QByteArray native = QFile::encodeName(folder);
    struct stat root {};
    if (native.isEmpty() || ::stat(native.constData(), &root) != 0 || !S_ISDIR(root.st_mode))
        return false;

    char* roots[] = {native.data(), nullptr};
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, nullptr);
    if (!walk)
        return false;
    while (FTSENT* entry = ::fts_read(walk)) {
        if (entry->fts_info == FTS_DNR || entry->fts_info == FTS_NS
            || (entry->fts_info == FTS_ERR && entry->fts_level == 0)) {
            unreadable(*entry);
            continue;
        }
        if (entry->fts_level == 0 || entry->fts_info == FTS_DP)
            continue;
        if (entry->fts_name[0] == '.') {
            if (entry->fts_info == FTS_D)
                ::fts_set(walk, entry, FTS_SKIP);
            continue;
        }
        visit(walk, *entry);
    }
    ::fts_close(walk);
    return true;
}

} // namespace

quint64 DiskUsage::sizeOfDirectory(const QString& folder)
{
    return measureDirectory(folder, {}).bytes;
}

DiskUsage::Measure DiskUsage::measureDirectory(const QString& folder,
                                               const std::function<bool(const QString&)>& leftOut)
{
    Measure measure;
    walkVisible(
        folder,
        [&](FTS* walk, FTSENT& entry) {
            if (entry.fts_info == FTS_F)
                measure.bytes += allocatedBytes(*entry.fts_statp);
            else if (entry.fts_info == FTS_D && leftOut && leftOut(QFile::decodeName(entry.fts_path)))
                ::fts_set(walk, &entry, FTS_SKIP);
        },
        [&](const FTSENT& entry) { measure.unreadablePaths.append(QFile::decodeName(entry.fts_path)); });
    return measure;
}

std::optional<quint64> DiskUsage::allocatedSize(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return allocatedBytes(status);
}

} // namespace zuvo
