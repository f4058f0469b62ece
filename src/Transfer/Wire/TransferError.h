#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>

namespace zuvo {

// The failures of the transfer session and the engine, each with the text shown to the user.
// Two errors are equal when they are the same case with equal values.
class TransferError : public std::exception {
public:
    enum class Kind {
        checksumMismatch,
        maxRetriesExceeded,
        insufficientDiskSpace,
        permissionDenied,
        categoryFailed,
        fileSkipped,
        notMoved,
        invalidMessage,
        unreadableMessage,
        verificationFailed,
        encodingError,
        connectionCancelled,
        connectionLost,
        // The other computer closed the connection as its program does when its user ends it
        // (quits, or leaves the migration): nothing was lost, and the transfer can go on.
        peerEnded,
        noDataReceived,
        transferInterrupted,
        transferRefused,
        // The other computer sent a record larger than its kind, or this transfer, allows: it is
        // refused unread, and the same record would be refused again.
        recordTooLarge,
    };

    static TransferError checksumMismatch(const QString& file, std::uint32_t chunkIndex);
    static TransferError maxRetriesExceeded(const QString& file, std::uint32_t chunkIndex);
    // `folder`: where the room was missing, as the receiving side names it ("~/Documents", "~"
    // for the home), when known.
    static TransferError insufficientDiskSpace(std::uint64_t needed, std::uint64_t available,
                                               const QString& folder = QString());
    static TransferError permissionDenied(const QString& path);
    static TransferError categoryFailed(const QString& categoryID, const QString& reason);
    static TransferError fileSkipped(const QString& path, const QString& reason);
    // A file of the listing that is gone or cannot be read when its turn comes: it is left out
    // on purpose, which is no failure.
    static TransferError notMoved(const QString& path, const QString& reason);
    static TransferError invalidMessage(const QString& message);
    // A frame whose header does not read as the protocol's: the peer does not speak it, or says
    // something else than it seems to. `message` says what was wrong.
    static TransferError unreadableMessage(const QString& message);
    static TransferError verificationFailed(const QStringList& mismatches);
    static TransferError encodingError(const QString& message);
    static TransferError connectionCancelled();
    static TransferError connectionLost();
    static TransferError peerEnded();
    static TransferError noDataReceived();
    static TransferError transferInterrupted();
    // The destination receives nothing more of the transfer, for `reason`, which is the text.
    static TransferError transferRefused(const QString& reason);
    // `size`: the bytes the record would have had.
    static TransferError recordTooLarge(std::uint64_t size);

    Kind kind() const { return m_kind; }

    // The values of the case; those a case does not carry are empty or zero.
    // file (checksumMismatch, maxRetriesExceeded), path (permissionDenied, fileSkipped, notMoved),
    // categoryID (categoryFailed), message (invalidMessage, unreadableMessage, encodingError,
    // transferRefused) and folder (insufficientDiskSpace) share one field.
    const QString& file() const { return m_text; }
    const QString& folder() const { return m_text; }
    const QString& path() const { return m_text; }
    const QString& categoryID() const { return m_text; }
    const QString& message() const { return m_text; }
    const QString& reason() const { return m_reason; }
    std::uint32_t chunkIndex() const { return std::uint32_t(m_first); }
    std::uint64_t needed() const { return m_first; }
    std::uint64_t available() const { return m_second; }
    const QStringList& mismatches() const { return m_mismatches; }

    // The user-facing text.
    QString description() const;
    // Whether one computer refused what the other sent (a record too large to accept, or the
    // transfer itself): the transfer ended on a decision, not on a lost connection.
    bool isRefusal() const { return m_kind == Kind::recordTooLarge || m_kind == Kind::transferRefused; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const TransferError& other) const;

private:
    explicit TransferError(Kind kind);
    TransferError& finished();

    Kind m_kind;
    QString m_text;
    QString m_reason;
    std::uint64_t m_first = 0;
    std::uint64_t m_second = 0;
    QStringList m_mismatches;
    QByteArray m_utf8;
};

} // namespace zuvo
