#pragma once

#include "Platform/Outcome.h"
#include "Platform/SerialWorker.h"
#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/LifetimeGuard.h"

#include <QCoroTask>
#include <QFuture>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

class HelperRequests;

// The disk side of one receive run: where each received path lands, the writer that builds the
// files one operation at a time, the journal of the transfer's temporary files, the files this
// run created (which the cancel clean-up removes again) and the files the conflict policy
// skipped. Used on the main thread; the writes run on a worker thread of their own, and its
// waits resume only while the engine lives.
class ReceivedFiles {
public:
    // A file operation; it may throw.
    using Job = std::function<void(IncomingFileWriter&)>;
    using Write = QFuture<Outcome<>>;

    ReceivedFiles(FilePlacement placement, LifetimeGuard::Token alive);

    // Once the transfer is known, before anything is written: its journal names and records the
    // temporary files, and what is made is given to `owner` when there is one.
    void configure(std::shared_ptr<TemporaryJournal> journal, std::optional<IncomingFileWriter::Owner> owner);
    // Null until configured.
    const std::shared_ptr<TemporaryJournal>& journal() const { return m_journal; }

    const FilePlacement& placement() const { return m_placement; }
    // Where a received path lands; nothing when it is refused.
    std::optional<QString> target(const QString& receivedPath) const { return m_placement.target(receivedPath); }

    bool isSkipped(const QString& receivedPath) const { return m_skipped.contains(receivedPath); }
    void markSkipped(const QString& receivedPath) { m_skipped.insert(receivedPath); }
    const QSet<QString>& skippedPaths() const { return m_skipped; }

    // A file this run created, for the clean-up; the same path twice in a row is kept once.
    void recordCreated(const QString& path);
    const QStringList& createdPaths() const { return m_created; }

    // Starts `job` after the operations before it, on the worker; a small one runs here at
    // once when nothing is in flight. After stopWriting() every job fails with
    // transferInterrupted.
    Write submit(Job job, bool small);
    // Runs `job` as submit() does and waits for it; what it threw is thrown here.
    QCoro::Task<> run(Job job, bool small);

    // Removes every temporary file of the transfer but `keep`, after the operations before it.
    // What this process may not remove is removed through `helper` for `owner`, the account
    // that owns it, when one is named.
    QCoro::Task<> removeLeftovers(std::optional<QString> keep, HelperRequests& helper, std::optional<QString> owner);

    // Nothing more is written: every later job fails.
    void stopWriting() { m_closed = true; }
    // The cancel clean-up, once writing stopped: the write in flight is awaited, every file this
    // run created is removed, newest first, and so is every temporary file of the transfer. A
    // file that cannot be removed is made removable through `helper` when one answers, or
    // removed by it for `owner`.
    QCoro::Task<> removeCreated(HelperRequests& helper, std::optional<QString> owner);

private:
    // Removes through the helper what the writer could not.
    QCoro::Task<> removeThroughHelper(QStringList temporaries, HelperRequests& helper, std::optional<QString> owner);

    FilePlacement m_placement;
    std::shared_ptr<TemporaryJournal> m_journal;
    LifetimeGuard::Token m_alive;
    // Shared with the operations in flight, which may outlive the run.
    std::shared_ptr<IncomingFileWriter> m_writer = std::make_shared<IncomingFileWriter>();
    // Runs the operations one after another; destroying it waits for those still queued.
    SerialWorker m_worker;
    // The last operation started; the next starts only after it.
    Write m_lastWrite;
    bool m_closed = false;
    QStringList m_created;
    QSet<QString> m_skipped;
};

} // namespace zuvo
