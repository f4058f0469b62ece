#pragma once

#include <QLatin1StringView>

namespace zuvo {

// The identifiers of the built-in data categories: the manifest's category of every file, the
// keys of the handler table and of per-category progress, and the names a configuration profile
// allows. They compare exactly, case and all.
struct CategoryID {
    static constexpr QLatin1StringView userFiles{"userFiles"};
    static constexpr QLatin1StringView applicationData{"applicationData"};
    static constexpr QLatin1StringView keychain{"keychain"};
    static constexpr QLatin1StringView systemSettings{"systemSettings"};
    static constexpr QLatin1StringView browserData{"browserData"};
    static constexpr QLatin1StringView engineeringTools{"engineeringTools"};
};

} // namespace zuvo
