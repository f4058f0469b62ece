#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace zuvo {

// A DNS-SD service instance to connect to: its name, type and domain, and the interface it was
// seen on when the browser said.
struct ServiceEndpoint {
    QString name;
    QString type;
    QString domain;
    std::optional<std::uint32_t> interfaceIndex;

    bool operator==(const ServiceEndpoint&) const = default;
};

} // namespace zuvo
