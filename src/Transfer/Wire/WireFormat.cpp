#include "Transfer/Wire/WireFormat.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <string>

namespace zuvo {

namespace {

// Every file costs the transfer four headers, so the plain ones (text and numbers, which are
// all but the records that grow with the files) are written and read here directly. Written,
// they are the same bytes the general JSON coding gives; read, anything else than a flat
// object of the plain fields, and anything the general decoding would refuse, goes to the
// general decoding, which accepts or refuses it as before.

// The letter after the backslash of a character JSON escapes in short; 0 for any other.
char shortEscape(char c)
{
    switch (c) {
    case '"':
    case '\\':
    case '/':
        return c;
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

// A JSON string of UTF-8 text, escaped as the general coding escapes it.
void appendText(QByteArray& out, QByteArrayView utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (const char letter = shortEscape(c)) {
            const char escaped[] = {'\\', letter};
            out.append(escaped, sizeof escaped);
        } else if (byte < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
            out.append(escaped, sizeof escaped);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

// One field, in the order of its key: the general coding sorts the keys.
class HeaderWriter {
public:
    explicit HeaderWriter(QByteArray& out)
        : m_out(out)
    {
        m_out.append('{');
    }
    ~HeaderWriter() { m_out.append('}'); }
    HeaderWriter(const HeaderWriter&) = delete;
    HeaderWriter& operator=(const HeaderWriter&) = delete;

    void put(std::string_view key, const QString& text)
    {
        startField(key);
        appendText(m_out, text.toUtf8());
    }
    void put(std::string_view key, std::string_view utf8)
    {
        startField(key);
        appendText(m_out, QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    }
    void put(std::string_view key, std::uint64_t number)
    {
        startField(key);
        m_out.append(QByteArray::number(quint64(number)));
    }
    template<typename T>
    void put(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            put(key, *value);
    }

private:
    void startField(std::string_view key)
    {
        if (m_fields++ > 0)
            m_out.append(',');
        m_out.append('"');
        m_out.append(key.data(), qsizetype(key.size()));
        m_out.append("\":", 2);
    }

    QByteArray& m_out;
    int m_fields = 0;
};

// Writes a header of text and numbers; false, writing nothing, for one that holds a record.
bool writePlainHeader(QByteArray& out, const MessageHeader& header)
{
    // Every field is named, so that a field added to the header stops this compiling until it
    // is written here too.
    const auto& [type, transferID, sequenceNumber, filePath, chunkIndex, totalChunks, chunkHash, payloadSize,
                 fileHashes, errorCode, errorMessage, manifestData, resumeState, mismatchCount, spaceNeeded,
                 spaceAvailable, spaceFolder, spaceCategories, account, fileKept, keptAhead, accountEntries,
                 placedAs, sentAs, conflictPolicy] = header;
    // The records, the figures of a full disk, what a destination keeps, the wish for the
    // account's entries, a name taken beside another and the policy a destination applies,
    // which are rare, go to the general coding.
    if (fileHashes || manifestData || resumeState || spaceNeeded || spaceAvailable || spaceFolder || spaceCategories
        || account || fileKept || keptAhead || accountEntries || placedAs || conflictPolicy)
        return false;
    HeaderWriter w(out);
    w.put("chunkHash", chunkHash);
    w.put("chunkIndex", chunkIndex);
    w.put("errorCode", errorCode);
    w.put("errorMessage", errorMessage);
    w.put("filePath", filePath);
    w.put("mismatchCount", mismatchCount);
    w.put("payloadSize", payloadSize);
    w.put("sentAs", sentAs);
    w.put("sequenceNumber", sequenceNumber);
    w.put("totalChunks", totalChunks);
    w.put("transferID", transferID);
    w.put("type", enumText(type));
    return true;
}

// Reads a plain header as the parser meets its parts. Returning false stops the parse and
// leaves the header to the general decoding: so does any key not named here, a record field or
// one this side does not know.
class PlainHeaderReader {
public:
    MessageHeader header;

    // Whether the object held the fields every header has.
    bool complete() const { return m_hasType && m_hasTransferID && m_hasSequenceNumber; }

    bool null()
    {
        if (std::optional<QString>* text = optionalText()) {
            text->reset();
            return true;
        }
        if (std::optional<std::uint32_t>* number = optionalNumber()) {
            number->reset();
            return true;
        }
        return false;
    }
    bool boolean(bool) { return false; }
    bool number_integer(Json::number_integer_t) { return false; }
    bool number_float(Json::number_float_t, const std::string&) { return false; }
    bool binary(Json::binary_t&) { return false; }

    bool number_unsigned(Json::number_unsigned_t value)
    {
        if (m_field == Field::sequenceNumber) {
            header.sequenceNumber = value;
            m_hasSequenceNumber = true;
            return true;
        }
        if (std::optional<std::uint32_t>* number = optionalNumber()) {
            if (value > std::numeric_limits<std::uint32_t>::max())
                return false;
            *number = std::uint32_t(value);
            return true;
        }
        return false;
    }

    bool string(std::string& value)
    {
        const QString text = QString::fromUtf8(value.data(), qsizetype(value.size()));
        if (std::optional<QString>* field = optionalText()) {
            *field = text;
            return true;
        }
        if (m_field == Field::transferID) {
            header.transferID = text;
            m_hasTransferID = true;
            return true;
        }
        if (m_field == Field::type) {
            const std::optional<MessageType> type = enumFromString<MessageType>(std::string_view(value));
            if (!type)
                return false;
            header.type = *type;
            m_hasType = true;
            return true;
        }
        return false;
    }

    bool start_object(std::size_t)
    {
        // Only the header's own object; anything nested goes to the general decoding.
        return !std::exchange(m_inObject, true);
    }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return false; }
    bool end_array() { return false; }

    bool key(std::string& name)
    {
        m_field = fieldNamed(name);
        return m_field != Field::none;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Field {
        // Before the first key, or a key not named here.
        none,
        type,
        transferID,
        sequenceNumber,
        filePath,
        chunkIndex,
        totalChunks,
        chunkHash,
        payloadSize,
        errorCode,
        errorMessage,
        mismatchCount,
        sentAs,
    };

    static Field fieldNamed(std::string_view name)
    {
        static constexpr std::pair<std::string_view, Field> kFields[] = {
            {"type", Field::type},
            {"transferID", Field::transferID},
            {"sequenceNumber", Field::sequenceNumber},
            {"filePath", Field::filePath},
            {"chunkIndex", Field::chunkIndex},
            {"totalChunks", Field::totalChunks},
            {"chunkHash", Field::chunkHash},
            {"payloadSize", Field::payloadSize},
            {"errorCode", Field::errorCode},
            {"errorMessage", Field::errorMessage},
            {"mismatchCount", Field::mismatchCount},
            {"sentAs", Field::sentAs},
        };
        for (const auto& [key, field] : kFields) {
            if (key == name)
                return field;
        }
        return Field::none;
    }

    std::optional<QString>* optionalText()
    {
        switch (m_field) {
        case Field::filePath:
            return &header.filePath;
        case Field::chunkHash:
            return &header.chunkHash;
        case Field::errorCode:
            return &header.errorCode;
        case Field::errorMessage:
            return &header.errorMessage;
        case Field::sentAs:
            return &header.sentAs;
        default:
            return nullptr;
        }
    }

    std::optional<std::uint32_t>* optionalNumber()
    {
        switch (m_field) {
        case Field::chunkIndex:
            return &header.chunkIndex;
        case Field::totalChunks:
            return &header.totalChunks;
        case Field::payloadSize:
            return &header.payloadSize;
        case Field::mismatchCount:
            return &header.mismatchCount;
        default:
            return nullptr;
        }
    }

    Field m_field = Field::none;
    bool m_inObject = false;
    bool m_hasType = false;
    bool m_hasTransferID = false;
    bool m_hasSequenceNumber = false;
};

} // namespace

QByteArray WireFormat::encodeHead(const MessageHeader& header)
{
    QByteArray head;
    head.reserve(256);
    head.resize(4);
    if (!writePlainHeader(head, header))
        head.append(json::encode(header, json::Format::Compact));
    qToBigEndian(std::uint32_t(head.size() - 4), head.data());
    return head;
}

QByteArray WireFormat::encodeMessage(const MessageHeader& header, QByteArrayView payload)
{
    QByteArray frame = encodeHead(header);
    frame.append(payload);
    return frame;
}

MessageHeader WireFormat::decodeHeader(QByteArrayView json)
{
    PlainHeaderReader reader;
    if (Json::sax_parse(json.begin(), json.end(), &reader) && reader.complete())
        return std::move(reader.header);
    return json::decode<MessageHeader>(json);
}

std::uint32_t WireFormat::maxPayloadSize(MessageType type)
{
    switch (type) {
    case MessageType::chunkData:
        return maxChunkPayload;
    case MessageType::pairingConfirm:
    case MessageType::pairingResponse:
    case MessageType::pairingFinish:
        return maxPairingPayload;
    case MessageType::manifest:
    case MessageType::manifestAck:
    case MessageType::verificationResponse:
    case MessageType::transferComplete:
    // A cancel's account, with its entries, once the destination cleaned up.
    case MessageType::error:
    case MessageType::preFlightConflictRequest:
    case MessageType::preFlightConflictResponse:
        return maxRecordPayload;
    case MessageType::chunkAck:
    case MessageType::chunkNack:
    case MessageType::fileComplete:
    case MessageType::fileAck:
    case MessageType::fileSkip:
    case MessageType::categoryStart:
    case MessageType::categoryComplete:
    case MessageType::verificationRequest:
    case MessageType::pause:
    case MessageType::resume:
        return 0;
    }
    return 0;
}

std::uint32_t WireFormat::recordLimit(qsizetype entries, qsizetype pathCharacters)
{
    // The names of the two computers, the categories, the lists of rewrites and what is kept
    // of the notes and issues.
    constexpr quint64 kEveryRecord = 4 * 1024 * 1024;
    // An entry's reason, hash and figures in the lists that name it.
    constexpr quint64 kPerEntry = 2048;
    // A path named in several lists, up to six bytes a character as JSON escapes it.
    constexpr quint64 kPerPathCharacter = 32;
    const quint64 limit = kEveryRecord + quint64(std::max<qsizetype>(entries, 0)) * kPerEntry
        + quint64(std::max<qsizetype>(pathCharacters, 0)) * kPerPathCharacter;
    return std::uint32_t(std::min<quint64>(limit, maxRecordPayload));
}

} // namespace zuvo
