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

    QCoro::Task<Problems> make(std::vector<Folder> folders) override;
    QCoro::Task<Problems> finish(std::vector<Folder> folders) override;

private:
    using Step = std::function<void(IncomingFileWriter&, const Folder&)>;
    // Runs `step` for each folder; what a step throws is that folder's problem. Writing stopped
    // for a cancel is thrown, and ends the run.
    QCoro::Task<Problems> forEach(std::vector<Folder> folders, Step step);

    ReceivedFiles& m_files;
};

} // namespace zuvo
