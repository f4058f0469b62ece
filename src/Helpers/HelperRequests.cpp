/*
 * Passes each file request to the privileged helper through the installer client, with a time-out
 * suited to its work, and never lets a client error reach the caller. Each public method packs its
 * arguments into a body that the client runs against a helper connection. Plain requests go
 * through request() and ask(), which turn a thrown HelperError into a failed HelperReply carrying
 * the error's description. Requests whose answer carries a value go through askFor(), which does
 * the same and pairs that failure with a default-built value. Callers therefore check the reply's
 * success before trusting any value beside it.
 */
#include "Helpers/HelperRequests.h"

namespace zuvo {

// Only a reference is kept, so the client must outlive this object and every task it hands out,
// since those tasks reach the client after suspending.
HelperRequests::HelperRequests(HelperInstaller& client)
    : m_client(client)
{
}

QCoro::Task<HelperReply> HelperRequests::ask(std::optional<std::chrono::milliseconds> timeout,
                                             HelperInstaller::Body<HelperReply> request)
{
    // Kept empty unless the call returned, so that a caught error can be told apart from an answer
    // after the try block.
    std::optional<HelperReply> reply;
    QString failure;
    try {
        reply = co_await m_client.call<HelperReply>(timeout, std::move(request));
    } catch (const HelperError& error) {
        // The client's text becomes the reply's message, so a missing or silent helper reads like
        // any other failure.
        failure = error.description();
    }
    // A helper answer is passed on as it came, failed or not; only a client error builds the
    // failed reply here.
    co_return reply ? *reply : HelperReply{false, failure};
}

QCoro::Task<HelperReply> HelperRequests::writeFileData(QByteArray data, QString path, QString owner)
{
    // The 60-second limit applies to each call, so one chunk of data gets the whole limit.
    return request(kWriteFileTimeout, &ZuvoHelperProtocol::writeFileData, std::move(data), std::move(path),
               std::move(owner));
}

QCoro::Task<HelperReply> HelperRequests::writeFileDataAtOffset(QByteArray data, QString path, quint64 offset,
                                                               QString owner)
{
    return request(kWriteFileTimeout, &ZuvoHelperProtocol::writeFileDataAtOffset, std::move(data), std::move(path),
               offset, std::move(owner));
}

QCoro::Task<HelperReply> HelperRequests::renameFile(QString fromPath, QString toPath, QString owner)
{
    return request(kWriteFileTimeout, &ZuvoHelperProtocol::renameFile, std::move(fromPath), std::move(toPath),
               std::move(owner));
}

QCoro::Task<std::pair<HelperReply, HelperFileStatus>> HelperRequests::placeFile(QString fromPath, QString toPath,
                                                                                 QString owner)
{
    // The lambda takes ownership of the arguments because this function is not a coroutine, and
    // its parameters end when it returns the task.
    return askFor<HelperFileStatus>(kWriteFileTimeout, [fromPath = std::move(fromPath), toPath = std::move(toPath),
                                                        owner = std::move(owner)](ZuvoHelperProtocol& helper,
                                                                                  auto done) {
        // When the path is taken, the reply fails and the status says what is there; any other
        // failure leaves the status empty.
        helper.placeFile(fromPath, toPath, owner,
                         [done](HelperReply reply, HelperFileStatus found) { done({std::move(reply), found}); });
    });
}

QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> HelperRequests::statusOfFiles(QStringList paths,
                                                                                           QString owner)
{
    return askFor<QList<HelperFileStatus>>(kWriteFileTimeout, [paths = std::move(paths), owner = std::move(owner)](
                                                                  ZuvoHelperProtocol& helper, auto done) {
        helper.statusOfFiles(paths, owner, [done](HelperReply reply, QList<HelperFileStatus> statuses) {
            done({std::move(reply), std::move(statuses)});
        });
    });
}

QCoro::Task<HelperReply> HelperRequests::setModificationTime(QString path, QDateTime modified, QString owner)
{
    // From here to the call, the time is split into whole seconds and a non-negative nanosecond
    // part.
    const qint64 milliseconds = modified.toMSecsSinceEpoch();
    // Whole seconds rounded down, so that the fraction is never negative.
    const qint64 seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    // Continuing those examples, -1500 - (-2000) is 500 ms, which gives 500,000,000 ns; 2500 -
    // 2000 also gives 500,000,000.
    const auto nanoseconds = quint32((milliseconds - seconds * 1000) * 1'000'000);
    // std::nullopt hands the client no time-out of this class's own for this request.
    return request(std::nullopt, &ZuvoHelperProtocol::setModificationTime, std::move(path), seconds, nanoseconds,
                   std::move(owner));
}

QCoro::Task<HelperReply> HelperRequests::setModificationTime(QString path, qint64 seconds, quint32 nanoseconds,
                                                             QString owner)
{
    return request(std::nullopt, &ZuvoHelperProtocol::setModificationTime, std::move(path), seconds, nanoseconds,
                   std::move(owner));
}

QCoro::Task<HelperReply> HelperRequests::setFileMode(QString path, quint16 mode)
{
    return request(std::nullopt, &ZuvoHelperProtocol::setFileMode, std::move(path), mode);
}

QCoro::Task<HelperReply> HelperRequests::removeFile(QString path, QString owner)
{
    return request(std::nullopt, &ZuvoHelperProtocol::removeFile, std::move(path), std::move(owner));
}

QCoro::Task<std::pair<HelperReply, HelperRemoval>>
HelperRequests::removeUnchangedFile(QString path, DiskState placed, QString asideName, QString owner)
{
    // `placed` is copied into the lambda, and the aside name goes to the helper unchanged.
    return askFor<HelperRemoval>(std::nullopt, [path = std::move(path), placed, asideName = std::move(asideName),
                                                owner = std::move(owner)](ZuvoHelperProtocol& helper, auto done) {
        helper.removeUnchangedFile(path, placed, asideName, owner, [done](HelperReply reply, HelperRemoval removal) {
            done({std::move(reply), std::move(removal)});
        });
    });
}

QCoro::Task<std::pair<HelperReply, bool>> HelperRequests::removeEmptyFolder(QString path, QString owner)
{
    // A client error yields false here, which also means the folder is gone, so read `holds` only
    // when the reply succeeded.
    return askFor<bool>(std::nullopt, [path = std::move(path), owner = std::move(owner)](ZuvoHelperProtocol& helper,
                                                                                        auto done) {
        helper.removeEmptyFolder(path, owner,
                                 [done](HelperReply reply, bool holds) { done({std::move(reply), holds}); });
    });
}

QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> HelperRequests::makeFolder(QString path, QString owner)
{
    return askFor<HelperMadeFolder>(
        std::nullopt, [path = std::move(path), owner = std::move(owner)](ZuvoHelperProtocol& helper, auto done) {
            helper.makeFolder(path, owner,
                              [done](HelperReply reply, HelperMadeFolder folder) { done({std::move(reply), folder}); });
        });
}

QCoro::Task<std::pair<HelperReply, bool>> HelperRequests::fileHoldsBytes(QString path, quint64 size, QString sha256,
                                                                         QString owner)
{
    // The longer limit is used because the helper reads the entire file to compare its size and
    // SHA-256.
    return askFor<bool>(kCompareTimeout, [path = std::move(path), size, sha256 = std::move(sha256),
                                          owner = std::move(owner)](ZuvoHelperProtocol& helper, auto done) {
        helper.fileHoldsBytes(path, size, sha256, owner,
                              [done](HelperReply reply, bool holds) { done({std::move(reply), holds}); });
    });
}

QCoro::Task<HelperReply> HelperRequests::fixSSHPermissions(QString homeFolder, QString owner)
{
    // The 10-second limit covers setting the modes of the whole SSH folder and handing it to the
    // owner.
    return request(kSSHFixTimeout, &ZuvoHelperProtocol::fixSSHPermissions, std::move(homeFolder), std::move(owner));
}

QCoro::Task<std::pair<HelperReply, quint64>> HelperRequests::continueTemporaryFile(QString path, quint64 length,
                                                                                    QString owner)
{
    // A client error yields 0, the same value the helper gives for a file it could not look at, so
    // check success first.
    return askFor<quint64>(kWriteFileTimeout, [path = std::move(path), length, owner = std::move(owner)](
                                                  ZuvoHelperProtocol& helper, auto done) {
        helper.continueTemporaryFile(path, length, owner,
                                     [done](HelperReply reply, quint64 size) { done({std::move(reply), size}); });
    });
}

QCoro::Task<std::pair<HelperReply, QByteArray>> HelperRequests::readTemporaryFile(QString path, quint64 offset,
                                                                                  quint64 length, QString owner)
{
    // The data is empty on failure, and it may hold fewer than `length` bytes near the file's end.
    return askFor<QByteArray>(kWriteFileTimeout, [path = std::move(path), offset, length, owner = std::move(owner)](
                                                     ZuvoHelperProtocol& helper, auto done) {
        helper.readTemporaryFile(path, offset, length, owner, [done](HelperReply reply, QByteArray data) {
            done({std::move(reply), std::move(data)});
        });
    });
}

} // namespace zuvo
