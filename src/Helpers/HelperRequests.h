#pragma once

#include "Helpers/HelperInstaller.h"
#include "Helpers/HelperReply.h"
#include "Helpers/ZuvoHelperProtocol.h"
#include "Platform/DiskState.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace zuvo {

// The file requests the transfer makes of the privileged helper, each with its time-out, so
// that the places asking say what they ask and not how. Every request answers with the
// helper's reply; a helper that is absent or does not answer in time gives a failed reply
// carrying the client's error text. None fails.
class HelperRequests {
public:
    // Writing a chunk of up to a mebibyte as another account, and putting a written file in
    // place.
    static constexpr std::chrono::seconds kWriteFileTimeout{60};
    static constexpr std::chrono::seconds kSSHFixTimeout{10};
    // Comparing a file with received bytes reads all of it.
    static constexpr std::chrono::seconds kCompareTimeout{300};

    explicit HelperRequests(HelperInstaller& client);

    // Writes `data` as the whole content of `path`, owned by `owner`.
    QCoro::Task<HelperReply> writeFileData(QByteArray data, QString path, QString owner);
    // Writes `data` at `offset` of a file writeFileData began for `owner`.
    QCoro::Task<HelperReply> writeFileDataAtOffset(QByteArray data, QString path, quint64 offset, QString owner);
    // Moves a file written for `owner` over `toPath`.
    QCoro::Task<HelperReply> renameFile(QString fromPath, QString toPath, QString owner);
    // Moves a file written for `owner` to `toPath` while nothing is there; what is there when
    // something is.
    QCoro::Task<std::pair<HelperReply, HelperFileStatus>> placeFile(QString fromPath, QString toPath, QString owner);
    // What is at each of `paths` in `owner`'s home, in order; empty when the helper cannot tell.
    QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> statusOfFiles(QStringList paths, QString owner);
    QCoro::Task<HelperReply> setModificationTime(QString path, QDateTime modified, QString owner);
    QCoro::Task<HelperReply> setModificationTime(QString path, qint64 seconds, quint32 nanoseconds, QString owner);
    QCoro::Task<HelperReply> setFileMode(QString path, quint16 mode);
    // Removes a file `owner` owns; one already gone counts as removed.
    QCoro::Task<HelperReply> removeFile(QString path, QString owner);
    // Removes a file `owner` owns only while it is still `placed` and nobody holds it, setting it
    // aside as `asideName` for the moment; whether and where it was kept, and why.
    QCoro::Task<std::pair<HelperReply, HelperRemoval>> removeUnchangedFile(QString path, DiskState placed,
                                                                           QString asideName, QString owner);
    // Whether `path`, a file `owner` owns, holds `size` bytes whose SHA-256 is `sha256`.
    QCoro::Task<std::pair<HelperReply, bool>> fileHoldsBytes(QString path, quint64 size, QString sha256, QString owner);
    // Removes a folder `owner` owns while it is empty; whether it stays because something is in it.
    QCoro::Task<std::pair<HelperReply, bool>> removeEmptyFolder(QString path, QString owner);
    // Makes a folder and those missing above it, each `owner`'s as it is made; with whether the
    // folder was made now or what it was when it was there.
    QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> makeFolder(QString path, QString owner);
    // Sets the modes of the SSH folder of `homeFolder` and gives it to `owner`.
    QCoro::Task<HelperReply> fixSSHPermissions(QString homeFolder, QString owner);
    // The bytes `path`, a temporary file of the transfer written for `owner`, holds, and the
    // file cut to `length` when it holds at least that many.
    QCoro::Task<std::pair<HelperReply, quint64>> continueTemporaryFile(QString path, quint64 length, QString owner);
    // Up to `length` bytes at `offset` of such a file.
    QCoro::Task<std::pair<HelperReply, QByteArray>> readTemporaryFile(QString path, quint64 offset, quint64 length,
                                                                      QString owner);

private:
    // Calls `operation` of the helper with `arguments` and its reply callback.
    template <typename Operation, typename... Arguments>
    QCoro::Task<HelperReply> request(std::optional<std::chrono::milliseconds> timeout, Operation operation,
                                     Arguments... arguments)
    {
        return ask(timeout, [operation, arguments...](ZuvoHelperProtocol& helper,
                                                      ZuvoHelperProtocol::ReplyCallback done) {
            (helper.*operation)(arguments..., std::move(done));
        });
    }
    QCoro::Task<HelperReply> ask(std::optional<std::chrono::milliseconds> timeout,
                                 HelperInstaller::Body<HelperReply> request);
    // A request whose reply carries a value besides; the value is empty when it failed.
    template<typename Value>
    QCoro::Task<std::pair<HelperReply, Value>> askFor(std::optional<std::chrono::milliseconds> timeout,
                                                      HelperInstaller::Body<std::pair<HelperReply, Value>> request)
    {
        std::optional<std::pair<HelperReply, Value>> reply;
        QString failure;
        try {
            reply = co_await m_client.call<std::pair<HelperReply, Value>>(timeout, std::move(request));
        } catch (const HelperError& error) {
            failure = error.description();
        }
        co_return reply ? std::move(*reply) : std::pair(HelperReply{false, failure}, Value{});
    }

    HelperInstaller& m_client;
};

} // namespace zuvo
