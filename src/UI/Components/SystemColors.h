#pragma once

#include "UI/Components/Typography.h"

#include <QColor>
#include <QPalette>

namespace zuvo {

// The few colours that carry meaning on the screens (a warning is orange, an error red, a good
// state green), and the shades of the palette that the screens draw with. Everything else comes
// from the palette, so a dark theme still reads.
class SystemColors {
public:
    static QColor orange();
    static QColor green();
    static QColor red();
    static QColor blue();

    // `color` with the given opacity.
    static QColor withOpacity(QColor color, double opacity);

    static QColor accent(const QPalette& palette);
    static QColor text(const QPalette& palette, Tone tone);
    static QColor separator(const QPalette& palette);
    // The background of controls and of lists on the window.
    static QColor controlBackground(const QPalette& palette);
};

} // namespace zuvo
