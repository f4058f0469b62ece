#pragma once

#include "ConfigurationProfile/ConnectionType.h"
#include "Platform/EnumText.h"

#include <QString>

#include <array>
#include <optional>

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

// The profile's name for a transport, by which a profile allows or forbids it.
constexpr ConnectionType connectionTypeOf(TransportType transport)
{
    switch (transport) {
    case TransportType::thunderbolt:
        return ConnectionType::thunderbolt;
    case TransportType::ethernet:
        return ConnectionType::ethernet;
    case TransportType::wifi:
        break;
    }
    return ConnectionType::wifi;
}

// The link's name as the completion screen and the migration log give it; empty for none.
inline QString transportName(const std::optional<TransportType>& transport)
{
    if (!transport)
        return {};
    switch (*transport) {
    case TransportType::thunderbolt:
        return QStringLiteral("Thunderbolt");
    case TransportType::ethernet:
        return QStringLiteral("Ethernet");
    case TransportType::wifi:
        break;
    }
    return QStringLiteral("Wi-Fi");
}

} // namespace zuvo
