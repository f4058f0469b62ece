#include "Transfer/Wire/WireFormat.h"

#include <QtEndian>

#include <cstring>

namespace zuvo {

QByteArray WireFormat::encodeHead(const MessageHeader& header)
{
    const QByteArray json = json::encode(header, json::Format::Compact);
    QByteArray head(4 + json.size(), Qt::Uninitialized);
    qToBigEndian(std::uint32_t(json.size()), head.data());
    std::memcpy(head.data() + 4, json.constData(), size_t(json.size()));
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
    case MessageType::transferComplete:
    case MessageType::error:
    case MessageType::pause:
    case MessageType::resume:
        return 0;
    }
    return 0;
}

} // namespace zuvo
