// The source side of a transfer: the sending loop, the file sender and the verification.

#include "Transfer/TransferEngine.h"

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/Wire/FileVerification.h"
#include "Transfer/Wire/TransferError.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <variant>

namespace zuvo {

// Source-side messages log under the "TransferEngine" category.
ZUVO_LOGGING_CATEGORY(lcSource, "TransferEngine")

namespace {

// Used both as the file error text recorded at the access check and as the message of the fileSkip
// sent for a denied file.
const QString kPermissionDenied = QStringLiteral("Permission denied");
const QString kPlaceholderSkipped = QStringLiteral("iCloud Drive placeholder — download to local first");
// Compared with the errorCode of a chunkNack or error reply to detect a full destination disk.
const QString kDiskFull = QStringLiteral("disk_full");

// A cloud placeholder is named "<name>.icloud": the extension of the last path component,
// case-sensitive. A name that is only a dot and an extension has no extension.
bool isCloudPlaceholder(const QString& absolutePath)
{
    // For "Docs/a.pdf.icloud" the name is "a.pdf.icloud", the last dot is at 5 > 0 and the rest is
    // "icloud", so it is a placeholder; for ".icloud" the dot is at 0, so it is not.
    const QStringView name = QStringView(absolutePath).mid(absolutePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.mid(dot + 1) == QLatin1String("icloud");
}

QString lastPathComponent(const QString& path)
{
    // A path without a slash is returned whole, because lastIndexOf gives -1.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Only ObjectDestroyed is caught here; runSource reports failures that derive from std::exception
// itself.
QCoro::Task<> TransferEngine::startTransfer()
{
    try {
        co_await runSource();
    } catch (const ObjectDestroyed&) {
        // The engine was dropped while the loop waited; there is nobody left to tell.
    }
}

QCoro::Task<> TransferEngine::runSource()
{
    if (!m_manifest) {
        qCCritical(lcSource, "Cannot start transfer: no manifest");
        co_return;
    }
    // The run works on a copy; m_manifest takes the updated statuses only after every category has
    // finished, so a run that ends early or throws leaves it as it was.
    TransferManifest working = *m_manifest;
    m_isCancelled = false;
    m_isPaused = false;
    // Drops any file opened ahead by an earlier run, so its index cannot match a file of this run.
    m_prefetch.reset();
    TransferProgress& progress = *m_progress;
    progress.setTransferring(true);
    emitProgress();

    try {
        co_await sendManifest(working);

        // The manifest must be acknowledged before any category is sent; any other reply ends the
        // run through the exception handler below.
        const ReceivedMessage answer = co_await whileAlive(m_connection->receiveMessage());
        if (answer.header.type != MessageType::manifestAck) {
            throw TransferError::invalidMessage(QStringLiteral("Expected manifestAck, got ")
                                                + enumToString(answer.header.type));
        }
        // The checkpoint comes in the header, or as the payload when it is large.
        const std::optional<QByteArray>& checkpoint =
            answer.header.resumeState ? answer.header.resumeState : answer.payload;
        // A checkpoint that fails to decode is ignored without an error, and m_resumeState is
        // assigned only when decoding succeeds.
        if (checkpoint) {
            // A checkpoint lists every file done so far; it is decoded off the main thread.
            auto decoding = QtConcurrent::run([bytes = *checkpoint] { return json::tryDecode<ResumeState>(bytes); });
            std::optional<ResumeState> decoded = co_await whileAlive(std::move(decoding));
            if (decoded) {
                m_resumeState = std::move(decoded);
                qCInfo(lcSource, "Resuming transfer from checkpoint: %lld files already done",
                       qlonglong(m_resumeState->completedFiles.size()));
            }
        }

        // Relative paths from the checkpoint go into a set, so each file's check is a single
        // lookup.
        QSet<QString> completedByCheckpoint;
        if (m_resumeState)
            completedByCheckpoint = QSet<QString>(m_resumeState->completedFiles.begin(),
                                                  m_resumeState->completedFiles.end());

        // Categories follow categoryOrder; a cancel stops before the next category, after which
        // the manifest is still stored and transferComplete is still sent, but verification is
        // skipped.
        for (qsizetype k = 0; k < working.categoryOrder.size(); ++k) {
            if (m_isCancelled)
                break;
            const QString categoryID = working.categoryOrder.at(k);
            const CategoryOutcome outcome = co_await sendCategory(working, k, categoryID, completedByCheckpoint);
            // A run ended by sendCategory returns without transferComplete or
            // finishProgressStream; the progress state was already set where the run ended.
            if (outcome == CategoryOutcome::runEnded) {
                m_prefetch.reset();
                co_return;
            }
        }
        m_prefetch.reset();

        m_manifest = std::move(working);
        Q_EMIT manifestChanged();
        if (!m_isCancelled)
            co_await runVerification();
        // transferComplete is sent whether or not the run was cancelled; only the complete flag
        // depends on the cancel.
        co_await sendMessage(MessageType::transferComplete);

        progress.setTransferring(false);
        if (!m_isCancelled)
            progress.setComplete(true);
        emitProgress();
        finishProgressStream();
    } catch (const std::exception& error) {
        m_prefetch.reset();
        const QString text = QString::fromUtf8(error.what());
        qCCritical(lcSource, "Transfer failed: %s", Log::privateUtf8(text).constData());
        progress.setError(text);
        progress.setTransferring(false);
        emitProgress();
        finishProgressStream();
    }
}

QCoro::Task<TransferEngine::CategoryOutcome>
TransferEngine::sendCategory(TransferManifest& working, qsizetype categoryIndex, const QString& categoryID,
                             const QSet<QString>& completedByCheckpoint)
{
    TransferProgress& progress = *m_progress;
    progress.setCurrentCategoryIndex(categoryIndex);
    const auto entry = progress.categoryProgress().find(categoryID);
    // Falls back to the category ID as its display name when progress has no entry for it.
    progress.setCurrentCategoryName(entry != progress.categoryProgress().end() ? entry->second.categoryName
                                                                               : categoryID);
    progress.updateCategory(categoryID, [](CategoryProgress& category) {
        category.status = CategoryProgress::Status::inProgress;
    });
    emitProgress();

    co_await sendMessage(MessageType::categoryStart, [&](MessageHeader& header) { header.filePath = categoryID; });

    const QList<qsizetype> indexes = working.indexesForCategory(categoryID);

    // The access check touches every file, so it runs on the thread pool.
    QSet<QString> denied;
    // Only categories with a handler are checked; the items are copied first, so the pool task
    // never reads the working manifest.
    const auto found = m_categoryHandlers.find(categoryID);
    if (found != m_categoryHandlers.end()) {
        QList<TransferManifest::FileItem> items;
        items.reserve(indexes.size());
        for (const qsizetype index : indexes)
            items.append(working.item(index));
        auto checking =
            QtConcurrent::run([handler = found->second, items] { return handler->validateSourceAccess(items); });
        const QStringList deniedPaths = co_await whileAlive(std::move(checking));
        const QDateTime now = m_clock.now();
        // The handler reports absolute paths, which is why they are later matched against
        // absolutePath; each gets one error, and all share one timestamp.
        for (const QString& path : deniedPaths) {
            qCCritical(lcSource, "Permission denied: %s", Log::privateUtf8(path).constData());
            progress.addFileError(FileError::make(path, categoryID, kPermissionDenied, now));
            denied.insert(path);
        }
    }

    // The checkpoint lists relative paths, unlike the denied set.
    const auto isCompleteByCheckpoint = [&](const TransferManifest::FileItem& item) {
        return completedByCheckpoint.contains(item.relativePath);
    };
    // Mirrors the three skip cases of the loop below; it is used only to choose the file to open
    // ahead.
    const auto isSent = [&](const TransferManifest::FileItem& item) {
        return !isCompleteByCheckpoint(item) && !denied.contains(item.absolutePath)
            && !isCloudPlaceholder(item.absolutePath);
    };

    for (qsizetype position = 0; position < indexes.size(); ++position) {
        const qsizetype index = indexes.at(position);
        if (m_isCancelled)
            break;
        // Pausing is honoured before each file, in addition to before each chunk in transferFile.
        co_await waitWhilePaused();

        const TransferManifest::FileItem item = working.item(index);
        // A file done by an earlier run counts as completed with its full size, but no message
        // about it is sent to the destination.
        if (isCompleteByCheckpoint(item)) {
            working.markFileCompleted(index);
            progress.setFilesCompleted(progress.filesCompleted() + 1);
            progress.recordProgress(progress.bytesTransferred() + item.size);
            progress.updateCategory(categoryID, [&](CategoryProgress& category) {
                category.bytesTransferred += item.size;
                ++category.filesCompleted;
            });
            emitProgress();
            continue;
        }
        // A denied file is marked skipped and announced, but not counted; its file error was
        // already recorded at the access check.
        if (denied.contains(item.absolutePath)) {
            working.modifyItem(index, [](auto& changed) {
                changed.transferStatus = TransferManifest::FileTransferStatus::skipped;
            });
            co_await sendMessage(MessageType::fileSkip, [&](MessageHeader& header) {
                header.filePath = item.relativePath;
                header.errorMessage = kPermissionDenied;
            });
            continue;
        }
        // A placeholder is counted only in the placeholder totals, with no file error, and the
        // destination is told it was skipped.
        if (isCloudPlaceholder(item.absolutePath)) {
            working.modifyItem(index, [](auto& changed) {
                changed.transferStatus = TransferManifest::FileTransferStatus::skipped;
            });
            progress.setICloudStubsSkipped(progress.iCloudStubsSkipped() + 1);
            progress.setICloudStubsBytesSkipped(progress.iCloudStubsBytesSkipped() + item.size);
            co_await sendMessage(MessageType::fileSkip, [&](MessageHeader& header) {
                header.filePath = item.relativePath;
                header.errorMessage = kPlaceholderSkipped;
            });
            emitProgress();
            continue;
        }

        // The file sent after this one, which the sender opens ahead.
        std::optional<NextFile> next;
        // Searches forward within this category only, for the first file that will really be sent:
        // if the next two are a placeholder and then a normal file, the normal one is opened
        // ahead.
        for (qsizetype later = position + 1; later < indexes.size() && !next; ++later) {
            if (isSent(working.item(indexes.at(later))))
                next = NextFile{indexes.at(later), working.item(indexes.at(later))};
        }

        try {
            // Bytes are counted chunk by chunk inside transferFile, so only the file count is
            // added here.
            const bool whole = co_await transferFile(item, index, categoryID, std::move(next));
            // A file cut short by a cancel is neither completed nor counted.
            if (whole) {
                working.markFileCompleted(index);
                progress.setFilesCompleted(progress.filesCompleted() + 1);
                progress.updateCategory(categoryID, [](CategoryProgress& category) { ++category.filesCompleted; });
                emitProgress();
            }
        } catch (const std::exception& error) {
            // Only a TransferError carries a kind; any other exception falls through to a failed
            // file unless the connection is gone.
            const auto* transfer = dynamic_cast<const TransferError*>(&error);
            const auto is = [transfer](TransferError::Kind kind) { return transfer && transfer->kind() == kind; };
            // A socket or TLS failure ends the connection as surely as the peer closing it.
            const bool lost = is(TransferError::Kind::connectionLost) || is(TransferError::Kind::connectionCancelled)
                || !m_connection->isConnected();
            const QString text = QString::fromUtf8(error.what());
            // A full destination disk ends the run as an error, without marking it paused.
            if (is(TransferError::Kind::insufficientDiskSpace)) {
                progress.setError(text);
                progress.setTransferring(false);
                emitProgress();
                co_return CategoryOutcome::runEnded;
            }
            // The lost-connection case is checked after the disk case, so a disk-full error on a
            // dropped connection is still reported as an error.
            if (lost) {
                // Paused: a later transfer resumes from the destination's checkpoint.
                progress.setPaused(true);
                progress.setError(text);
                emitProgress();
                co_return CategoryOutcome::runEnded;
            }
            // Any other error affects only this file: permissionDenied marks it skipped,
            // everything else failed, and the loop goes on to the next file.
            const bool skipped = is(TransferError::Kind::permissionDenied);
            working.modifyItem(index, [skipped](auto& changed) {
                changed.transferStatus = skipped ? TransferManifest::FileTransferStatus::skipped
                                                 : TransferManifest::FileTransferStatus::failed;
            });
            progress.addFileError(FileError::make(item.relativePath, categoryID, text, m_clock.now()));
        }
    }

    // Also reached after a cancel breaks the loop, so the category is still marked completed and
    // categoryComplete is still sent.
    progress.updateCategory(categoryID, [](CategoryProgress& category) {
        category.status = CategoryProgress::Status::completed;
    });
    emitProgress();
    co_await sendMessage(MessageType::categoryComplete, [&](MessageHeader& header) { header.filePath = categoryID; });
    co_return CategoryOutcome::next;
}

quint32 TransferEngine::chunkCount(quint64 size)
{
    // Ceiling division: a size of 0 gives 0 chunks, a size of exactly kChunkSize gives 1, and one
    // byte more gives 2.
    return quint32((size + kChunkSize - 1) / kChunkSize);
}

// Returns the chunk after the last acknowledged one, and only for the file the checkpoint names as
// in progress; every other file starts at chunk 0.
quint32 TransferEngine::resumeChunk(const TransferManifest::FileItem& item) const
{
    if (!m_resumeState || !m_resumeState->inProgressFile
        || m_resumeState->inProgressFile->relativePath != item.relativePath) {
        return 0;
    }
    // With the last acknowledged chunk at 4 of a 10-chunk file, the file resumes at 5; with 9
    // acknowledged and the file now 8 chunks long, 10 > 8 and it restarts at 0.
    const quint64 start = quint64(m_resumeState->inProgressFile->lastAcknowledgedChunk) + 1;
    // A resume point past the file's end (the file shrank between two transfers) starts it anew.
    return start > chunkCount(item.size) ? 0 : quint32(start);
}

QFuture<SourceFileReader::Opened> TransferEngine::openFile(const TransferManifest::FileItem& item) const
{
    return SourceFileReader::open(item.absolutePath, kChunkSize, chunkCount(item.size), resumeChunk(item));
}

// Returns true once the destination sends fileAck, and false when a cancel is seen before a chunk,
// in which case no fileComplete is sent.
QCoro::Task<bool> TransferEngine::transferFile(const TransferManifest::FileItem& item, qsizetype itemIndex,
                                               const QString& categoryID, std::optional<NextFile> next)
{
    const quint32 totalChunks = chunkCount(item.size);

    QFuture<SourceFileReader::Opened> opening;
    // A file opened ahead is used only if it was opened for this index; any other one is discarded
    // by the reset, so at most one file is ever open ahead.
    if (m_prefetch && m_prefetch->itemIndex == itemIndex)
        opening = m_prefetch->opened;
    else
        opening = openFile(item);
    m_prefetch.reset();
    SourceFileReader::Opened opened = co_await whileAlive(opening);
    // An error from opening the file arrives as the first step's error.
    if (opened.first.error)
        std::rethrow_exception(opened.first.error);

    TransferProgress& progress = *m_progress;
    progress.setCurrentFile(lastPathComponent(item.relativePath));
    progress.setCurrentFilePath(item.relativePath);
    progress.setCurrentFileIndex(itemIndex);
    progress.setCurrentFileTotalBytes(item.size);
    progress.setCurrentFileBytesTransferred(0);
    emitProgress();

    const std::shared_ptr<SourceFileReader> reader = std::move(opened.reader);
    SourceFileReader::Step step = std::move(opened.first);
    QString wholeFileHash;
    // A step may carry a whole-file hash, a chunk, or both; the next read starts before the
    // current chunk is sent, so reading overlaps the network round trip.
    for (;;) {
        if (step.error)
            std::rethrow_exception(step.error);
        // The hash recorded here is what runVerification later compares with the destination's
        // report.
        if (step.wholeFileHash) {
            wholeFileHash = *step.wholeFileHash;
            m_sourceFileHashes.insert(item.relativePath, wholeFileHash);
            // This file is read to its end: the next one is opened while this one's answers
            // are awaited.
            if (next && !m_isCancelled)
                m_prefetch = Prefetch{next->index, openFile(next->item)};
        }
        // A step with no chunk ends the loop; this happens for an empty file, for example.
        if (!step.chunk)
            break;

        if (m_isCancelled)
            co_return false;
        co_await waitWhilePaused();

        QFuture<SourceFileReader::Step> following;
        if (!step.isLast())
            following = SourceFileReader::readNext(reader);

        const SourceFileReader::Chunk chunk = std::move(*step.chunk);
        co_await sendChunk(item, totalChunks, chunk);

        // sendChunk returns only after chunkAck, so the bytes counted here are acknowledged bytes.
        const quint64 count = quint64(chunk.bytes.size());
        progress.setCurrentFileBytesTransferred(progress.currentFileBytesTransferred() + count);
        progress.recordProgress(progress.bytesTransferred() + count);
        progress.updateCategory(categoryID, [count](CategoryProgress& category) { category.bytesTransferred += count; });
        emitProgress();
        co_await pace(count);

        if (step.isLast())
            break;
        step = co_await whileAlive(following);
    }

    // chunkHash carries the whole-file hash, and is left empty when no step produced one.
    co_await sendMessage(MessageType::fileComplete, [&](MessageHeader& header) {
        header.filePath = item.relativePath;
        header.chunkHash = wholeFileHash;
    });
    const ReceivedMessage answer = co_await whileAlive(m_connection->receiveMessage());
    // Any reply other than fileAck throws, and sendCategory records the file as failed.
    if (answer.header.type != MessageType::fileAck)
        throw TransferError::invalidMessage(QStringLiteral("Expected fileAck, got ") + enumToString(answer.header.type));
    co_return true;
}

QCoro::Task<> TransferEngine::sendChunk(const TransferManifest::FileItem& item, quint32 totalChunks,
                                        const SourceFileReader::Chunk& chunk)
{
    // Each attempt resends the chunk with a new sequence number; with kMaxChunkAttempts at 3,
    // attempts 0, 1 and 2 run, and after the third rejection 2 + 1 >= 3 throws maxRetriesExceeded.
    for (int attempt = 0;; ++attempt) {
        MessageHeader header;
        header.type = MessageType::chunkData;
        header.transferID = m_transferID;
        header.sequenceNumber = nextSequence();
        header.filePath = item.relativePath;
        header.chunkIndex = chunk.index;
        header.totalChunks = totalChunks;
        header.chunkHash = chunk.sha256;
        header.payloadSize = std::uint32_t(chunk.bytes.size());
        co_await whileAlive(m_connection->send(header, chunk.bytes));

        const ReceivedMessage answer = co_await whileAlive(m_connection->receiveMessage());
        const MessageHeader& reply = answer.header;
        // disk_full can arrive on a chunkNack or on an error reply, and either one ends the
        // transfer.
        const bool diskFull = (reply.type == MessageType::chunkNack || reply.type == MessageType::error)
            && reply.errorCode == kDiskFull;
        switch (reply.type) {
        case MessageType::chunkAck:
            co_return;
        case MessageType::chunkNack:
            qCCritical(lcSource, "Chunk %u of %s rejected (attempt %d/%d)", chunk.index,
                       Log::privateUtf8(item.relativePath).constData(), attempt + 1, kMaxChunkAttempts);
            break;
        case MessageType::error:
            // An error reply without disk_full ends the transfer at once rather than counting as a
            // rejected attempt.
            if (!diskFull) {
                throw TransferError::invalidMessage(
                    reply.errorMessage.value_or(QStringLiteral("Unexpected error during chunk transfer")));
            }
            break;
        default:
            // An unexpected reply type counts as a failed attempt, just like a rejection.
            break;
        }
        if (diskFull) {
            quint64 available = 0;
            // If the free-space query fails, the error reports 0 bytes available.
            try {
                available = availableDiskSpace();
            } catch (const std::exception&) {
            }
            throw TransferError::insufficientDiskSpace(item.size, available);
        }
        if (attempt + 1 >= kMaxChunkAttempts)
            throw TransferError::maxRetriesExceeded(item.relativePath, chunk.index);
    }
}

QCoro::Task<> TransferEngine::pace(quint64 acknowledgedBytes)
{
    // Without a throttle, chunks are sent as fast as they are acknowledged.
    if (!m_throttle)
        co_return;
    const std::chrono::nanoseconds now = m_clock.monotonic();
    // The wait comes from the previous budget, before this chunk's cost is added, so each chunk's
    // cost delays the chunk that follows it.
    const std::chrono::nanoseconds wait = std::max(m_throttle->nextAllowedSend - now, std::chrono::nanoseconds(0));
    // Idle time is never saved up as credit: the budget starts from now at the latest.
    const auto cost = std::chrono::nanoseconds(std::llround(double(acknowledgedBytes) * 1e9 / m_throttle->bytesPerSecond));
    // At 1,000,000 bytes per second a 500,000-byte chunk costs 0.5 s; if the budget lay 2 s in the
    // past, the wait is 0 and the new budget becomes now + 0.5 s.
    m_throttle->nextAllowedSend = std::max(m_throttle->nextAllowedSend, now) + cost;
    Q_EMIT throttleChanged();
    if (wait > std::chrono::nanoseconds(0))
        co_await whileAlive(m_clock.sleep(wait));
}

QCoro::Task<> TransferEngine::runVerification()
{
    TransferProgress& progress = *m_progress;
    progress.setVerifying(true);
    emitProgress();

    co_await sendMessage(MessageType::verificationRequest);
    const ReceivedMessage answer = co_await whileAlive(m_connection->receiveMessage());

    // The hashes come in the header, or as the payload when they are many.
    std::optional<std::vector<FileVerification>> hashes;
    if (answer.header.type == MessageType::verificationResponse) {
        hashes = answer.header.fileHashes;
        if (!hashes && answer.payload) {
            auto decoding = QtConcurrent::run([payload = *answer.payload] {
                return json::tryDecode<std::vector<FileVerification>>(payload);
            });
            hashes = co_await whileAlive(std::move(decoding));
        }
    }
    // A missing, mistyped or undecodable response ends verification without recording any
    // mismatches or any count of checked files.
    if (!hashes) {
        qCCritical(lcSource, "No verification response received");
        progress.setVerifying(false);
        emitProgress();
        co_return;
    }

    QStringList mismatches;
    // Only files the destination reports and this run hashed are compared; a reported file with no
    // source hash, or a sent file left out of the response, is never flagged.
    for (const FileVerification& verification : *hashes) {
        const auto found = m_sourceFileHashes.constFind(verification.filePath);
        if (found != m_sourceFileHashes.constEnd() && *found != verification.sha256Hash) {
            mismatches.append(verification.filePath);
            qCCritical(lcSource, "Verification mismatch: %s", Log::privateUtf8(verification.filePath).constData());
        }
    }
    progress.setVerificationMismatches(mismatches);
    // The checked count is every entry in the response, including entries that had no source hash
    // to compare against.
    progress.setVerificationFilesChecked(qint64(hashes->size()));
    progress.setVerifying(false);
    emitProgress();
    if (mismatches.isEmpty())
        qCInfo(lcSource, "All files verified successfully");
    else
        qCCritical(lcSource, "%lld file(s) failed verification", qlonglong(mismatches.size()));
}

} // namespace zuvo
