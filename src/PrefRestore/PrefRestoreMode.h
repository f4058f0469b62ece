#pragma once

#include "Platform/EnumText.h"

#include <array>
#include <string_view>
#include <utility>

namespace zuvo {

// What happens on the destination to received application preferences.
enum class PrefRestoreMode {
    // They stay where the transfer wrote them.
    immediate,
    // They are held back and applied when their application is found installed.
    staged,
    // They are held back and applied only when the user asks.
    manual,
};

template<>
struct EnumText<PrefRestoreMode> {
    static constexpr std::array values{
        std::pair{PrefRestoreMode::immediate, std::string_view{"immediate"}},
        std::pair{PrefRestoreMode::staged, std::string_view{"staged"}},
        std::pair{PrefRestoreMode::manual, std::string_view{"manual"}},
    };
};

} // namespace zuvo
