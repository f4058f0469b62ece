#pragma once

#include "Platform/EnumText.h"

#include <array>
#include <optional>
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

// `told`, unless it replaces files that `promised` keeps: then `promised`. Skip and ask keep
// every file, keep-newer keeps the newer, overwrite keeps none.
constexpr ConflictPolicy conflictPolicyWithin(ConflictPolicy told, ConflictPolicy promised)
{
    const auto replacing = [](ConflictPolicy policy) {
        return policy == ConflictPolicy::overwrite ? 2 : policy == ConflictPolicy::keepNewer ? 1 : 0;
    };
    return replacing(told) > replacing(promised) ? promised : told;
}

// The policy that decides about the destination's files when the source's transfer carries
// `told`: `fixed`, the destination's profile's, where there is one; else `told` within
// `promised`, what the destination's user was told would become of their files.
constexpr ConflictPolicy conflictPolicyRuling(ConflictPolicy told, std::optional<ConflictPolicy> fixed,
                                              std::optional<ConflictPolicy> promised)
{
    if (fixed)
        return *fixed;
    return promised ? conflictPolicyWithin(told, *promised) : told;
}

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
