#pragma once

#include <QIcon>

namespace zuvo {

// The application's own icon: the desktop's installed one, else the one built into the
// program.
class AppIcon {
public:
    static constexpr const char* kThemeName = "com.veltrano.zuvo";

    static QIcon icon();
};

} // namespace zuvo
