/*
 * Relays frames one way until a receive or send throws, then disconnects both connections.
 */
#include "support/FrameRelay.h"

#include <exception>

namespace zuvo::test {

QCoro::Task<> relayFrames(std::shared_ptr<TransferConnection> from, std::shared_ptr<TransferConnection> to)
{
    try {
        for (;;) {
            const ReceivedMessage message = co_await from->receiveMessage();
            // A frame without a payload is sent on with an empty one.
            const QByteArray payload = message.payload.value_or(QByteArray());
            co_await to->send(message.header, payload);
        }
    } catch (const std::exception&) {
    }
    from->disconnect();
    to->disconnect();
}

} // namespace zuvo::test
