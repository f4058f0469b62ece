#pragma once

#include <QSize>

namespace zuvo {

// The application's one window has this size and cannot be resized.
inline constexpr QSize kWindowSize{820, 580};

} // namespace zuvo
