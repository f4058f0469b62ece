#pragma once

#include "Platform/EnumText.h"

#include <QString>

#include <array>
#include <optional>

namespace zuvo {

// The kind of link a connection runs over: how a source was seen, the link a session uses, the
// transports a profile allows and the link a pre-flight report records.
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

// In the order a profile lists them when it allows every transport.
inline constexpr std::array kAllConnectionTypes{ConnectionType::wifi, ConnectionType::ethernet,
                                                ConnectionType::thunderbolt};

// The link's name as the screens and the migration log give it; empty for none, which the
// screens show as "Network".
inline QString transportName(const std::optional<ConnectionType>& transport)
{
    if (!transport)
        return {};
    switch (*transport) {
    case ConnectionType::thunderbolt:
        return QStringLiteral("Thunderbolt");
    case ConnectionType::ethernet:
        return QStringLiteral("Ethernet");
    case ConnectionType::wifi:
        break;
    }
    return QStringLiteral("Wi-Fi");
}

} // namespace zuvo
