/*
 * Drives a destination from a test by sending hand-built frames over a TransferConnection and
 * keeping the replies. The static header builders stamp each frame with a fixed transfer ID.
 * send() then assigns the next sequence number and the payload size, so frames are numbered in the
 * order they actually go out, whether built by hand or by a helper. exchange() pairs one send with
 * one receive, and every protocol helper is built on it, so each helper expects exactly one answer
 * per frame. Every answer passes through receive() and is kept in arrival order for the test to
 * inspect.
 */
#include "Transfer/ScriptedSource.h"

#include "Platform/EnumText.h"
#include "Platform/Json.h"
#include "Transfer/Wire/Sha256.h"

namespace zuvo::test {

namespace {

// Chunk size in bytes that sendFile() cuts content into. For example, 2.5 MiB becomes two full
// chunks and a half-full third.
constexpr qsizetype kChunk = 1'048'576;

} // namespace

ScriptedSource::ScriptedSource(std::shared_ptr<TransferConnection> connection)
    : m_connection(std::move(connection))
{
}

MessageHeader ScriptedSource::header(MessageType type)
{
    // Only the type and transfer ID are set here; sequenceNumber and payloadSize keep their
    // defaults until send() fills them.
    MessageHeader out;
    out.type = type;
    out.transferID = QStringLiteral("SOURCE");
    return out;
}

MessageHeader ScriptedSource::header(MessageType type, const QString& filePath)
{
    MessageHeader out = header(type);
    out.filePath = filePath;
    return out;
}

MessageHeader ScriptedSource::chunkHeader(const QString& path, quint32 index, const QByteArray& bytes)
{
    MessageHeader out = header(MessageType::chunkData, path);
    out.chunkIndex = index;
    // Hashes exactly these bytes. To produce a mismatched chunk, a test can build this header and
    // pass different bytes to send().
    out.chunkHash = Sha256::hex(bytes);
    return out;
}

QCoro::Task<> ScriptedSource::send(MessageHeader header, QByteArray payload)
{
    // Pre-increment, so the first frame is number 1. The number is consumed even if the send below
    // fails, so numbers never repeat within one source.
    header.sequenceNumber = ++m_sequence;
    // An empty payload leaves payloadSize as the header already had it, so a header built with a
    // deliberately wrong size goes out unchanged.
    if (!payload.isEmpty())
        header.payloadSize = std::uint32_t(payload.size());
    // Counted before the await, so framesSent() also includes a frame whose send is still pending
    // or has thrown.
    ++m_sent;
    co_await m_connection->send(header, payload);
}

QCoro::Task<ReceivedMessage> ScriptedSource::receive()
{
    ReceivedMessage message = co_await m_connection->receiveMessage();
    // Appended in arrival order; receivedTypes() and received() both read this list.
    m_received.push_back(message);
    co_return message;
}

QCoro::Task<ReceivedMessage> ScriptedSource::exchange(MessageHeader header, QByteArray payload)
{
    // The reply is awaited only after the send has completed. If the destination never answers,
    // this task stays suspended in receiveMessage().
    co_await send(std::move(header), std::move(payload));
    co_return co_await receive();
}

QCoro::Task<ReceivedMessage> ScriptedSource::sendManifest(TransferManifest manifest)
{
    // The whole manifest goes as compact JSON in the payload; this header carries no file path.
    const QByteArray bytes = json::encode(manifest, json::Format::Compact);
    const MessageHeader frame = header(MessageType::manifest);
    co_return co_await exchange(frame, bytes);
}

QCoro::Task<ReceivedMessage> ScriptedSource::sendChunk(QString path, quint32 index, QByteArray bytes)
{
    const MessageHeader frame = chunkHeader(path, index, bytes);
    co_return co_await exchange(frame, bytes);
}

QCoro::Task<ReceivedMessage> ScriptedSource::completeFile(QString path, std::optional<QByteArray> content)
{
    MessageHeader frame = header(MessageType::fileComplete, path);
    // Without content, chunkHash stays unset, so the frame carries no whole-file hash.
    if (content)
        frame.chunkHash = Sha256::hex(*content);
    co_return co_await exchange(frame);
}

QCoro::Task<bool> ScriptedSource::sendFile(QString path, QByteArray content, quint32 firstChunk)
{
    bool allAcknowledged = true;
    // Ceiling division. For example, 2 MiB + 512 bytes gives (2097664 + 1048575) / 1048576 = 3
    // chunks. Empty content gives 0, so only fileComplete is sent.
    const quint32 chunks = quint32((content.size() + kChunk - 1) / kChunk);
    // Starting at firstChunk skips the earlier chunks. A firstChunk at or past the chunk count
    // sends no chunks, only the completion.
    for (quint32 index = firstChunk; index < chunks; ++index) {
        // mid() clips the last chunk to whatever bytes remain.
        const QByteArray bytes = content.mid(qsizetype(index) * kChunk, kChunk);
        const ReceivedMessage answer = co_await sendChunk(path, index, bytes);
        // Every chunk is still sent after a non-acknowledgement; the flag only remembers that one
        // was missed.
        allAcknowledged = allAcknowledged && answer.header.type == MessageType::chunkAck;
    }
    // The completion hash covers the whole content, even when sending started past chunk 0.
    const ReceivedMessage answer = co_await completeFile(path, content);
    co_return allAcknowledged && answer.header.type == MessageType::fileAck;
}

QCoro::Task<std::vector<FileVerification>> ScriptedSource::verify()
{
    const MessageHeader frame = header(MessageType::verificationRequest);
    const ReceivedMessage answer = co_await exchange(frame);
    // A header list takes precedence. The payload is decoded only when the header has none, and an
    // answer carrying neither yields an empty list.
    if (answer.header.fileHashes)
        co_return *answer.header.fileHashes;
    if (answer.payload)
        co_return json::decode<std::vector<FileVerification>>(*answer.payload);
    co_return std::vector<FileVerification>{};
}

QStringList ScriptedSource::receivedTypes() const
{
    QStringList types;
    for (const ReceivedMessage& message : m_received)
        types.append(enumToString(message.header.type));
    return types;
}

TransferManifest manifestOf(const QString& transferID, const std::vector<std::pair<QString, QByteArray>>& files,
                            const QString& categoryID)
{
    TransferManifest manifest;
    manifest.transferID = transferID;
    // A fixed host name and creation time keep the manifest identical from run to run.
    manifest.sourceHostname = QStringLiteral("ann-laptop");
    manifest.categoryIDs = {categoryID};
    manifest.categoryOrder = {categoryID};
    manifest.createdAt = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    for (const auto& [path, content] : files) {
        TransferManifest::FileItem item;
        item.relativePath = path;
        // Drops the first character of the relative path, so "~/a" becomes "/source/a".
        item.absolutePath = QStringLiteral("/source") + path.mid(1);
        item.size = quint64(content.size());
        item.categoryID = categoryID;
        // totalSize ends up as the sum of the content sizes.
        manifest.totalSize += item.size;
        manifest.appendItem(item);
    }
    return manifest;
}

TransferManifest manifestOf(const QString& transferID, const QString& sourceHostname, const QDateTime& createdAt,
                            const QList<TransferManifest::FileItem>& items)
{
    TransferManifest manifest;
    manifest.transferID = transferID;
    manifest.sourceHostname = sourceHostname;
    manifest.createdAt = createdAt;
    for (const TransferManifest::FileItem& item : items) {
        manifest.totalSize += item.size;
        // Each category is listed once, in the order it first appears among the items; categoryIDs
        // then copies that order.
        if (!manifest.categoryOrder.contains(item.categoryID))
            manifest.categoryOrder.append(item.categoryID);
    }
    manifest.categoryIDs = manifest.categoryOrder;
    manifest.setItems(items);
    return manifest;
}

} // namespace zuvo::test
