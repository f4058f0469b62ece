/*
 * Sizes a category by having its handler list the files that would move and summing their sizes.
 * calculateSize runs this on the background pool, while measure runs it on the caller's thread and
 * names whatever the listing reported as unlisted. measureApplicationFolder sums a single folder,
 * leaving out the places inside it that another category takes.
 */
#include "DataCategories/SizeCalculator.h"

#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "DataCategories/CategoryHandlers/UserFilesHandler.h"
#include "Platform/BackgroundWork.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Transfer/Model/CategoryID.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

namespace {

SizeCalculator::Estimate measureCategory(const DataCategory& category)
{
    // Expects the listing handlers to have a lister for the category's id; the returned pointer is
    // dereferenced without a check.
    return SizeCalculator::measure(*listingCategoryHandlers().listerOf(category.id), category.paths);
}

} // namespace

QCoro::Task<SizeCalculator::Estimate> SizeCalculator::calculateSize(const DataCategory& category) const
{
    // QtConcurrent::run stores its own copy of `category`, so the caller's object does not need to
    // outlive the await.
    co_return co_await QtConcurrent::run(BackgroundWork::pool(), &measureCategory, category);
}

SizeCalculator::Estimate SizeCalculator::measure(const CategoryTransferHandler& handler, const QStringList& paths)
{
    Estimate estimate;
    CategoryTransferHandler::ListingReport report;
    try {
        for (const TransferManifest::FileItem& item : handler.enumerateFiles(paths, &report))
            estimate.bytes += item.size;
    } catch (const std::exception&) {
        // A category that cannot be listed at all: none of it is known.
        estimate.measurement.unreadablePaths.append(paths);
        return estimate;
    }
    // Each entry the listing could not take is named by its path, so the figure is reported as
    // partial rather than complete.
    for (const TransferManifest::UnlistedEntry& entry : std::as_const(report.unlisted))
        estimate.measurement.unreadablePaths.append(entry.path);
    return estimate;
}

SizeCalculator::Estimate SizeCalculator::measureUserFiles(const QStringList& paths)
{
    return measure(UserFilesHandler(QString(CategoryID::userFiles)), paths);
}

quint64 SizeCalculator::measureApplicationFolder(const QString& homeFolder, const QString& folder)
{
    // The folder is put in the same tilde form as the left-out places, so the two can be compared.
    const QString tilde = PathText::tildePath(folder, homeFolder);
    QStringList inside;
    for (const QString& place : ApplicationDataHandler::leftOut()) {
        // Only places strictly inside the folder are left out. A folder that is itself a left-out
        // place keeps an empty list and counts whole.
        if (PathPrefix::containsStrictly(tilde, place))
            inside.append(place);
    }
    quint64 bytes = 0;
    // A null report means unreadable parts are not recorded here; the result is only the sum of
    // the bytes that could be listed.
    for (const TransferManifest::FileItem& item : CategoryTransferHandler::enumeratePaths(
             {tilde}, QString(CategoryID::applicationData), nullptr, inside, homeFolder))
        bytes += item.size;
    return bytes;
}

} // namespace zuvo
