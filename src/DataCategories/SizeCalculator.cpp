#include "DataCategories/SizeCalculator.h"

#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "Platform/DiskUsage.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathText.h"
#include "Transfer/Model/CategoryID.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>

#include <sys/stat.h>

namespace zuvo {

namespace {

QString expandAgainst(const QString& path, const QString& home)
{
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

} // namespace

QCoro::Task<SizeCalculator::Estimate> SizeCalculator::calculateSize(const DataCategory& category) const
{
    // The home is read here, on the caller's thread; the walk runs on the pool.
    co_return co_await QtConcurrent::run(BackgroundWork::pool(), &SizeCalculator::measure, category.paths,
                                         AppPaths::movedHome(), notCounted(category));
}

QStringList SizeCalculator::notCounted(const DataCategory& category)
{
    // The settings travel as an export of the database the category names, which never moves
    // itself: its size stands for theirs.
    if (category.id == CategoryID::systemSettings)
        return {};
    QStringList places = HomePlaces::neverMoved();
    if (category.id == CategoryID::applicationData)
        places.append(ApplicationDataHandler::leftOut());
    return places;
}

SizeCalculator::Estimate SizeCalculator::measure(const QStringList& paths, const QString& home,
                                                 const QStringList& notCounted)
{
    const auto isLeftOut = [&](const QString& absolute) {
        return HomePlaces::isInside(notCounted, PathText::tildePath(absolute, home));
    };
    Estimate estimate;
    const auto unreadable = [&](const QString& absolute) {
        estimate.measurement.unreadablePaths.append(PathText::tildePath(absolute, home));
    };
    for (const QString& path : paths) {
        const QString expanded = expandAgainst(path, home);
        if (isLeftOut(expanded))
            continue;
        struct stat status {};
        if (::stat(QFile::encodeName(expanded).constData(), &status) != 0) {
            // A path that is not there adds nothing; one that cannot be looked at has a size
            // nobody knows.
            if (errno != ENOENT && errno != ENOTDIR)
                unreadable(expanded);
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            const DiskUsage::Measure folder = DiskUsage::measureDirectory(expanded, isLeftOut);
            estimate.bytes += folder.bytes;
            for (const QString& unread : folder.unreadablePaths)
                unreadable(unread);
        } else {
            estimate.bytes += DiskUsage::allocatedSize(expanded).value_or(0);
        }
    }
    return estimate;
}

} // namespace zuvo
