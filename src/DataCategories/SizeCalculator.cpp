#include "DataCategories/SizeCalculator.h"

#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "Platform/AppPaths.h"
#include "Platform/DiskUsage.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathText.h"
#include "Transfer/Model/CategoryID.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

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

QCoro::Task<quint64> SizeCalculator::calculateSize(const DataCategory& category) const
{
    // The home is read here, on the caller's thread; the walk runs on the pool.
    const QStringList leftOut =
        category.id == CategoryID::applicationData ? ApplicationDataHandler::leftOut() : QStringList();
    co_return co_await QtConcurrent::run(&SizeCalculator::measure, category.paths, AppPaths::homeFolder(), leftOut);
}

quint64 SizeCalculator::measure(const QStringList& paths, const QString& home, const QStringList& leftOut)
{
    // What never moves is not counted either.
    const QStringList places = HomePlaces::neverMoved() + leftOut;
    const auto isLeftOut = [&](const QString& absolute) {
        return HomePlaces::isInside(places, PathText::tildePath(absolute, home));
    };
    quint64 total = 0;
    for (const QString& path : paths) {
        const QString expanded = expandAgainst(path, home);
        struct stat status {};
        if (isLeftOut(expanded) || ::stat(QFile::encodeName(expanded).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            total += DiskUsage::sizeOfDirectoryLeavingOut(expanded, isLeftOut);
        else
            total += DiskUsage::allocatedSize(expanded).value_or(0);
    }
    return total;
}

} // namespace zuvo
