#pragma once

#include "Platform/EnumText.h"

#include <array>

namespace zuvo {

// How a source was seen by the destination.
enum class TransportType {
    thunderbolt,
    ethernet,
    wifi,
};

template<>
struct EnumText<TransportType> {
    static constexpr std::array values{
        std::pair{TransportType::thunderbolt, std::string_view{"thunderbolt"}},
        std::pair{TransportType::ethernet, std::string_view{"ethernet"}},
        std::pair{TransportType::wifi, std::string_view{"wifi"}},
    };
};

inline constexpr std::array kAllTransportTypes{TransportType::thunderbolt, TransportType::ethernet,
                                               TransportType::wifi};

} // namespace zuvo
