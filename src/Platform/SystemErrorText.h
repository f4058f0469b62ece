#pragma once

#include <QString>

#include <cerrno>
#include <cstring>

namespace zuvo {

// What the system says of `error`, in the user's language; by default of the call that failed
// last.
inline QString systemErrorText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace zuvo
