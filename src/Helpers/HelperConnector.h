#pragma once

#include "Helpers/ZuvoHelperProtocol.h"

#include <memory>

namespace zuvo {

// Opens connections to the privileged helper.
class HelperConnector {
public:
    virtual ~HelperConnector() = default;

    // A new connection, or nothing when the helper cannot be reached at all (there is no bus).
    virtual std::shared_ptr<ZuvoHelperProtocol> connect() = 0;
};

} // namespace zuvo
