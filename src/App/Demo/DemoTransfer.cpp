#include "App/Demo/DemoTransfer.h"

#include "App/HomeSurvey.h"
#include "App/Session.h"
#include "DataCategories/DataCategory.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace zuvo {

namespace demo {
namespace {

const QString kApplicationData = QStringLiteral("applicationData");

// What is in flight, by the category it belongs to.
QStringList demoFileNames(const QString& categoryID)
{
    static const QHash<QString, QStringList> names{
        {QStringLiteral("userFiles"),
         {QStringLiteral("Documents/Q4 Report.xlsx"), QStringLiteral("Desktop/project-notes.md"),
          QStringLiteral("Downloads/installer.deb"), QStringLiteral("Pictures/vacation/IMG_2847.jpg"),
          QStringLiteral("Documents/Presentations/quarterly-deck.odp"), QStringLiteral("Music/demo-track.mp3")}},
        {kApplicationData,
         {QStringLiteral(".config/Slack/storage/data.db"),
          QStringLiteral(".var/app/md.obsidian.Obsidian/config/obsidian.json")}},
        {QStringLiteral("keychain"), {QStringLiteral(".local/share/keyrings/login.keyring")}},
        {QStringLiteral("systemSettings"), {QStringLiteral(".config/monitors.xml")}},
        {QStringLiteral("browserData"),
         {QStringLiteral(".local/share/epiphany/bookmarks.gvdb"),
          QStringLiteral(".config/google-chrome/Default/History")}},
        {QStringLiteral("engineeringTools"), {QStringLiteral(".zshrc"), QStringLiteral(".gitconfig")}},
    };
    return names.value(categoryID);
}

// The categories as far as `done` bytes of the whole have moved, first to last: those before
// it complete, the one it ends in under way, its files in step with its bytes; all complete
// once the run is `finished`.
TransferProgress::CategoryMap tableAt(const DemoStory& story, quint64 done, bool finished = false)
{
    TransferProgress::CategoryMap table;
    quint64 before = 0;
    for (const DemoStory::Category& category : story.categories) {
        const quint64 moved = done > before ? std::min(done - before, category.totalBytes) : 0;
        // An empty category is through once the run has gone past it.
        const bool whole = finished || (category.totalBytes > 0 ? moved == category.totalBytes : done > before);
        before += category.totalBytes;
        const qint64 files = category.totalBytes == 0
            ? (whole ? category.fileCount : 0)
            : qint64(double(category.fileCount) * double(moved) / double(category.totalBytes));
        using Status = CategoryProgress::Status;
        const Status status = whole ? Status::completed : moved > 0 ? Status::inProgress : Status::pending;
        table[category.id] = CategoryProgress{category.id, category.name, category.totalBytes, moved,
                                              category.fileCount, files, status};
    }
    return table;
}

qint64 filesIn(const TransferProgress::CategoryMap& table)
{
    qint64 files = 0;
    for (const auto& [id, entry] : table)
        files += entry.filesCompleted;
    return files;
}

} // namespace
} // namespace demo

void DemoTransfer::start(Session& session, std::shared_ptr<TransferProgress> progress)
{
    // The made-up source moves what it chose at its start, its developer tools among them, so
    // the destination receives the story the source tells.
    if (session.deviceRole() == DeviceRole::destination && session.profileManager().engineeringToolsEnabled()
        && !session.engToolsDetector().hasScanned())
        session.homeSurvey().scanDeveloperTools();
    DemoStory story = DemoStory::of(session);
    progress->setTotalBytes(story.totalBytes());
    progress->setTotalFiles(story.totalFiles());
    // The categories the user chose, as a real transfer counts them.
    progress->setTotalCategories(session.categoryManager().selectedCategories().size());
    progress->setTransferring(true);
    progress->setStartedAt(session.clock().now());
    progress->setCategoryProgress(demo::tableAt(story, 0));

    run(&session, std::move(progress), std::move(story));
}

QCoro::Task<> DemoTransfer::run(QPointer<Session> session, std::shared_ptr<TransferProgress> progress,
                                DemoStory story)
{
    Clock& clock = session->clock();
    const quint64 migration = session->migration();
    const quint64 total = story.totalBytes();
    for (int tick = 0; tick < kTicks; ++tick) {
        // Thrown away with its session, or stopped.
        if (!session || !progress->isTransferring() || progress->isCancelled())
            co_return;
        co_await clock.sleep(kTickInterval);

        const quint64 done = std::min(total, quint64(tick + 1) * (total / kTicks));
        TransferProgress::CategoryMap table = demo::tableAt(story, done);
        // The category in flight is the first not yet complete; the last once all are.
        qsizetype current = 0;
        while (current + 1 < story.categories.size()
               && table.at(story.categories.at(current).id).status == CategoryProgress::Status::completed)
            ++current;
        progress->recordProgress(done);
        progress->setFilesCompleted(demo::filesIn(table));
        progress->setCurrentFileIndex(demo::filesIn(table));
        if (story.categories.isEmpty()) {
            // Without a category there is nothing to name; the run still ends normally.
            progress->setCurrentCategoryName(QString());
            progress->setCurrentCategoryIndex(0);
            progress->setCurrentFile(QString());
        } else {
            const DemoStory::Category& inFlight = story.categories.at(current);
            const QStringList names = demo::demoFileNames(inFlight.id);
            progress->setCurrentCategoryName(inFlight.name);
            progress->setCurrentCategoryIndex(current);
            progress->setCurrentFile(names.isEmpty() ? QString() : names.at(tick % names.size()));
        }
        progress->setCategoryProgress(std::move(table));
    }

    TransferProgress::CategoryMap table = demo::tableAt(story, total, true);
    // One application's data stays behind, and is counted as such everywhere.
    const auto applicationData = table.find(demo::kApplicationData);
    if (applicationData != table.end() && applicationData->second.filesCompleted > 0) {
        --applicationData->second.filesCompleted;
        progress->addFileError(FileError::make(QStringLiteral("~/.local/share/OldApp/data.db"), demo::kApplicationData,
                                               QStringLiteral("App not installed on destination"), clock.now()));
    }
    progress->recordProgress(total);
    progress->setFilesCompleted(demo::filesIn(table));
    progress->setCategoryProgress(std::move(table));
    progress->setTransferring(false);
    progress->setComplete(true);
    progress->setCompletedAt(clock.now());

    co_await clock.sleep(kFinalPause);
    // The wizard moves on only from this run's transfer step.
    if (session && migration == session->migration() && session->currentStep() == MigrationStep::progress)
        session->goToNext();
}

} // namespace zuvo
