// Decodes arbitrary bytes as a frame header. A header that decodes must encode again and decode
// to the same value.
#include "Transfer/Wire/WireFormat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zuvo::MessageHeader header;
    try {
        header = zuvo::WireFormat::decodeHeader(
            QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const zuvo::JsonError&) {
        return 0;
    }
    const QByteArray head = zuvo::WireFormat::encodeHead(header);
    if (!(zuvo::WireFormat::decodeHeader(QByteArrayView(head).sliced(4)) == header))
        std::abort();
    return 0;
}
