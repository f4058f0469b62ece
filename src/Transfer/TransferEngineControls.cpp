// The destination's controls and small services: cancel, clean-up and resume, the pre-flight
// answer, path resolution and file modes.

#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Helpers/HelperInstaller.h"
#include "Platform/AppPaths.h"
#include "Platform/Json.h"
#include "Transfer/TransferEngineReceiveRun.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// Mode asked of the helper for a file the clean-up could not remove.
constexpr quint16 kRemovableMode = 0666;

} // namespace

// Sets the flags and ends the progress stream; the receive loop notices m_isCancelled only before
// reading its next message, and no files are touched here.
void TransferEngine::cancelTransfer()
{
    m_isCancelled = true;
    m_progress->setCancelled(true);
    m_progress->setTransferring(false);
    emitProgress();
    finishProgressStream();
}

// On the destination this runs in a fixed order: writes are closed, the last queued writer
// operation is awaited, the writer is closed and the checkpoint removed, and only then are
// recorded files unlinked. A destroyed engine ends the clean-up quietly.
QCoro::Task<> TransferEngine::cancelAndCleanup()
{
    try {
        cancelTransfer();
        if (m_role == DeviceRole::source)
            co_return;
        if (m_receive) {
            // Nothing more is written, and the checkpoint goes: it would name files removed now.
            m_receive->writesClosed = true;
            const QFuture<FileWriteResult> inFlight = m_receive->lastWrite;
            if (inFlight.isValid())
                co_await whileAlive(inFlight);
            m_receive->writer->close();
            if (m_manifest)
                co_await whileAlive(m_receive->checkpoints.remove(m_manifest->transferID));
        }
        // The list is taken and emptied first, so a second clean-up finds nothing to remove.
        const QStringList written = std::exchange(m_writtenPaths, {});
        // Newest first. A path that unlinks or is already gone is done; otherwise the helper is
        // asked to make it mode 0666 and one more unlink is tried, and a file still failing stays.
        for (auto path = written.crbegin(); path != written.crend(); ++path) {
            const QByteArray name = QFile::encodeName(*path);
            if (::unlink(name.constData()) == 0 || errno == ENOENT)
                continue;
            const QString file = *path;
            HelperInstaller::Body<bool> request = [file](ZuvoHelperProtocol& helper, std::function<void(bool)> done) {
                helper.setFileMode(file, kRemovableMode,
                                   [done = std::move(done)](HelperReply reply) { done(reply.success); });
            };
            // An empty optional: this call passes no timeout to the helper client.
            const std::optional<std::chrono::milliseconds> timeout;
            bool removable = false;
            try {
                removable = co_await whileAlive(helperClient().call<bool>(timeout, std::move(request)));
            } catch (const HelperError&) {
                // The file stays.
            }
            if (removable)
                ::unlink(name.constData());
        }
    } catch (const ObjectDestroyed&) {
    }
}

// The local pause flag clears before the source is told, so over a closed connection only the
// flags change.
QCoro::Task<> TransferEngine::resumeTransfer()
{
    m_isPaused = false;
    m_progress->setPaused(false);
    emitProgress();
    try {
        co_await sendMessage(MessageType::resume);
    } catch (...) {
        // Over a closed connection only the flags change.
    }
}

// With a root, "~" becomes the root and "~/Docs/a" becomes root + "/Docs/a"; without one the
// running user's home folder takes its place. Absolute and relative paths return unchanged.
QString TransferEngine::resolveDestinationPath(const QString& path, const std::optional<QString>& root)
{
    if (root && path == QLatin1String("~"))
        return *root;
    if (root && path.startsWith(QLatin1String("~/")))
        return *root + QLatin1Char('/') + path.mid(2);
    // Only the running user's own tilde forms expand; "~name" paths from the peer stay as they
    // are rather than reach another account's home.
    if (path == QLatin1String("~"))
        return AppPaths::homeFolder();
    if (path.startsWith(QLatin1String("~/")))
        return AppPaths::homeFolder() + QLatin1Char('/') + path.mid(2);
    return path;
}

// Masking with 0777 turns a peer mode of 04755 into 0755. When the helper is considered and
// available it sets the mode and its failure is ignored; otherwise chmod is called directly.
QCoro::Task<> TransferEngine::applyFileMode(const QString& path, quint16 mode)
{
    // Only permission bits come from the peer: never setuid, setgid or sticky.
    const quint16 bits = mode & 0777;
    const QString file = path;
    if (helperConsidered()) {
        if (co_await whileAlive(helperClient().getHelperIfAvailable())) {
            HelperInstaller::Body<bool> request = [file, bits](ZuvoHelperProtocol& helper,
                                                                std::function<void(bool)> done) {
                helper.setFileMode(file, bits, [done = std::move(done)](HelperReply reply) { done(reply.success); });
            };
            const std::optional<std::chrono::milliseconds> timeout;
            try {
                co_await whileAlive(helperClient().call<bool>(timeout, std::move(request)));
            } catch (const HelperError&) {
                // The file keeps the mode it was written with.
            }
            co_return;
        }
    }
    ::chmod(QFile::encodeName(file).constData(), mode_t(bits));
}

// lstat looks at a symlink itself, not what it points to. A missing path, or one under a
// non-directory, is no conflict; any other stat failure counts as a conflict with size 0 and both
// times set to now.
QList<ConflictSummary> TransferEngine::statConflicts(const ReceivedPathRule& rule, const QStringList& paths,
                                                    const QDateTime& now)
{
    QList<ConflictSummary> conflicts;
    for (const QString& path : paths) {
        const auto resolved = rule.resolve(path);
        if (!resolved)
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(*resolved).constData(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            conflicts.append({path, 0, 0, now, now, std::nullopt});
            continue;
        }
        // Whole milliseconds: tv_sec 12 and tv_nsec 345678901 give 12345.
        const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        conflicts.append(
            {path, 0, qint64(info.st_size), now, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC), std::nullopt});
    }
    return conflicts;
}

// The request is decoded on the calling coroutine; the lookups and the encoding run on a worker,
// and any exception there comes back through the variant and is rethrown here.
QCoro::Task<> TransferEngine::respondToPreFlightConflictRequest(const MessageHeader& header,
                                                                const std::optional<QByteArray>& payload)
{
    if (!payload)
        throw TransferError::invalidMessage(QStringLiteral("preFlightConflictRequest missing payload"));
    const PreFlightConflictRequest request = json::decode<PreFlightConflictRequest>(*payload);

    // A request may list every file of a home: look them up off the main thread.
    using Answer = std::variant<QByteArray, std::exception_ptr>;
    // The rule and the time are captured by value so the worker reads nothing of the engine while
    // it runs.
    QFuture<Answer> answering = QtConcurrent::run([rule = placementRule(), now = m_clock.now(), request]() -> Answer {
        try {
            const PreFlightConflictResponse response{request.requestID,
                                                     statConflicts(rule, request.pathsToCheck, now)};
            return json::encode(response, json::Format::Compact);
        } catch (...) {
            return std::current_exception();
        }
    });
    const Answer answer = co_await whileAlive(std::move(answering));
    if (const auto* error = std::get_if<std::exception_ptr>(&answer))
        std::rethrow_exception(*error);
    QByteArray bytes = std::get<QByteArray>(answer);
    co_await sendRecord(MessageType::preFlightConflictResponse, std::move(bytes), "Conflict answer", 0);
}

} // namespace zuvo
