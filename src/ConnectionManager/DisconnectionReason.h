/*
 * Lists why the connection manager dropped a session and maps each reason to its text.
 */
#pragma once

#include "Platform/EnumText.h"

#include <array>

namespace zuvo {

// Why the connection manager dropped the session.
enum class DisconnectionReason {
    userCancelled,
    pairingTimeout,
    connectionLost,
    transferComplete,
};

template<>
struct EnumText<DisconnectionReason> {
    // Each text spells its enumerator's name, so every reason has exactly one text and every text
    // names one reason.
    static constexpr std::array values{
        std::pair{DisconnectionReason::userCancelled, std::string_view{"userCancelled"}},
        std::pair{DisconnectionReason::pairingTimeout, std::string_view{"pairingTimeout"}},
        std::pair{DisconnectionReason::connectionLost, std::string_view{"connectionLost"}},
        std::pair{DisconnectionReason::transferComplete, std::string_view{"transferComplete"}},
    };
};

} // namespace zuvo
