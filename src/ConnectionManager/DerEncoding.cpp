/*
 * Builds DER bytes from the bottom up: every element goes through tag(), which puts a tag byte and
 * a length from length() in front of its contents. The composite helpers nest these outputs by
 * concatenation into sequences, sets, the certificate's Name and its key info.
 */
#include "ConnectionManager/DerEncoding.h"

#include <QTimeZone>

#include <stdexcept>
#include <vector>

namespace zuvo::der {

QByteArray length(std::size_t count)
{
    QByteArray out;
    // Short form below 128, otherwise 0x81 or 0x82 followed by the big-endian count: 200 gives 81
    // C8, and 300 gives 82 01 2C.
    if (count < 128) {
        out.append(char(count));
    } else if (count < 256) {
        out.append(char(0x81));
        out.append(char(count));
    } else if (count < 65536) {
        out.append(char(0x82));
        out.append(char(count >> 8));
        out.append(char(count & 0xFF));
    } else {
        throw std::length_error("DER contents longer than 65,535 bytes");
    }
    return out;
}

QByteArray tag(std::uint8_t tagByte, QByteArrayView contents)
{
    QByteArray out;
    // Room for the tag byte and the longest length, which is three bytes.
    out.reserve(contents.size() + 4);
    out.append(char(tagByte));
    out.append(length(std::size_t(contents.size())));
    out.append(contents);
    return out;
}

QByteArray sequence(QByteArrayView contents)
{
    return tag(0x30, contents);
}

QByteArray integer(QByteArrayView bigEndian)
{
    QByteArray contents;
    // A leading zero keeps a value with its top bit set positive: the single byte 80 becomes 02 02
    // 00 80.
    if (!bigEndian.isEmpty() && (std::uint8_t(bigEndian.front()) & 0x80))
        contents.append('\0');
    contents.append(bigEndian);
    return tag(0x02, contents);
}

QByteArray objectIdentifier(std::initializer_list<std::uint64_t> arcs)
{
    QByteArray contents;
    if (arcs.size() >= 2) {
        const auto* arc = arcs.begin();
        // The first two arcs share one byte as 40 × first + second, so 1.2 gives 0x2A.
        contents.append(char(arc[0] * 40 + arc[1]));
        for (const auto* it = arc + 2; it != arcs.end(); ++it) {
            std::vector<std::uint8_t> groups;
            std::uint64_t value = *it;
            do {
                groups.push_back(std::uint8_t(value & 0x7F));
                value >>= 7;
            } while (value);
            // Base-128 groups, most significant first, with the high bit set on all but the last:
            // 840 = 6 × 128 + 72 gives 86 48.
            for (auto g = groups.rbegin(); g != groups.rend(); ++g)
                contents.append(char(g + 1 == groups.rend() ? *g : (*g | 0x80)));
        }
    }
    return tag(0x06, contents);
}

QByteArray name(const QString& commonName, const QString& organization)
{
    const auto attribute = [](std::initializer_list<std::uint64_t> type, const QString& value) {
        // Each attribute is a SET holding one SEQUENCE of its OID and a UTF8String value.
        return tag(0x31, sequence(objectIdentifier(type) + tag(0x0C, value.toUtf8())));
    };
    return sequence(attribute({2, 5, 4, 3}, commonName) + attribute({2, 5, 4, 10}, organization));
}

QByteArray utcTime(const QDateTime& time)
{
    const QDateTime utc = time.toTimeZone(QTimeZone::utc());
    // Only a two-digit year is written, so 2031 gives "31".
    const QString text = QString::asprintf("%02d%02d%02d%02d%02d%02dZ", utc.date().year() % 100, utc.date().month(),
                                           utc.date().day(), utc.time().hour(), utc.time().minute(),
                                           utc.time().second());
    return tag(0x17, text.toLatin1());
}

QByteArray subjectPublicKeyInfo(QByteArrayView point)
{
    const QByteArray algorithm = sequence(objectIdentifier({1, 2, 840, 10045, 2, 1})
                                          + objectIdentifier({1, 2, 840, 10045, 3, 1, 7}));
    QByteArray bits;
    // BIT STRING contents begin with the count of unused bits, which is zero here.
    bits.append('\0');
    bits.append(point);
    return sequence(algorithm + tag(0x03, bits));
}

} // namespace zuvo::der
