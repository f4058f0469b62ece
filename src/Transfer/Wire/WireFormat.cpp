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
        json::appendQuoted(m_out, text.toUtf8());
    }
    void put(std::string_view key, std::string_view utf8)
    {
        startField(key);
        json::appendQuoted(m_out, QByteArrayView(utf8.data(), qsizetype(utf8.size())));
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

// The plain fields of a header: their keys, and where each is kept.
namespace plain {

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

Field fieldNamed(std::string_view name)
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

std::optional<QString>* optionalText(MessageHeader& header, Field field)
{
    switch (field) {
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

std::optional<std::uint32_t>* optionalNumber(MessageHeader& header, Field field)
{
    switch (field) {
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

// The header the fields read so far make, and whether it has the fields every header has.
struct Read {
    MessageHeader header;
    bool hasType = false;
    bool hasTransferID = false;
    bool hasSequenceNumber = false;

    bool complete() const { return hasType && hasTransferID && hasSequenceNumber; }

    // False when the field takes no number, or not one that large.
    bool number(Field field, std::uint64_t value)
    {
        if (field == Field::sequenceNumber) {
            header.sequenceNumber = value;
            hasSequenceNumber = true;
            return true;
        }
        std::optional<std::uint32_t>* number = optionalNumber(header, field);
        if (!number || value > std::numeric_limits<std::uint32_t>::max())
            return false;
        *number = std::uint32_t(value);
        return true;
    }

    // False when the field takes no text, or not this one.
    bool text(Field field, std::string_view utf8, QString text)
    {
        if (std::optional<QString>* optional = optionalText(header, field)) {
            *optional = std::move(text);
            return true;
        }
        if (field == Field::transferID) {
            header.transferID = std::move(text);
            hasTransferID = true;
            return true;
        }
        if (field == Field::type) {
            const std::optional<MessageType> type = enumFromString<MessageType>(utf8);
            if (!type)
                return false;
            header.type = *type;
            hasType = true;
            return true;
        }
        return false;
    }
};

} // namespace plain

// Reads the header almost every frame has in one pass over its text: an object of plain fields
// whose keys are named once each or again, whose text is ASCII escaped at most with the short
// escapes, and whose numbers are whole and unsigned. Nothing for anything else, which the
// readers below take as they always did.
class FlatHeaderScanner {
public:
    explicit FlatHeaderScanner(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    std::optional<MessageHeader> scan()
    {
        plain::Read read;
        if (!take('{'))
            return std::nullopt;
        if (!take('}')) {
            do {
                std::string_view key;
                if (!string(key) || !take(':'))
                    return std::nullopt;
                const plain::Field field = plain::fieldNamed(key);
                if (field == plain::Field::none || !value(read, field))
                    return std::nullopt;
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
        }
        skipSpace();
        if (m_at != m_end || !read.complete())
            return std::nullopt;
        return std::move(read.header);
    }

private:
    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool take(char c)
    {
        skipSpace();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    // A string's text, its escapes undone into m_unescaped when it has any.
    bool string(std::string_view& text)
    {
        if (!take('"'))
            return false;
        const char* const start = m_at;
        bool escaped = false;
        for (; m_at != m_end && *m_at != '"'; ++m_at) {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte < 0x20 || byte >= 0x80)
                return false;
            if (byte == '\\') {
                escaped = true;
                if (++m_at == m_end)
                    return false;
            }
        }
        if (m_at == m_end)
            return false;
        const std::string_view raw(start, size_t(m_at - start));
        ++m_at;
        if (!escaped) {
            text = raw;
            return true;
        }
        m_unescaped.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                m_unescaped.push_back(raw[i]);
                continue;
            }
            switch (raw[++i]) {
            case '"':
            case '\\':
            case '/':
                m_unescaped.push_back(raw[i]);
                break;
            case 'b':
                m_unescaped.push_back('\b');
                break;
            case 'f':
                m_unescaped.push_back('\f');
                break;
            case 'n':
                m_unescaped.push_back('\n');
                break;
            case 'r':
                m_unescaped.push_back('\r');
                break;
            case 't':
                m_unescaped.push_back('\t');
                break;
            default:
                return false;
            }
        }
        text = m_unescaped;
        return true;
    }

    bool value(plain::Read& read, plain::Field field)
    {
        skipSpace();
        if (m_at == m_end)
            return false;
        if (*m_at == '"') {
            std::string_view text;
            return string(text) && read.text(field, text, QString::fromLatin1(text.data(), qsizetype(text.size())));
        }
        // A whole number without a sign, a fraction, an exponent or a leading zero.
        const char* const start = m_at;
        std::uint64_t number = 0;
        for (; m_at != m_end && *m_at >= '0' && *m_at <= '9'; ++m_at) {
            const std::uint64_t digit = std::uint64_t(*m_at - '0');
            if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return false;
            number = number * 10 + digit;
        }
        const qsizetype digits = m_at - start;
        if (digits == 0 || (digits > 1 && *start == '0'))
            return false;
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        return read.number(field, number);
    }

    const char* m_at;
    const char* const m_end;
    std::string m_unescaped;
};

// Reads a plain header as the parser meets its parts. Returning false stops the parse and
// leaves the header to the general decoding: so does any key not named here, a record field or
// one this side does not know.
class PlainHeaderReader {
public:
    plain::Read read;

    bool null()
    {
        if (std::optional<QString>* text = plain::optionalText(read.header, m_field)) {
            text->reset();
            return true;
        }
        if (std::optional<std::uint32_t>* number = plain::optionalNumber(read.header, m_field)) {
            number->reset();
            return true;
        }
        return false;
    }
    bool boolean(bool) { return false; }
    bool number_integer(Json::number_integer_t) { return false; }
    bool number_float(Json::number_float_t, const std::string&) { return false; }
    bool binary(Json::binary_t&) { return false; }

    bool number_unsigned(Json::number_unsigned_t value) { return read.number(m_field, value); }

    bool string(std::string& value)
    {
        return read.text(m_field, value, QString::fromUtf8(value.data(), qsizetype(value.size())));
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
        m_field = plain::fieldNamed(name);
        return m_field != plain::Field::none;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    plain::Field m_field = plain::Field::none;
    bool m_inObject = false;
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
    if (std::optional<MessageHeader> flat = FlatHeaderScanner(json).scan())
        return std::move(*flat);
    PlainHeaderReader reader;
    if (Json::sax_parse(json.begin(), json.end(), &reader) && reader.read.complete())
        return std::move(reader.read.header);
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
