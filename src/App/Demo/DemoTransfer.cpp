#include "App/Demo/DemoTransfer.h"

#include "App/Session.h"
#include "DataCategories/DataCategory.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zuvo {

namespace {

constexpr std::array kFileNames{
    "Documents/Q4 Report.xlsx",
    "Desktop/project-notes.md",
    "Downloads/installer.deb",
    "Pictures/vacation/IMG_2847.jpg",
    ".config/Slack/storage/data.db",
    ".config/monitors.xml",
    ".local/share/epiphany/bookmarks.gvdb",
    ".config/google-chrome/Default/History",
    "Documents/Presentations/quarterly-deck.odp",
    "Music/demo-track.mp3",
};

qint64 demoFileCount(const QString& categoryID)
{
    if (categoryID == QLatin1String("userFiles"))
        return 9'800;
    if (categoryID == QLatin1String("applicationData"))
        return 3'200;
    return 400;
}

// The category in flight once a fraction f of the run has passed; it never moves back.
int demoCategoryIndex(double f, int current, int count)
{
    if (f > 0.7 && current < count - 1)
        return count - 1;
    if (f > 0.45 && current < 2)
        return std::min(2, count - 1);
    if (f > 0.2 && current < 1)
        return std::min(1, count - 1);
    return current;
}

} // namespace

QList<DemoTransfer::Category> DemoTransfer::categories(const Session& session)
{
    QList<Category> entries;
    for (const DataCategory& category : session.categoryManager().selectedCategories())
        entries.append(Category{category.id, category.displayName, category.estimatedSize, demoFileCount(category.id)});
    const quint64 engineeringSize = session.engToolsPlan().totalMigrationSize();
    if (session.profileManager().engineeringToolsEnabled() && session.engToolsDetector().hasScanned()
        && engineeringSize != 0) {
        const DataCategory engineering = DataCategory::engineeringTools();
        entries.append(Category{engineering.id, engineering.displayName, engineeringSize, 85});
    }
    return entries;
}

void DemoTransfer::start(Session& session, std::shared_ptr<TransferProgress> progress)
{
    const quint64 total = session.categoryManager().totalSelectedSize();
    progress->setTotalBytes(total);
    progress->setTotalFiles(kTotalFiles);
    progress->setTotalCategories(session.categoryManager().selectedCategories().size());
    progress->setTransferring(true);
    progress->setStartedAt(session.clock().now());

    const QList<Category> entries = categories(session);
    TransferProgress::CategoryMap table;
    for (const Category& category : entries) {
        table[category.id] = CategoryProgress{category.id,       category.name, category.totalBytes, 0,
                                              category.fileCount, 0,             CategoryProgress::Status::pending};
    }
    progress->setCategoryProgress(std::move(table));

    run(&session, std::move(progress), entries, total);
}

QCoro::Task<> DemoTransfer::run(QPointer<Session> session, std::shared_ptr<TransferProgress> progress,
                                QList<Category> categories, quint64 total)
{
    Clock& clock = session->clock();
    const quint64 migration = session->migration();
    const int count = int(categories.size());
    int current = 0;
    for (int tick = 0; tick < kTicks; ++tick) {
        if (!progress->isTransferring() || progress->isCancelled())
            co_return;
        co_await clock.sleep(kTickInterval);

        const double f = double(tick) / kTicks;
        progress->recordProgress(std::min(total, quint64(tick + 1) * (total / kTicks)));
        progress->setCurrentFile(QString::fromUtf8(kFileNames[std::size_t(tick) % kFileNames.size()]));
        progress->setCurrentFileIndex(qint64(tick) * 237);
        progress->setFilesCompleted(qint64(std::floor(f * kTotalFiles)));

        // Without a category there is nothing to name; the run still ends normally.
        if (count == 0) {
            progress->setCurrentCategoryName(QString());
            progress->setCurrentCategoryIndex(0);
            continue;
        }
        current = demoCategoryIndex(f, current, count);
        progress->setCurrentCategoryName(categories.at(current).name);
        progress->setCurrentCategoryIndex(current);
        const double c = std::clamp((f - 0.2 * current) / 0.3, 0.0, 1.0);
        TransferProgress::CategoryMap table = progress->categoryProgress();
        for (int j = 0; j < qMin(count, current + 1); ++j) {
            const Category& category = categories.at(j);
            const auto entry = table.find(category.id);
            if (entry == table.end())
                continue;
            if (j < current) {
                entry->second.status = CategoryProgress::Status::completed;
                entry->second.bytesTransferred = entry->second.totalBytes;
                entry->second.filesCompleted = entry->second.totalFiles;
            } else {
                entry->second.status = CategoryProgress::Status::inProgress;
                entry->second.bytesTransferred = quint64(std::floor(c * double(entry->second.totalBytes)));
            }
        }
        progress->setCategoryProgress(std::move(table));
    }

    progress->recordProgress(total);
    progress->setFilesCompleted(kTotalFiles);
    progress->setTransferring(false);
    progress->setComplete(true);
    progress->setCompletedAt(clock.now());
    progress->addFileError(FileError::make(QStringLiteral("~/.local/share/OldApp/data.db"),
                                           QStringLiteral("applicationData"),
                                           QStringLiteral("App not installed on destination"), clock.now()));
    TransferProgress::CategoryMap table = progress->categoryProgress();
    for (auto& [id, entry] : table) {
        entry.status = CategoryProgress::Status::completed;
        entry.bytesTransferred = entry.totalBytes;
        entry.filesCompleted = entry.totalFiles;
    }
    progress->setCategoryProgress(std::move(table));

    co_await clock.sleep(kFinalPause);
    // The wizard moves on only from this run's transfer step.
    if (session && migration == session->migration() && session->currentStep() == MigrationStep::progress)
        session->goToNext();
}

} // namespace zuvo
