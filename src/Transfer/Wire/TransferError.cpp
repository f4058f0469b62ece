/*
 * Builds each kind of transfer error through a factory that fills only the fields its case
 * carries, then ends with finished(), which caches the UTF-8 of description() so what() can hand
 * out a pointer that lives as long as the error. The constructor is private, so every error comes
 * from a factory. description() turns the kind and its fields into the user-facing sentence.
 * Equality compares the kind and every field, but not the cached text.
 */
#include "Transfer/Wire/TransferError.h"

#include "Platform/ByteCountFormatter.h"

namespace zuvo {

TransferError::TransferError(Kind kind)
    : m_kind(kind)
{
}

// This must run last, after every field is set, because the cached text is computed from those
// fields. It returns *this so a factory can build and return the error in one step.
TransferError& TransferError::finished()
{
    // m_utf8 keeps these bytes alive for what(), whose pointer stays valid while this error is
    // unchanged.
    m_utf8 = description().toUtf8();
    return *this;
}

TransferError TransferError::checksumMismatch(const QString& file, std::uint32_t chunkIndex)
{
    TransferError e(Kind::checksumMismatch);
    e.m_text = file;
    e.m_first = chunkIndex;
    return e.finished();
}

TransferError TransferError::maxRetriesExceeded(const QString& file, std::uint32_t chunkIndex)
{
    TransferError e(Kind::maxRetriesExceeded);
    e.m_text = file;
    e.m_first = chunkIndex;
    return e.finished();
}

// needed goes into m_first and available into m_second. An empty folder leaves the place out of
// the text.
TransferError TransferError::insufficientDiskSpace(std::uint64_t needed, std::uint64_t available, const QString& folder)
{
    TransferError e(Kind::insufficientDiskSpace);
    e.m_text = folder;
    e.m_first = needed;
    e.m_second = available;
    return e.finished();
}

TransferError TransferError::permissionDenied(const QString& path)
{
    TransferError e(Kind::permissionDenied);
    e.m_text = path;
    return e.finished();
}

TransferError TransferError::categoryFailed(const QString& categoryID, const QString& reason)
{
    TransferError e(Kind::categoryFailed);
    e.m_text = categoryID;
    e.m_reason = reason;
    return e.finished();
}

TransferError TransferError::fileSkipped(const QString& path, const QString& reason)
{
    TransferError e(Kind::fileSkipped);
    e.m_text = path;
    e.m_reason = reason;
    return e.finished();
}

TransferError TransferError::notMoved(const QString& path, const QString& reason)
{
    TransferError e(Kind::notMoved);
    e.m_text = path;
    e.m_reason = reason;
    return e.finished();
}

TransferError TransferError::invalidMessage(const QString& message)
{
    TransferError e(Kind::invalidMessage);
    e.m_text = message;
    return e.finished();
}

TransferError TransferError::unreadableMessage(const QString& message)
{
    TransferError e(Kind::unreadableMessage);
    e.m_text = message;
    return e.finished();
}

// description() uses only the count of mismatches; the names themselves are kept for mismatches()
// and for equality.
TransferError TransferError::verificationFailed(const QStringList& mismatches)
{
    TransferError e(Kind::verificationFailed);
    e.m_mismatches = mismatches;
    return e.finished();
}

TransferError TransferError::encodingError(const QString& message)
{
    TransferError e(Kind::encodingError);
    e.m_text = message;
    return e.finished();
}

// Cases without values leave every field at its default, so any two errors of the same such kind
// compare equal.
TransferError TransferError::connectionCancelled()
{
    return TransferError(Kind::connectionCancelled).finished();
}

TransferError TransferError::connectionLost()
{
    return TransferError(Kind::connectionLost).finished();
}

TransferError TransferError::peerEnded()
{
    return TransferError(Kind::peerEnded).finished();
}

TransferError TransferError::noDataReceived()
{
    return TransferError(Kind::noDataReceived).finished();
}

TransferError TransferError::transferInterrupted()
{
    return TransferError(Kind::transferInterrupted).finished();
}

// The reason is the whole description, with no prefix added.
TransferError TransferError::transferRefused(const QString& reason)
{
    TransferError e(Kind::transferRefused);
    e.m_text = reason;
    return e.finished();
}

TransferError TransferError::recordTooLarge(std::uint64_t size)
{
    TransferError e(Kind::recordTooLarge);
    e.m_first = size;
    return e.finished();
}

QString TransferError::description() const
{
    // The count is clamped to INT64_MAX because the formatter takes a signed qint64; a count above
    // that, such as 2^64-1, would otherwise turn negative.
    const auto bytes = [](std::uint64_t count) {
        return ByteCountFormatter::string(qint64(std::min<std::uint64_t>(count, INT64_MAX)));
    };
    switch (m_kind) {
    case Kind::checksumMismatch:
        return QStringLiteral("Data integrity check failed for ") + m_text + QStringLiteral(" chunk ")
            + QString::number(m_first);
    case Kind::maxRetriesExceeded:
        return QStringLiteral("Failed to transfer ") + m_text + QStringLiteral(" chunk ") + QString::number(m_first)
            + QStringLiteral(" after maximum retries");
    case Kind::insufficientDiskSpace: {
        // Only the new computer receives: its folder is named as such on both.
        QString place;
        // "~" stands for the home folder itself. With "~/Documents", the text reads "Not enough
        // disk space in ~/Documents on the new computer. Need …". An empty folder names no place
        // at all.
        if (m_text == QLatin1String("~"))
            place = QStringLiteral(" in the home folder on the new computer");
        else if (!m_text.isEmpty())
            place = QStringLiteral(" in ") + m_text + QStringLiteral(" on the new computer");
        return QStringLiteral("Not enough disk space") + place + QStringLiteral(". Need ") + bytes(m_first)
            + QStringLiteral(", only ") + bytes(m_second) + QStringLiteral(" available");
    }
    case Kind::permissionDenied:
        return QStringLiteral("Permission denied reading ") + m_text;
    case Kind::categoryFailed:
        return QStringLiteral("Category ") + m_text + QStringLiteral(" failed: ") + m_reason;
    case Kind::fileSkipped:
        return m_text + QStringLiteral(" skipped: ") + m_reason;
    case Kind::notMoved:
        return m_text + QStringLiteral(" not moved: ") + m_reason;
    case Kind::invalidMessage:
        return QStringLiteral("Invalid protocol message: ") + m_text;
    case Kind::unreadableMessage:
        return QStringLiteral("The other computer sent a message that cannot be read (") + m_text
            + QStringLiteral("). The transfer cannot go on with it.");
    case Kind::verificationFailed:
        // With three mismatched names, this gives "3 file(s) failed verification".
        return QString::number(m_mismatches.size()) + QStringLiteral(" file(s) failed verification");
    case Kind::encodingError:
        return QStringLiteral("Encoding error: ") + m_text;
    case Kind::connectionCancelled:
        return QStringLiteral("Connection was cancelled");
    case Kind::connectionLost:
        return QStringLiteral("Connection to the other computer was lost");
    case Kind::peerEnded:
        return QStringLiteral("The other computer ended the session");
    case Kind::noDataReceived:
        return QStringLiteral("No data received from peer");
    case Kind::transferInterrupted:
        return QStringLiteral("Transfer was interrupted");
    case Kind::transferRefused:
        return m_text;
    case Kind::recordTooLarge:
        return QStringLiteral("The other computer sent a record too large to accept (") + bytes(m_first)
            + QStringLiteral("), and this computer refused it: starting again would meet the same refusal");
    }
    // This is reached only for a value outside the enumerators, and then gives empty text.
    return {};
}

// m_utf8 is left out of the comparison because it follows from the other fields.
bool TransferError::operator==(const TransferError& other) const
{
    return m_kind == other.m_kind && m_text == other.m_text && m_reason == other.m_reason
        && m_first == other.m_first && m_second == other.m_second && m_mismatches == other.m_mismatches;
}

} // namespace zuvo
