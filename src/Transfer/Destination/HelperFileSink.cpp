#include "Transfer/Destination/HelperFileSink.h"

#include "Helpers/HelperRequests.h"
#include "Platform/Outcome.h"
#include "Transfer/Destination/ReceivedFiles.h"

#include <QFile>
#include <QFuture>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace zuvo {

HelperFileSink::HelperFileSink(ReceivedFiles& files, QString target)
    : ReceivedFileSink(files, std::move(target))
    , m_owner(files.helperOwner().value_or(QString()))
{
}

HelperFileSink::HelperFileSink(ReceivedFiles& files, QString target, QString temporary, quint64 length)
    : ReceivedFileSink(files, std::move(target), std::move(temporary), length)
    , m_owner(files.helperOwner().value_or(QString()))
{
}

QCoro::Task<std::optional<QString>> HelperFileSink::open()
{
    if (!m_temporary.isEmpty())
        co_return co_await hashEarlierPart();
    // Written down first, as every temporary file of the transfer is, by the writer's thread.
    std::shared_ptr<TemporaryJournal> journal = m_files.journal();
    const QString temporary = IncomingFileWriter::temporaryPath(m_target, journal->newToken());
    QCoro::Task<> recording =
        m_files.run([journal, temporary](IncomingFileWriter&) { journal->record(temporary); }, false);
    co_await whileAlive(std::move(recording));
    m_temporary = temporary;
    m_files.recordCreated(m_temporary);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> HelperFileSink::hashEarlierPart()
{
    HelperRequests helper(m_files.helper());
    const std::shared_ptr<Sha256> hash = hashState();
    // Each piece is hashed while the next is read, in order on the hash's worker.
    QFuture<void> hashing = QtFuture::makeReadyFuture();
    for (quint64 offset = 0; offset < length();) {
        const quint64 piece = std::min(kReadSize, length() - offset);
        QCoro::Task<std::pair<HelperReply, QByteArray>> reading =
            helper.readTemporaryFile(m_temporary, offset, piece, m_owner);
        auto [reply, bytes] = co_await whileAlive(std::move(reading));
        if (!reply.success)
            co_return reply.message.value_or(QStringLiteral("The privileged helper could not read the file"));
        if (bytes.isEmpty())
            co_return QStringLiteral("The earlier part of the file is short");
        bytes.truncate(qsizetype(piece));
        offset += quint64(bytes.size());
        hashing = m_files.hashWorker().run([hash, bytes = std::move(bytes)] { hash->update(bytes); });
    }
    co_await whileAlive(hashing);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> HelperFileSink::write(quint64 offset, QByteArray bytes)
{
    HelperRequests helper(m_files.helper());
    // The task is made before it is awaited: GCC 12 mishandles a choice of temporaries inside
    // an awaited expression.
    QCoro::Task<HelperReply> writing = offset == 0 ? helper.writeFileData(bytes, m_temporary, m_owner)
                                                   : helper.writeFileDataAtOffset(bytes, m_temporary, offset, m_owner);
    const HelperReply reply = co_await whileAlive(std::move(writing));
    if (!reply.success)
        co_return reply.message.value_or(QStringLiteral("The privileged helper could not write the file"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> HelperFileSink::place(quint16 mode, std::optional<QDateTime> modified)
{
    HelperRequests helper(m_files.helper());
    // As a file written here, one whose mode or time cannot be set is not put in place.
    const HelperReply moded = co_await whileAlive(helper.setFileMode(m_temporary, mode));
    if (!moded.success)
        co_return moded.message.value_or(QStringLiteral("The privileged helper could not set the file's mode"));
    if (modified) {
        const HelperReply timed = co_await whileAlive(helper.setModificationTime(m_temporary, *modified, m_owner));
        if (!timed.success) {
            co_return timed.message.value_or(
                QStringLiteral("The privileged helper could not set the file's modification time"));
        }
    }
    QCoro::Task<bool> looking = onThreadPool([target = QFile::encodeName(m_target)] {
        struct stat info {};
        return ::lstat(target.constData(), &info) == 0 || errno != ENOENT;
    });
    const bool existed = co_await whileAlive(std::move(looking));
    const HelperReply reply = co_await whileAlive(helper.renameFile(m_temporary, m_target, m_owner));
    if (!reply.success)
        co_return reply.message.value_or(QStringLiteral("The privileged helper could not put the file in place"));
    m_files.journal()->settle(m_temporary);
    if (!existed)
        m_files.recordCreated(m_target);
    co_return std::nullopt;
}

QCoro::Task<> HelperFileSink::discard()
{
    HelperRequests helper(m_files.helper());
    const HelperReply removed = co_await whileAlive(helper.removeFile(m_temporary, m_owner));
    if (removed.success)
        m_files.journal()->settle(m_temporary);
}

} // namespace zuvo
