#pragma once

#include "Platform/EnumText.h"

#include <array>
#include <string_view>
#include <utility>

namespace zuvo {

// How Homebrew is carried to the destination. The raw texts are the labels the screens show;
// EnumText lists every case in order.
enum class HomebrewStrategy {
    brewfileReinstall,
    copyInstallation,
};

template<>
struct EnumText<HomebrewStrategy> {
    static constexpr std::array values{
        std::pair{HomebrewStrategy::brewfileReinstall, std::string_view{"Reinstall via Brewfile (recommended)"}},
        std::pair{HomebrewStrategy::copyInstallation, std::string_view{"Copy Homebrew installation (faster)"}},
    };
};

} // namespace zuvo
