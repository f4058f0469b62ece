#include "Platform/DirectorySize.h"

#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

namespace zuvo {

namespace {

// Leaving out QDir::Hidden skips hidden entries and keeps the walk out of hidden folders;
// without FollowSymlinks a link to a folder is not entered.
QDirIterator visibleWalk(const QString& folder)
{
    return QDirIterator(folder, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
}

} // namespace

quint64 DirectorySize::allocatedBytes(const QString& folder)
{
    quint64 total = 0;
    QDirIterator walk = visibleWalk(folder);
    while (walk.hasNext()) {
        struct stat status {};
        if (::lstat(QFile::encodeName(walk.next()).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        total += quint64(status.st_blocks) * 512u;
    }
    return total;
}

qint64 DirectorySize::visibleItemCount(const QString& folder)
{
    qint64 count = 0;
    QDirIterator walk = visibleWalk(folder);
    while (walk.hasNext()) {
        walk.next();
        ++count;
    }
    return count;
}

} // namespace zuvo
