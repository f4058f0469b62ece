#pragma once

#include "Helpers/HelperConnector.h"

namespace zuvo {

// Reaches the privileged helper on the system bus: at the address in DBUS_SYSTEM_BUS_ADDRESS
// when it is set, read anew for every connection, else at the system's own socket. Each
// connection is a bus connection of its own, closed when it is dropped, so a connection made
// after a time-out is a new caller to the helper.
class DBusHelperConnector final : public HelperConnector {
public:
    static constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

    // Nothing when the bus cannot be reached.
    std::shared_ptr<ZuvoHelperProtocol> connect() override;
};

} // namespace zuvo
