/*
 * Turns each folder operation into a list of per-folder changes and runs the whole list as one job
 * on the ReceivedFiles worker. An error one change throws becomes that folder's problem rather
 * than stopping the rest. Results built on the worker come back through shared pointers the jobs
 * capture.
 */
#include "Transfer/Destination/DirectFolderSink.h"

#include "Transfer/Destination/ReceivedFiles.h"

#include <memory>

namespace zuvo {

DirectFolderSink::DirectFolderSink(ReceivedFiles& files)
    : m_files(files)
{
}

QCoro::Task<FolderSink::Made> DirectFolderSink::make(std::vector<Folder> folders)
{
    auto made = std::make_shared<Made>();
    std::vector<Change> changes;
    changes.reserve(folders.size());
    for (const Folder& folder : folders) {
        changes.emplace_back(folder.relativePath, [folder, made](IncomingFileWriter& writer) {
            // A returned state is recorded in `found` under the relative path; otherwise the path
            // is listed in `made`.
            if (const std::optional<FolderState> found = writer.makeFolder(folder.target, folder.mode))
                made->found.insert_or_assign(folder.relativePath, *found);
            else
                made->made.append(folder.relativePath);
        });
    }
    // Problems come from run(); `made` keeps what every change that did not throw recorded.
    made->problems = co_await run(std::move(changes));
    co_return std::move(*made);
}

QCoro::Task<std::map<QString, FolderState>> DirectFolderSink::lookAt(std::vector<Folder> folders)
{
    auto found = std::make_shared<std::map<QString, FolderState>>();
    ReceivedFiles::Job looking = [folders = std::move(folders), found](IncomingFileWriter& writer) {
        for (const Folder& folder : folders) {
            // A folder with no state found is left out of the map. This job has no per-folder try,
            // unlike the changes in run().
            if (const std::optional<FolderState> state = writer.foundFolder(folder.target))
                found->insert_or_assign(folder.relativePath, *state);
        }
    };
    co_await m_files.run(std::move(looking), false);
    co_return std::move(*found);
}

QCoro::Task<FolderSink::Problems> DirectFolderSink::finish(std::vector<Folder> folders)
{
    std::vector<Change> changes;
    changes.reserve(folders.size());
    for (const Folder& folder : folders) {
        changes.emplace_back(folder.relativePath, [folder](IncomingFileWriter& writer) {
            writer.finishFolder(folder.target, folder.mode, folder.modified);
        });
    }
    // Each folder gets its mode and modification time set, and any failures come back per folder.
    return run(std::move(changes));
}

QCoro::Task<FolderSink::Problems> DirectFolderSink::giveBack(std::vector<std::pair<Folder, FolderState>> folders)
{
    std::vector<Change> changes;
    changes.reserve(folders.size());
    for (const auto& [folder, found] : folders) {
        changes.emplace_back(folder.relativePath, [target = folder.target, found](IncomingFileWriter& writer) {
            writer.giveBackFolder(target, found);
        });
    }
    // Passing givingBack routes the job through runToGiveBack() instead of run().
    return run(std::move(changes), true);
}

QCoro::Task<FolderSink::Problems> DirectFolderSink::run(std::vector<Change> changes, bool givingBack)
{
    auto problems = std::make_shared<Problems>();
    // Fewer than 16 changes sets the flag passed to run(), as a chunk under kSmallChunk does for a
    // file write.
    const bool few = changes.size() < 16;
    // Made outside the co_await: GCC 12 destroys a capturing lambda inside the awaited
    // expression twice.
    ReceivedFiles::Job changing = [changes = std::move(changes), problems](IncomingFileWriter& writer) {
        for (const auto& [relativePath, change] : changes) {
            try {
                // A change that throws is recorded, and the loop goes on to the next folder, so
                // one failing folder does not stop the others.
                change(writer);
            } catch (const std::exception& error) {
                problems->emplace_back(relativePath, QString::fromUtf8(error.what()));
            }
        }
    };
    if (givingBack)
        co_await m_files.runToGiveBack(std::move(changing));
    else
        co_await m_files.run(std::move(changing), few);
    co_return std::move(*problems);
}

} // namespace zuvo
