#include "UI/Components/SystemColors.h"

namespace zuvo {

QColor SystemColors::orange()
{
    return QColor(0xF0, 0x8A, 0x00);
}

QColor SystemColors::green()
{
    return QColor(0x2E, 0xA0, 0x43);
}

QColor SystemColors::red()
{
    return QColor(0xE0, 0x3E, 0x3E);
}

QColor SystemColors::blue()
{
    return QColor(0x2F, 0x7F, 0xE6);
}

QColor SystemColors::withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor SystemColors::accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor SystemColors::text(const QPalette& palette, Tone tone)
{
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    switch (tone) {
    case Tone::primary:
        return text;
    case Tone::secondary:
        return withOpacity(text, 0.65);
    case Tone::tertiary:
        return withOpacity(text, 0.45);
    }
    return text;
}

QColor SystemColors::separator(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::Active, QPalette::WindowText), 0.16);
}

QColor SystemColors::controlBackground(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Base);
}

} // namespace zuvo
