// Feeds arbitrary bytes to the frame reader in slices whose sizes the input also chooses, the
// way a hostile peer's stream arrives. Every outcome must be a message or one of the reader's
// errors; a frame that is returned must hold exactly the payload its header announced.
#include "Transfer/Wire/FrameReader.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the largest slice the "network" delivers at once.
    const std::size_t step = std::size_t(data[0]) * 37 + 1;
    data += 1;
    size -= 1;

    zuvo::FrameReader reader;
    std::size_t offset = 0;
    while (offset < size) {
        const auto target = reader.buffer();
        if (target.empty())
            std::abort();
        const std::size_t n = std::min({target.size(), step, size - offset});
        std::memcpy(target.data(), data + offset, n);
        offset += n;
        try {
            if (auto message = reader.commit(n)) {
                const std::uint32_t announced = message->header.payloadSize.value_or(0);
                const std::size_t received = message->payload ? std::size_t(message->payload->size()) : 0;
                if (announced != received || (message->payload && received == 0))
                    std::abort();
                if (announced > zuvo::WireFormat::maxPayloadSize(message->header.type))
                    std::abort();
            }
        } catch (const zuvo::TransferError& e) {
            if (e.kind() != zuvo::TransferError::Kind::invalidMessage)
                std::abort();
            if (!reader.atFrameStart())
                std::abort();
        } catch (const zuvo::JsonError&) {
            if (!reader.atFrameStart())
                std::abort();
        }
    }
    return 0;
}
