// Every symbol the screens name is drawn, in the colour asked for, even where the desktop has no
// icon theme (as offscreen).
#include "UI/Components/SymbolIcon.h"

#include <QImage>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// The share of the picture's pixels that are drawn, and whether all of them are in `color`.
std::pair<double, bool> coverage(const QPixmap& pixmap, const QColor& color)
{
    // Converting to ARGB32 gives every pixel an alpha channel in one format, so the loop reads
    // opacity and colour the same way whatever format the pixmap was drawn in.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    bool tinted = true;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels less than half opaque count as background, so faint antialiased edges neither
            // add to the share nor spoil the tint check.
            if (pixel.alpha() < 128)
                continue;
            ++drawn;
            // A drawn pixel matches when each of its channels is within 7 of the colour asked for;
            // one pixel that misses leaves `tinted` false for the rest of the loop.
            tinted = tinted && qAbs(pixel.red() - color.red()) < 8 && qAbs(pixel.green() - color.green()) < 8
                && qAbs(pixel.blue() - color.blue()) < 8;
        }
    }
    // The share is drawn pixels over all pixels: on a 32 by 32 picture, 205 drawn pixels give
    // 205/1024, about 0.2.
    return {double(drawn) / (image.width() * image.height()), tinted};
}

TEST(SymbolIconTest, EverySymbolOfTheScreensIsDrawnInItsColour)
{
    const char* symbols[] = {
        "bolt.fill", "cable.connector", "wifi", "building.2.fill", "clock.badge.exclamationmark", "play.circle",
        "arrow.clockwise.circle.fill", "arrow.up.doc.fill", "arrow.down.doc.fill", "checkmark.shield.fill",
        "xmark.circle.fill", "exclamationmark.triangle.fill", "person.fill.checkmark", "checkmark.circle.fill",
        "arrow.right.arrow.left", "lock.shield.fill", "wand.and.stars", "arrow.down", "lock.fill", "xmark.octagon.fill",
        "lock.shield", "arrow.triangle.2.circlepath", "envelope", "doc.text", "doc.badge.gearshape", "exclamationmark.shield", "cube.box", "folder.badge.gearshape", "hammer", "shippingbox", "point.topleft.down.to.point.bottomright.curvepath", "lightbulb.fill",
        "person.2.fill", "internaldrive", "questionmark.circle", "exclamationmark.circle.fill", "folder", "folder.fill",
        "checkmark", "arrow.up.forward.square", "chevron.right", "app.badge.fill", "key.fill", "gearshape.fill", "globe",
        "terminal", "app.badge.checkmark", "app", "xmark.circle", "exclamationmark.shield.fill", "info.circle.fill",
        "arrow.right.circle.fill", "scissors", "tray.full", "exclamationmark.arrow.triangle.2.circlepath", "cloud.fill",
        "square.and.arrow.up",
        "hourglass", "pause.circle.fill", "checkmark.shield", "arrow.up.arrow.down.circle.fill", "tray",
        "shippingbox.circle.fill", "building.2.crop.circle",
    };
    const QColor orange(0xF0, 0x8A, 0x00);
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        // A null pixmap stops the case at once, since there would be nothing for `coverage` to
        // measure.
        const QPixmap pixmap = SymbolIcon::pixmap(QString::fromLatin1(symbol), 32, orange, 1);
        ASSERT_FALSE(pixmap.isNull());
        const auto [share, tinted] = coverage(pixmap, orange);
        // Below 5 % drawn the symbol is all but blank; above 90 % it is a block rather than a
        // shape.
        EXPECT_GT(share, 0.05);
        EXPECT_LT(share, 0.9) << "a shape, not a filled square";
        EXPECT_TRUE(tinted);
    }
}

TEST(SymbolIconTest, TheWidgetKeepsTheSymbolsNameAndAnUnknownNameDrawsNothing)
{
    SymbolIcon icon(QStringLiteral("wifi"), 16);
    EXPECT_EQ(icon.property("symbol"), QStringLiteral("wifi"));
    // With no theme the widget has no theme name to report, so the symbol must come from the
    // widget's own drawing.
    EXPECT_EQ(icon.themeIconName(), QString()) << "offscreen there is no icon theme";
    // An unknown name gives a null pixmap, not a placeholder shape.
    EXPECT_TRUE(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::black, 1).isNull());
}

} // namespace
} // namespace zuvo
