#pragma once

#include "Transfer/Destination/CheckpointWriter.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/TransferEngine.h"

#include <QFuture>
#include <QString>

#include <exception>
#include <memory>

namespace zuvo {

// What the destination keeps of one receive run besides its checkpoint and manifest copy.
struct TransferEngine::ReceiveRun {
    ReceiveRun(const Clock& clock, const std::optional<UserMapping>& mapping)
        : checkpoints(clock)
        , rule(ReceivedPathRule::forMapping(mapping))
    {
    }

    // Shared with the file operations in flight, which may outlive the engine.
    std::shared_ptr<IncomingFileWriter> writer = std::make_shared<IncomingFileWriter>();
    // The last file operation started; the next starts only after it.
    QFuture<FileWriteResult> lastWrite;
    // Set by the cancel clean-up: nothing more is written.
    bool writesClosed = false;
    CheckpointWriter checkpoints;
    // Where received paths land in this run.
    ReceivedPathRule rule;
    // The relative path of the file whose chunks arrive now.
    QString currentFile;
};

} // namespace zuvo
