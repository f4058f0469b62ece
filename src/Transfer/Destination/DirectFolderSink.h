#pragma once

#include "Transfer/Destination/FolderSink.h"

#include <functional>

namespace zuvo {

class IncomingFileWriter;
class ReceivedFiles;

// Folders this process makes and finishes itself, on the writer's worker after the writes
// before them.
class DirectFolderSink final : public FolderSink {
public:
    explicit DirectFolderSink(ReceivedFiles& files);

    QCoro::Task<Made> make(std::vector<Folder> folders) override;
    QCoro::Task<std::map<QString, FolderState>> lookAt(std::vector<Folder> folders) override;
    QCoro::Task<Problems> finish(std::vector<Folder> folders) override;
    QCoro::Task<Problems> giveBack(std::vector<std::pair<Folder, FolderState>> folders) override;

private:
    // What is done to one folder, by its relative path.
    using Change = std::pair<QString, std::function<void(IncomingFileWriter&)>>;
    // Runs the changes in order; what one throws is its folder's problem. Writing stopped for a
    // cancel is thrown, and ends the run, unless the changes give back what placing changed,
    // which is done after a cancel too.
    QCoro::Task<Problems> run(std::vector<Change> changes, bool givingBack = false);

    ReceivedFiles& m_files;
};

} // namespace zuvo
