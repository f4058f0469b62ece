#pragma once

#include "Platform/EnumText.h"

#include <array>
#include <string_view>
#include <utility>

namespace zuvo {

// What the destination does with a file that already exists, in the order the screens list
// them. There is no prompt: `ask` behaves as `skip`.
enum class ConflictPolicy {
    skip,
    overwrite,
    keepNewer,
    ask,
};

template<>
struct EnumText<ConflictPolicy> {
    static constexpr std::array values{
        std::pair{ConflictPolicy::skip, std::string_view{"skip"}},
        std::pair{ConflictPolicy::overwrite, std::string_view{"overwrite"}},
        std::pair{ConflictPolicy::keepNewer, std::string_view{"keepNewer"}},
        std::pair{ConflictPolicy::ask, std::string_view{"ask"}},
    };
};

} // namespace zuvo
