/*
 * Names how a managed destination finds its source and the profile text for each way. Automatic is
 * written "auto", so for that value the enumerator and its text differ.
 */
#pragma once

#include "Platform/EnumText.h"

#include <array>

namespace zuvo {

// How a managed destination looks for its source.
enum class ManagedMigrationSource {
    automatic,
    bonjour,
    thunderbolt,
};

template<>
struct EnumText<ManagedMigrationSource> {
    static constexpr std::array values{
        std::pair{ManagedMigrationSource::automatic, std::string_view{"auto"}},
        std::pair{ManagedMigrationSource::bonjour, std::string_view{"bonjour"}},
        std::pair{ManagedMigrationSource::thunderbolt, std::string_view{"thunderbolt"}},
    };
};

} // namespace zuvo
