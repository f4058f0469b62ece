#pragma once

#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace zuvo::test {

// A source that speaks the transfer protocol frame by frame, for tests of the destination: a
// test's coroutine sends what it wants, including frames no sound source would send, and reads
// the destination's answers. Every frame sent and received is kept.
class ScriptedSource {
public:
    explicit ScriptedSource(std::shared_ptr<TransferConnection> connection);

    // A header of this source with `type`; send() numbers it.
    static MessageHeader header(MessageType type);
    static MessageHeader header(MessageType type, const QString& filePath);
    // A chunk with its hash, as a sound source sends it.
    static MessageHeader chunkHeader(const QString& path, quint32 index, const QByteArray& bytes);

    // Sends a frame; the payload size is filled in when there is a payload.
    QCoro::Task<> send(MessageHeader header, QByteArray payload = {});
    QCoro::Task<ReceivedMessage> receive();
    // Sends a frame and returns the answer.
    QCoro::Task<ReceivedMessage> exchange(MessageHeader header, QByteArray payload = {});

    // The manifest as payload; the answer is "manifestAck".
    QCoro::Task<ReceivedMessage> sendManifest(TransferManifest manifest);
    QCoro::Task<ReceivedMessage> sendChunk(QString path, quint32 index, QByteArray bytes);
    // "fileComplete", with the whole file's hash when its content is given.
    QCoro::Task<ReceivedMessage> completeFile(QString path, std::optional<QByteArray> content = std::nullopt);
    // The file's chunks from `firstChunk` on, each answered, then "fileComplete"; true when every
    // answer was the expected acknowledgement.
    QCoro::Task<bool> sendFile(QString path, QByteArray content, quint32 firstChunk = 0);
    // "verificationRequest"; the answer's hashes, from its header or payload.
    QCoro::Task<std::vector<FileVerification>> verify();

    const std::vector<ReceivedMessage>& received() const { return m_received; }
    QStringList receivedTypes() const;
    int framesSent() const { return m_sent; }

private:
    std::shared_ptr<TransferConnection> m_connection;
    std::vector<ReceivedMessage> m_received;
    quint64 m_sequence = 0;
    int m_sent = 0;
};

// A manifest of files in one category with the given contents, by relative path.
TransferManifest manifestOf(const QString& transferID, const std::vector<std::pair<QString, QByteArray>>& files,
                            const QString& categoryID = QStringLiteral("userFiles"));
// A manifest of `items` from `sourceHostname`, their categories in the order the items have them.
TransferManifest manifestOf(const QString& transferID, const QString& sourceHostname, const QDateTime& createdAt,
                            const QList<TransferManifest::FileItem>& items);

} // namespace zuvo::test
