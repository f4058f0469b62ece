#pragma once

#include "Platform/EnumText.h"

#include <array>

namespace zuvo {

// The role a managed deployment gives this machine.
enum class DeploymentRole {
    destination,
    source,
};

template<>
struct EnumText<DeploymentRole> {
    static constexpr std::array values{
        std::pair{DeploymentRole::destination, std::string_view{"destination"}},
        std::pair{DeploymentRole::source, std::string_view{"source"}},
    };
};

} // namespace zuvo
