#pragma once

#include "Platform/EnumText.h"

#include <array>

namespace zuvo {

// The transports a profile can allow; also the link type a pre-flight report records.
enum class ConnectionType {
    wifi,
    ethernet,
    thunderbolt,
};

template<>
struct EnumText<ConnectionType> {
    static constexpr std::array values{
        std::pair{ConnectionType::wifi, std::string_view{"wifi"}},
        std::pair{ConnectionType::ethernet, std::string_view{"ethernet"}},
        std::pair{ConnectionType::thunderbolt, std::string_view{"thunderbolt"}},
    };
};

inline constexpr std::array kAllConnectionTypes{ConnectionType::wifi, ConnectionType::ethernet,
                                                ConnectionType::thunderbolt};

} // namespace zuvo
