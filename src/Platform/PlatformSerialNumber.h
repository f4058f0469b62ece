#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// Where the firmware tables publish the machine's serial number.
inline constexpr const char* kPlatformSerialNumberPath = "/sys/class/dmi/id/product_serial";

// The machine's serial number as its firmware reports it, read anew on each call; nothing when
// the source is missing, unreadable (it is usually readable by root only) or empty.
std::optional<QString> platformSerialNumber(const QString& source = QString::fromLatin1(kPlatformSerialNumberPath));

} // namespace zuvo
