#pragma once

#include "App/Demo/DemoStory.h"
#include "Transfer/Model/TransferProgress.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace zuvo {

class Session;

// The demonstration's transfer: fills a progress as a twelve-second transfer of the story's
// categories would, one after the other, each figure the sum of the categories' own, then moves
// the wizard on to the completion. One file of the application data does not move. Nothing is
// read or sent.
class DemoTransfer {
public:
    static constexpr int kTicks = 60;
    static constexpr std::chrono::milliseconds kTickInterval{200};
    static constexpr std::chrono::milliseconds kFinalPause{500};

    DemoTransfer() = delete;

    // Fills the totals and the categories in `progress`, then runs on by itself. Stops when the
    // progress is cancelled or no longer transferring; moves on only from the transfer step of
    // the migration it started in.
    static void start(Session& session, std::shared_ptr<TransferProgress> progress);

private:
    static QCoro::Task<> run(QPointer<Session> session, std::shared_ptr<TransferProgress> progress,
                             DemoStory story);
};

} // namespace zuvo
