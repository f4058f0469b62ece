#pragma once

#include "Platform/FolderState.h"

#include <QString>

#include <optional>

namespace zuvo {

// What the privileged helper tells, besides its reply, of a folder it was asked to make: made
// now, or there already as `found` says; neither when it does not tell, as a helper older than
// the request does.
struct HelperMadeFolder {
    bool made = false;
    // What the folder was when it was there already.
    std::optional<FolderState> found;
    // Of one that was there and is another account's: why nothing is put in it, when the helper
    // tells it (a helper older than this does not).
    std::optional<QString> foreign;

    bool operator==(const HelperMadeFolder&) const = default;
};

} // namespace zuvo
