/*
 * Names the two deployment modes a profile can choose between, interactive and managed, and pairs
 * each with the text that stands for it.
 */
#pragma once

#include "Platform/EnumText.h"

#include <array>

namespace zuvo {

enum class DeploymentMode {
    interactive,
    managed,
};

template<>
struct EnumText<DeploymentMode> {
    static constexpr std::array values{
        std::pair{DeploymentMode::interactive, std::string_view{"interactive"}},
        std::pair{DeploymentMode::managed, std::string_view{"managed"}},
    };
};

} // namespace zuvo
