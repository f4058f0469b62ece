#include "Transfer/Destination/DirectFolderSink.h"

#include "Transfer/Destination/ReceivedFiles.h"

#include <memory>

namespace zuvo {

DirectFolderSink::DirectFolderSink(ReceivedFiles& files)
    : m_files(files)
{
}

QCoro::Task<FolderSink::Problems> DirectFolderSink::make(std::vector<Folder> folders)
{
    return forEach(std::move(folders), [](IncomingFileWriter& writer, const Folder& folder) {
        writer.makeFolder(folder.target, folder.mode);
    });
}

QCoro::Task<FolderSink::Problems> DirectFolderSink::finish(std::vector<Folder> folders)
{
    return forEach(std::move(folders), [](IncomingFileWriter& writer, const Folder& folder) {
        writer.finishFolder(folder.target, folder.mode, folder.modified);
    });
}

QCoro::Task<FolderSink::Problems> DirectFolderSink::forEach(std::vector<Folder> folders, Step step)
{
    auto problems = std::make_shared<Problems>();
    const bool few = folders.size() < 16;
    // Made outside the co_await: GCC 12 destroys a capturing lambda inside the awaited
    // expression twice.
    ReceivedFiles::Job changing = [folders = std::move(folders), step = std::move(step),
                                   problems](IncomingFileWriter& writer) {
        for (const Folder& folder : folders) {
            try {
                step(writer, folder);
            } catch (const std::exception& error) {
                problems->emplace_back(folder.relativePath, QString::fromUtf8(error.what()));
            }
        }
    };
    co_await m_files.run(std::move(changing), few);
    co_return std::move(*problems);
}

} // namespace zuvo
