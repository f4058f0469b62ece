/*
 * Lists the kinds of frame the two machines exchange and, through the EnumText specialization,
 * pairs each kind with the name it travels under. The values array also sizes tables kept per
 * kind: FrameReader keeps one optional payload limit per entry and indexes that table by the
 * enumerator's integer value.
 */
#pragma once

#include "Platform/EnumText.h"

#include <array>
#include <string_view>
#include <utility>

namespace zuvo {

// The kinds of frame the two machines exchange, sent as their names. The order is the
// declaration order only; it never travels.
enum class MessageType {
    // This is the first enumerator, and it is the type that a default-constructed MessageHeader
    // holds.
    pairingConfirm,
    manifest,
    manifestAck,
    // chunkData is the one kind whose payload FrameReader hashes as its bytes arrive.
    chunkData,
    chunkAck,
    chunkNack,
    fileComplete,
    fileAck,
    fileSkip,
    categoryStart,
    categoryComplete,
    verificationRequest,
    verificationResponse,
    transferComplete,
    error,
    pause,
    resume,
    preFlightConflictRequest,
    preFlightConflictResponse,
    pairingResponse,
    // A kind added here needs its own pair below, with a name distinct from every other, because
    // the name is what travels.
    pairingFinish,
};

template<>
struct EnumText<MessageType> {
    // There must be one entry per enumerator: FrameReader sizes m_kindLimits from values.size()
    // and calls at() with std::size_t(type), so a kind without an entry would throw there.
    static constexpr std::array values{
        std::pair{MessageType::pairingConfirm, std::string_view{"pairingConfirm"}},
        std::pair{MessageType::manifest, std::string_view{"manifest"}},
        std::pair{MessageType::manifestAck, std::string_view{"manifestAck"}},
        std::pair{MessageType::chunkData, std::string_view{"chunkData"}},
        std::pair{MessageType::chunkAck, std::string_view{"chunkAck"}},
        std::pair{MessageType::chunkNack, std::string_view{"chunkNack"}},
        std::pair{MessageType::fileComplete, std::string_view{"fileComplete"}},
        std::pair{MessageType::fileAck, std::string_view{"fileAck"}},
        std::pair{MessageType::fileSkip, std::string_view{"fileSkip"}},
        std::pair{MessageType::categoryStart, std::string_view{"categoryStart"}},
        std::pair{MessageType::categoryComplete, std::string_view{"categoryComplete"}},
        std::pair{MessageType::verificationRequest, std::string_view{"verificationRequest"}},
        std::pair{MessageType::verificationResponse, std::string_view{"verificationResponse"}},
        std::pair{MessageType::transferComplete, std::string_view{"transferComplete"}},
        std::pair{MessageType::error, std::string_view{"error"}},
        std::pair{MessageType::pause, std::string_view{"pause"}},
        std::pair{MessageType::resume, std::string_view{"resume"}},
        std::pair{MessageType::preFlightConflictRequest, std::string_view{"preFlightConflictRequest"}},
        std::pair{MessageType::preFlightConflictResponse, std::string_view{"preFlightConflictResponse"}},
        std::pair{MessageType::pairingResponse, std::string_view{"pairingResponse"}},
        std::pair{MessageType::pairingFinish, std::string_view{"pairingFinish"}},
    };
};

} // namespace zuvo
