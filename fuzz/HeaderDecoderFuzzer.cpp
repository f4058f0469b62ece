// Decodes arbitrary bytes as a frame header. The frame's own reading must agree with the general
// JSON decoding: the same header, or the same refusal. A header that decodes must encode to the
// bytes the general coding writes, and decode again to the same value.
#include "Transfer/Wire/WireFormat.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<zuvo::MessageHeader> general;
    QString generalError;
    try {
        general = zuvo::json::decode<zuvo::MessageHeader>(bytes);
    } catch (const zuvo::JsonError& e) {
        generalError = e.message();
    }
    zuvo::MessageHeader header;
    try {
        header = zuvo::WireFormat::decodeHeader(bytes);
    } catch (const zuvo::JsonError& e) {
        if (general || e.message() != generalError)
            std::abort();
        return 0;
    }
    if (!general || !(*general == header))
        std::abort();
    const QByteArray head = zuvo::WireFormat::encodeHead(header);
    if (head.mid(4) != zuvo::json::encode(header, zuvo::json::Format::Compact))
        std::abort();
    if (!(zuvo::WireFormat::decodeHeader(QByteArrayView(head).sliced(4)) == header))
        std::abort();
    return 0;
}
