/*
 * Supplies fixed colours for meaning, plus helpers that derive palette shades meeting contrast
 * targets. contrast() computes the guidelines' luminance ratio, and over() flattens a translucent
 * colour onto a background. standingOut() steps a colour's HSL lightness until it reaches a ratio
 * against a set of backgrounds. accent(), ringAround(), textIn() and filled() feed it the
 * backgrounds that matter to them, while text() raises a tone's opacity instead. Every palette
 * read uses the Active group, so an inactive window gets the same colours.
 */
#include "UI/Components/SystemColors.h"

#include <algorithm>
#include <cmath>

namespace zuvo {

QColor SystemColors::orange()
{
    // The four meaning colours are fixed values, the same whatever the palette holds.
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
    // Multiplies the alpha rather than replacing it: a colour at alpha 0.5 given 0.65 ends at
    // 0.325.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor SystemColors::accent(const QPalette& palette)
{
    // Three backgrounds at the default ratio of 3.
    return standingOut(palette.color(QPalette::Active, QPalette::Highlight),
                       {palette.color(QPalette::Active, QPalette::Window),
                        palette.color(QPalette::Active, QPalette::Base),
                        palette.color(QPalette::Active, QPalette::Button)});
}

QColor SystemColors::ringAround(const QColor& fill, const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor solidFill = over(fill, window);
    QColor best;
    double bestContrast = 0;
    for (const QColor& candidate : {palette.color(QPalette::Active, QPalette::WindowText),
                                    palette.color(QPalette::Active, QPalette::HighlightedText)}) {
        // Each candidate is judged by its weaker contrast, against the window or against the fill
        // laid on it. The first candidate always beats the starting 0, since contrast() is never
        // below 1.
        const double least = std::min(contrast(candidate, window), contrast(candidate, solidFill));
        if (least > bestContrast) {
            best = candidate;
            bestContrast = least;
        }
    }
    // The winner is then adjusted to reach 3:1 from both, the default ratio.
    return standingOut(best, {window, solidFill});
}

double SystemColors::contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& color) {
        const auto linear = [](double channel) {
            // Converts an sRGB channel from 0 to 1 into linear light.
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // White against black gives (1 + 0.05) / (0 + 0.05) = 21; any colour against itself gives 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor SystemColors::over(const QColor& top, const QColor& bottom)
{
    // The result is opaque: top's alpha serves only as the mix weight, and bottom's alpha is
    // ignored.
    const double alpha = top.alphaF();
    const auto mix = [alpha](double upper, double lower) { return upper * alpha + lower * (1 - alpha); };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
                            float(mix(top.blueF(), bottom.blueF())));
}

QColor SystemColors::standingOut(const QColor& color, const QList<QColor>& backgrounds, double ratio)
{
    // The weakest contrast of `candidate`, laid over each background, against that background. It
    // starts at 21, the most contrast() can return.
    const auto least = [&](const QColor& candidate) {
        double lowest = 21;
        for (const QColor& background : backgrounds)
            lowest = std::min(lowest, contrast(over(candidate, background), background));
        return lowest;
    };
    // With no backgrounds, or with enough contrast already, the colour comes back unchanged.
    if (backgrounds.isEmpty() || least(color) >= ratio)
        return color;
    // Away from the backgrounds' brightness: lighter on dark ones, darker on light ones.
    double brightness = 0;
    for (const QColor& background : backgrounds)
        brightness += background.lightnessF();
    // An average lightness below one half counts as dark: 0.2, 0.3 and 0.4 average 0.3, so the
    // colour is made lighter.
    const bool lighten = brightness / double(backgrounds.size()) < 0.5;
    QColor best = color;
    double bestContrast = least(color);
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 0;
    color.getHslF(&hue, &saturation, &lightness, &alpha);
    // Up to 50 steps of 0.02 span the whole range from 0 to 1. From lightness 0.3 on dark
    // backgrounds the candidates are 0.32, 0.34 and so on, with hue, saturation and alpha kept.
    for (int step = 1; step <= 50; ++step) {
        const float changed = std::clamp(lightness + (lighten ? 0.02f : -0.02f) * float(step), 0.0f, 1.0f);
        const QColor candidate = QColor::fromHslF(hue, saturation, changed, alpha);
        const double reached = least(candidate);
        // Keeps the best candidate seen, so when the ratio is never reached the nearest one is
        // returned rather than the last.
        if (reached > bestContrast) {
            best = candidate;
            bestContrast = reached;
        }
        // Stops at the first candidate that reaches the ratio, or at pure black or white, where
        // further steps would give the same colour.
        if (reached >= ratio || changed <= 0.0f || changed >= 1.0f)
            break;
    }
    return best;
}

QColor SystemColors::text(const QPalette& palette, Tone tone)
{
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    double opacity = 1;
    switch (tone) {
    case Tone::primary:
        return text;
    case Tone::secondary:
        opacity = 0.65;
        break;
    case Tone::tertiary:
        opacity = 0.45;
        break;
    }
    // The window and lists, also where a box on them is tinted with a colour that carries meaning.
    QList<QColor> grounds;
    for (const QColor& ground :
         {palette.color(QPalette::Active, QPalette::Window), palette.color(QPalette::Active, QPalette::Base)}) {
        grounds.append(ground);
        for (const QColor& meaning : {orange(), green(), red(), blue()})
            grounds.append(over(withOpacity(meaning, kTintOpacity), ground));
    }
    const auto reads = [&](double candidate) {
        return std::all_of(grounds.begin(), grounds.end(), [&](const QColor& ground) {
            return contrast(over(withOpacity(text, candidate), ground), ground) >= kDeclaredTextContrast;
        });
    };
    // Raises the opacity in steps of 0.05 until the text reaches kDeclaredTextContrast (5.4) on
    // every ground. Secondary text tries 0.65, 0.70 and so on; min() caps the opacity at 1, which
    // ends the loop.
    while (opacity < 1 && !reads(opacity))
        opacity = std::min(1.0, opacity + 0.05);
    return withOpacity(text, opacity);
}

QColor SystemColors::textIn(const QColor& meaning, const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor tint = withOpacity(meaning, kTintOpacity);
    // Five backgrounds, judged at the stricter declared ratio in place of the default 3.
    return standingOut(meaning,
                       {window, base, palette.color(QPalette::Active, QPalette::Button), over(tint, window),
                        over(tint, base)},
                       kDeclaredTextContrast);
}

SystemColors::Filled SystemColors::filled(const QColor& fill, const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor solid = over(fill, window);
    // How far the fill stood from the window, capped at 3. A fill later adjusted for its words
    // must stay at least that far apart.
    const double apart = std::min(contrast(solid, window), kLargeTextContrast);
    const auto under = [&](const QColor& words) {
        // The fill, not the words, is moved until the words reach 5.4 on it.
        return Filled{standingOut(solid, {words}, kDeclaredTextContrast), words};
    };
    const auto reads = [&](const Filled& pair) {
        return contrast(pair.fill, pair.words) >= kDeclaredTextContrast && contrast(pair.fill, window) >= apart;
    };
    // Darker words on a lighter fill, or the other way round, whichever the fill is nearer to.
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // True for a light fill, against which black has the greater contrast. The colour with the
    // greater contrast is tried second, after the palette's highlighted text, and the other one
    // last.
    const bool blackFirst = contrast(solid, black) > contrast(solid, white);
    for (const QColor& words : {palette.color(QPalette::Active, QPalette::HighlightedText), blackFirst ? black : white,
                                blackFirst ? white : black}) {
        if (const Filled pair = under(words); reads(pair))
            return pair;
    }
    // When no pair passes both tests, the fill adjusted for whichever of black or white contrasts
    // more is returned anyway.
    return under(blackFirst ? black : white);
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
