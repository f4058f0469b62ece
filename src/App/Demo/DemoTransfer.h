#pragma once

#include "Transfer/Model/TransferProgress.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace zuvo {

class Session;

// The demonstration's transfer: fills a progress as a twelve-second transfer of the selected
// categories (and the developer tools, once scanned) would, then moves the wizard on to the
// completion. Nothing is read or sent.
class DemoTransfer {
public:
    static constexpr qint64 kTotalFiles = 14'231;
    static constexpr int kTicks = 60;
    static constexpr std::chrono::milliseconds kTickInterval{200};
    static constexpr std::chrono::milliseconds kFinalPause{500};

    DemoTransfer() = delete;

    // Fills the totals and the categories in `progress`, then runs on by itself. Stops when the
    // progress is cancelled or no longer transferring; moves on only from the transfer step of
    // the migration it started in.
    static void start(Session& session, std::shared_ptr<TransferProgress> progress);

private:
    struct Category {
        QString id;
        QString name;
        quint64 totalBytes = 0;
        qint64 fileCount = 0;
    };

    static QList<Category> categories(const Session& session);
    static QCoro::Task<> run(QPointer<Session> session, std::shared_ptr<TransferProgress> progress,
                             QList<Category> categories, quint64 total);
};

} // namespace zuvo
