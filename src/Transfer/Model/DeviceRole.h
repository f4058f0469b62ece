#pragma once

#include "Platform/EnumText.h"

#include <array>
#include <string_view>
#include <utility>

namespace zuvo {

// Which side of a migration this machine plays.
enum class DeviceRole {
    source,
    destination,
};

template<>
struct EnumText<DeviceRole> {
    static constexpr std::array values{
        std::pair{DeviceRole::source, std::string_view{"source"}},
        std::pair{DeviceRole::destination, std::string_view{"destination"}},
    };
};

} // namespace zuvo
