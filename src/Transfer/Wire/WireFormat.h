#pragma once

#include "Transfer/Wire/MessageHeader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <cstdint>

namespace zuvo {

// The one writer of frames: a 4-byte big-endian header length, the compact JSON header, then
// the payload bytes.
class WireFormat {
public:
    static constexpr std::uint32_t maxHeaderLength = 1'048'576;
    static constexpr std::uint32_t maxChunkPayload = 1'048'576;
    static constexpr std::uint32_t maxPairingPayload = 64 * 1024;
    static constexpr std::uint32_t maxRecordPayload = 1024 * 1024 * 1024;

    // The whole frame. The writer neither checks the header length nor fills in `payloadSize`:
    // a sender that passes a payload sets `payloadSize` to its byte count. An encoding failure
    // throws JsonError.
    static QByteArray encodeMessage(const MessageHeader& header, QByteArrayView payload = {});

    // The frame without its payload: length prefix and header. A transport may send the payload
    // right behind it instead of copying it into one buffer with encodeMessage.
    static QByteArray encodeHead(const MessageHeader& header);

    // The header of a frame from its JSON bytes; throws JsonError when they do not decode.
    static MessageHeader decodeHeader(QByteArrayView json);

    // The largest payload a frame of this kind may carry. Chunks hold at most 1 MiB, the pairing
    // exchange small records, the records that grow with the number of files at most 1 GiB;
    // the other kinds carry none.
    static std::uint32_t maxPayloadSize(MessageType type);

    // The largest record a sound peer sends of `entries` entries (files, folders, paths asked
    // about) whose paths hold `pathCharacters` characters in all: its account, its checkpoint,
    // its hashes, its answer to a question. Room for what every record holds, and for each entry
    // named several times over, each time written as JSON may write it; never more than
    // maxRecordPayload.
    static std::uint32_t recordLimit(qsizetype entries, qsizetype pathCharacters);
};

} // namespace zuvo
