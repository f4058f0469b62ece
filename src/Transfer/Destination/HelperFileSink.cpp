/*
 * Writes a received file through helper requests as another account, resuming each await only
 * while the sink lives. open either names and journals a new temporary file or reads back and
 * hashes an earlier run's part. write sends each chunk at its offset and feeds the bytes to the
 * content search. place may first rewrite the file's content, sets mode and time once, then
 * renames over the target or places it where nothing is. Search and hash pieces are queued on the
 * hash worker so they run in the order the bytes arrived.
 */
#include "Transfer/Destination/HelperFileSink.h"

#include "Helpers/HelperRequests.h"
#include "Platform/Outcome.h"
#include "Transfer/Destination/ReceivedFiles.h"

#include <QFuture>

#include <algorithm>

namespace zuvo {

namespace {

const QString kNotReadBack = QStringLiteral("Could not be read back through the privileged helper: ");
const QString kNotWrittenBack = QStringLiteral("Could not be written back through the privileged helper: ");

} // namespace

// m_owner is empty when ReceivedFiles names no helper owner.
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
    // An earlier part already exists, so nothing is made; its bytes are hashed instead.
    if (!m_temporary.isEmpty())
        co_return co_await hashEarlierPart();
    // The folders on its way are made one at a time, so that those made are known as the
    // transfer's; writing the file would make them unseen.
    QCoro::Task<std::optional<QString>> making = m_files.makeFoldersAboveThroughHelper(m_target);
    if (std::optional<QString> problem = co_await whileAlive(std::move(making)))
        co_return problem;
    // Written down first, as every temporary file of the transfer is, by the writer's thread.
    std::shared_ptr<TemporaryJournal> journal = m_files.journal();
    // The name comes from the target and a fresh journal token. m_temporary is set only after the
    // journal recorded the name, so the first write never creates a file the journal does not
    // know.
    const QString temporary = IncomingFileWriter::temporaryPath(m_target, journal->newToken());
    QCoro::Task<> recording =
        m_files.run([journal, temporary](IncomingFileWriter&) { journal->record(temporary); }, false);
    co_await whileAlive(std::move(recording));
    m_temporary = temporary;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> HelperFileSink::hashEarlierPart()
{
    HelperRequests helper(m_files.helper());
    const std::shared_ptr<Sha256> hash = hashState();
    // Each piece is hashed while the next is read, in order on the hash's worker.
    QFuture<void> hashing = QtFuture::makeReadyFuture();
    // Advances by the bytes actually returned, so a short reply is continued at the next offset.
    // For example, 10 MiB is read in pieces of 4, 4 and 2 MiB.
    for (quint64 offset = 0; offset < length();) {
        const quint64 piece = std::min(kReadSize, length() - offset);
        QCoro::Task<std::pair<HelperReply, QByteArray>> reading =
            helper.readTemporaryFile(m_temporary, offset, piece, m_owner);
        auto [reply, bytes] = co_await whileAlive(std::move(reading));
        if (!reply.success)
            co_return reply.message.value_or(QStringLiteral("The privileged helper could not read the file"));
        if (bytes.isEmpty())
            co_return QStringLiteral("The earlier part of the file is short");
        // Surplus beyond the piece asked for is dropped, so the offset never passes length().
        bytes.truncate(qsizetype(piece));
        offset += quint64(bytes.size());
        search(bytes);
        // Only the last future is kept. Awaiting it at the end covers the earlier pieces, since
        // the worker runs them in order.
        hashing = m_files.hashWorker().run([hash, bytes = std::move(bytes)] { hash->update(bytes); });
    }
    // Starts as a ready future, so a zero-length part returns at once.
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
    // Bytes reach the search only once the helper took them.
    search(bytes);
    co_return std::nullopt;
}

void HelperFileSink::rewriteBeforePlacing(const QString& relativePath, const QList<PathRewriteRule>& rules)
{
    // The search is built from the rules; `searching` stays empty until bytes are fed.
    m_rewrite = Rewrite{relativePath, rules, std::make_shared<ContentRewrite::Search>(rules), {}};
}

void HelperFileSink::search(const QByteArray& bytes)
{
    if (!m_rewrite || bytes.isEmpty())
        return;
    // In order on the hash's worker, beside the writes.
    m_rewrite->searching =
        m_files.hashWorker().run([search = m_rewrite->search, bytes] { search->feed(bytes); });
}

QCoro::Task<std::optional<QString>> HelperFileSink::rewrite()
{
    // The search must have seen every byte before found() is asked.
    const QFuture<void> searching = m_rewrite->searching;
    if (!searching.isFinished())
        co_await whileAlive(searching);
    // Reset to an empty result on each rewrite, so place reports an outcome even when nothing
    // changes.
    m_rewriteOutcome = ContentRewrite::Result{};
    const bool named = m_rewrite->search->found();
    // The strings of a binary property list may not be UTF-8: only parsing it tells.
    const bool propertyList =
        ContentRewrite::formOf(m_rewrite->relativePath, {}) == ContentRewrite::Form::propertyList;
    // An empty file, or one with no match that is not a property list, lands as it arrived.
    if (length() == 0 || (!named && !propertyList))
        co_return std::nullopt;
    // Above kMaxRewrittenSize the file lands unchanged; a reason is noted only when the search
    // found the old home.
    if (length() > quint64(ContentRewrite::kMaxRewrittenSize)) {
        if (named)
            m_rewriteOutcome->notRewritten = ContentRewrite::tooLargeReason();
        co_return std::nullopt;
    }
    // Each task is made before it is awaited: GCC 12 destroys the temporaries of an awaited
    // expression twice.
    QCoro::Task<std::pair<std::optional<QByteArray>, QString>> reading = readBack();
    const auto [held, unread] = co_await std::move(reading);
    // A failed read-back does not stop placing; the file lands as it arrived, with a note when it
    // had a match.
    if (!held) {
        if (named)
            m_rewriteOutcome->notRewritten = kNotReadBack + unread;
        co_return std::nullopt;
    }
    QCoro::Task<ContentRewrite::Rewritten> rewriting =
        onThreadPool([bytes = *held, path = m_target, relativePath = m_rewrite->relativePath,
                      rules = m_rewrite->rules] {
            return ContentRewrite::rewriteContents(bytes, path, relativePath, rules);
        });
    ContentRewrite::Rewritten rewritten = co_await whileAlive(std::move(rewriting));
    // No bytes means rewriteContents left the content unchanged; only its result is kept.
    if (!rewritten.bytes) {
        m_rewriteOutcome = std::move(rewritten.result);
        co_return std::nullopt;
    }
    // Length and digest are taken before the bytes are moved into replaceContent. The digest is
    // what a later comparison at the target uses.
    const quint64 newLength = quint64(rewritten.bytes->size());
    const QString newDigest = Sha256::hex(*rewritten.bytes);
    QCoro::Task<std::optional<QString>> writing = replaceContent(std::move(*rewritten.bytes), length());
    const std::optional<QString> unwritten = co_await std::move(writing);
    if (!unwritten) {
        m_rewriteOutcome = std::move(rewritten.result);
        m_rewritten = std::pair(newLength, newDigest);
        co_return std::nullopt;
    }
    // What the file held goes back, and it lands as it arrived.
    QCoro::Task<std::optional<QString>> restoring = replaceContent(*held, std::max(newLength, length()));
    // Only when the restore fails too does placing stop; otherwise the file lands as received,
    // with the reason noted.
    if (co_await std::move(restoring))
        co_return QStringLiteral("The privileged helper could not write the rewritten file back: ") + *unwritten;
    m_rewriteOutcome->notRewritten = kNotWrittenBack + *unwritten;
    co_return std::nullopt;
}

QCoro::Task<std::pair<std::optional<QByteArray>, QString>> HelperFileSink::readBack()
{
    HelperRequests helper(m_files.helper());
    QByteArray whole;
    whole.reserve(qsizetype(length()));
    // Each read starts where the collected bytes end, so short replies are continued; an empty
    // reply ends with a reason.
    while (quint64(whole.size()) < length()) {
        const quint64 piece = std::min(kReadSize, length() - quint64(whole.size()));
        QCoro::Task<std::pair<HelperReply, QByteArray>> reading =
            helper.readTemporaryFile(m_temporary, quint64(whole.size()), piece, m_owner);
        const auto [reply, bytes] = co_await whileAlive(std::move(reading));
        if (!reply.success)
            co_return std::pair(std::nullopt, reply.message.value_or(QStringLiteral("it does not answer")));
        if (bytes.isEmpty())
            co_return std::pair(std::nullopt, QStringLiteral("the file is shorter than what arrived"));
        // left() drops any surplus beyond the piece asked for.
        whole.append(bytes.left(qsizetype(piece)));
    }
    co_return std::pair(std::optional(std::move(whole)), QString());
}

QCoro::Task<std::optional<QString>> HelperFileSink::replaceContent(QByteArray bytes, quint64 held)
{
    HelperRequests helper(m_files.helper());
    // Cut first: a helper that cannot cut leaves the file whole.
    if (quint64(bytes.size()) < held) {
        QCoro::Task<std::pair<HelperReply, quint64>> cutting =
            helper.continueTemporaryFile(m_temporary, quint64(bytes.size()), m_owner);
        const HelperReply cut = (co_await whileAlive(std::move(cutting))).first;
        if (!cut.success)
            co_return cut.message.value_or(QStringLiteral("it could not cut the file"));
    }
    // Sent in pieces of at most kWriteSize. For example, 2.5 MiB goes as three writes at 0, 1 MiB
    // and 2 MiB, the last of 0.5 MiB.
    for (qsizetype offset = 0; offset < bytes.size(); offset += kWriteSize) {
        QCoro::Task<HelperReply> writing =
            helper.writeFileDataAtOffset(bytes.mid(offset, kWriteSize), m_temporary, quint64(offset), m_owner);
        const HelperReply written = co_await whileAlive(std::move(writing));
        if (!written.success)
            co_return written.message.value_or(QStringLiteral("it could not write the file"));
    }
    co_return std::nullopt;
}

QCoro::Task<ReceivedFileSink::Placing> HelperFileSink::place(quint16 mode, std::optional<QDateTime> modified,
                                                             bool replacing, std::optional<QString> sameAs)
{
    HelperRequests helper(m_files.helper());
    // A place repeated after a failed move skips the rewrite, mode and time, which already took
    // hold.
    if (!m_finished) {
        // Before the mode, which may leave the file read-only.
        if (m_rewrite) {
            QCoro::Task<std::optional<QString>> rewriting = rewrite();
            if (std::optional<QString> problem = co_await std::move(rewriting))
                co_return Placing{std::move(problem)};
        }
        const HelperReply moded = co_await whileAlive(helper.setFileMode(m_temporary, mode));
        if (!moded.success)
            co_return Placing{
                moded.message.value_or(QStringLiteral("The privileged helper could not set the file's mode"))};
        if (modified) {
            const HelperReply timed = co_await whileAlive(helper.setModificationTime(m_temporary, *modified, m_owner));
            if (!timed.success) {
                co_return Placing{timed.message.value_or(
                    QStringLiteral("The privileged helper could not set the file's modification time"))};
            }
        }
        // Set only after the mode and any time succeeded; a failure before this leaves it false,
        // so the next place does all of it again.
        m_finished = true;
    }
    if (replacing) {
        const HelperReply reply = co_await whileAlive(helper.renameFile(m_temporary, m_target, m_owner));
        if (!reply.success)
            co_return Placing{
                reply.message.value_or(QStringLiteral("The privileged helper could not put the file in place"))};
        // The journal is settled only after a successful move, when the temporary name no longer
        // holds a file.
        m_files.journal()->settle(m_temporary);
        co_return Placing{std::nullopt, true};
    }
    QCoro::Task<std::pair<HelperReply, HelperFileStatus>> placing = helper.placeFile(m_temporary, m_target, m_owner);
    const auto [reply, found] = co_await whileAlive(std::move(placing));
    if (reply.success) {
        m_files.journal()->settle(m_temporary);
        // Asked after the move succeeded; nullopt when the helper cannot report it.
        const std::optional<DiskState> state = co_await placedState();
        co_return Placing{std::nullopt, false, std::nullopt, false, state};
    }
    // A refusal with a file already at the target is not a failure: the result tells whether that
    // file holds the same bytes.
    if (found.exists.value_or(false)) {
        // The bytes placed are those received unless the rewrite changed them.
        bool same = false;
        if (sameAs) {
            // Without `sameAs` no comparison is made and `same` stays false.
            const quint64 size = m_rewritten ? m_rewritten->first : length();
            const QString digest = m_rewritten ? m_rewritten->second : *sameAs;
            QCoro::Task<std::pair<HelperReply, bool>> comparing = helper.fileHoldsBytes(m_target, size, digest, m_owner);
            const auto [compared, holds] = co_await whileAlive(std::move(comparing));
            same = compared.success && holds;
        }
        Placing kept{std::nullopt, true, found.modified, same};
        // Marks a match that holds only because the rewrite changed the bytes.
        kept.sameRewritten = same && m_rewritten;
        co_return kept;
    }
    // A refusal with nothing at the target makes the helper's words the problem.
    co_return Placing{reply.message.value_or(QStringLiteral("The privileged helper could not put the file in place"))};
}

QCoro::Task<std::optional<DiskState>> HelperFileSink::placedState()
{
    HelperRequests helper(m_files.helper());
    QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> asking = helper.statusOfFiles({m_target}, m_owner);
    const auto [reply, statuses] = co_await whileAlive(std::move(asking));
    // Exactly one status is expected for the one path asked about; anything else gives nullopt.
    if (!reply.success || statuses.size() != 1)
        co_return std::nullopt;
    co_return statuses.first().state;
}

QCoro::Task<std::optional<QString>> HelperFileSink::giveStamp(quint16 mode, std::optional<QDateTime> modified)
{
    HelperRequests helper(m_files.helper());
    // Acts on the target, not the temporary, because the file is already in place.
    const HelperReply moded = co_await whileAlive(helper.setFileMode(m_target, mode));
    if (!moded.success)
        co_return moded.message.value_or(QStringLiteral("The privileged helper could not set the file's mode"));
    if (!modified)
        co_return std::nullopt;
    const HelperReply timed = co_await whileAlive(helper.setModificationTime(m_target, *modified, m_owner));
    if (!timed.success) {
        co_return timed.message.value_or(
            QStringLiteral("The privileged helper could not set the file's modification time"));
    }
    co_return std::nullopt;
}

QCoro::Task<> HelperFileSink::discard()
{
    HelperRequests helper(m_files.helper());
    const HelperReply removed = co_await whileAlive(helper.removeFile(m_temporary, m_owner));
    // The journal is settled only when the helper removed the file, so a temporary it could not
    // remove stays recorded.
    if (removed.success)
        m_files.journal()->settle(m_temporary);
}

} // namespace zuvo
