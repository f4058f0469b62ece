/*
 * Maps the names the screens use for symbols to a matching icon of the desktop theme or to a
 * bundled SVG, and draws the chosen shape in one colour. sourceOf() searches kSymbolSources.
 * icon() prefers the theme's symbolic variant when it exists and renders, and otherwise loads the
 * bundled file from the resource path. pixmap() recolours that icon. The widget's render() runs
 * again on each change of symbol or colour, on a change of rotation, and on a palette change while
 * no colour was given.
 */
#include "UI/Components/SymbolIcon.h"

#include <QEvent>
#include <QPainter>

#include <array>
#include <string_view>

namespace zuvo {

namespace {

// One row of the lookup table: the name a screen asks for, and the two places its shape can come
// from.
struct SymbolSource {
    std::string_view symbol;
    // The freedesktop name of an icon that shows the same thing; empty where there is none.
    std::string_view themeName;
    // Base name of an SVG under the bundled resource prefix, without its extension. Two symbols
    // may share one file, as lock.shield.fill and lock.shield do.
    std::string_view bundledFile;
};

// sourceOf() searches this front to back, so the first row with a name wins. A name that is not
// here gets no icon at all.
constexpr std::array kSymbolSources{
    SymbolSource{"bolt.fill", "", "bolt"},
    SymbolSource{"cable.connector", "network-wired", "cable"},
    SymbolSource{"wifi", "network-wireless", "wifi"},
    SymbolSource{"building.2.fill", "", "building"},
    SymbolSource{"clock.badge.exclamationmark", "", "clock-alert"},
    SymbolSource{"play.circle", "media-playback-start", "play-circle"},
    SymbolSource{"arrow.clockwise.circle.fill", "view-refresh", "refresh"},
    SymbolSource{"arrow.up.doc.fill", "", "doc-up"},
    SymbolSource{"arrow.down.doc.fill", "", "doc-down"},
    SymbolSource{"checkmark.shield.fill", "security-high", "shield-check"},
    SymbolSource{"xmark.circle.fill", "dialog-error", "xmark-circle"},
    SymbolSource{"exclamationmark.triangle.fill", "dialog-warning", "warning"},
    SymbolSource{"person.fill.checkmark", "", "person-check"},
    SymbolSource{"checkmark.circle.fill", "", "checkmark-circle"},
    SymbolSource{"arrow.right.arrow.left", "", "arrows-swap"},
    SymbolSource{"lock.shield.fill", "", "lock-shield"},
    SymbolSource{"wand.and.stars", "", "wand"},
    SymbolSource{"arrow.down", "go-down", "arrow-down"},
    SymbolSource{"lock.fill", "changes-prevent", "lock"},
    SymbolSource{"xmark.octagon.fill", "process-stop", "xmark-octagon"},
    SymbolSource{"lock.shield", "", "lock-shield"},
    SymbolSource{"arrow.triangle.2.circlepath", "emblem-synchronizing", "circlepath"},
    SymbolSource{"envelope", "mail-unread", "envelope"},
    SymbolSource{"doc.text", "", "doc-text"},
    SymbolSource{"doc.badge.gearshape", "", "doc-gear"},
    SymbolSource{"exclamationmark.shield", "", "shield-alert"},
    SymbolSource{"cube.box", "", "cube"},
    SymbolSource{"folder.badge.gearshape", "", "folder-gear"},
    SymbolSource{"hammer", "", "hammer"},
    SymbolSource{"shippingbox", "", "shipping-box"},
    SymbolSource{"point.topleft.down.to.point.bottomright.curvepath", "", "branch-curve"},
    SymbolSource{"lightbulb.fill", "", "lightbulb"},
    SymbolSource{"person.2.fill", "system-users", "persons"},
    SymbolSource{"internaldrive", "drive-harddisk", "drive"},
    SymbolSource{"questionmark.circle", "dialog-question", "question-circle"},
    SymbolSource{"exclamationmark.circle.fill", "", "exclamation-circle"},
    SymbolSource{"folder", "folder", "folder"},
    SymbolSource{"folder.fill", "", "folder-fill"},
    SymbolSource{"checkmark", "object-select", "checkmark"},
    SymbolSource{"arrow.up.forward.square", "", "open-external"},
    SymbolSource{"chevron.right", "go-next", "chevron-right"},
    SymbolSource{"app.badge.fill", "", "app-badge"},
    SymbolSource{"key.fill", "", "key"},
    SymbolSource{"gearshape.fill", "", "gear"},
    SymbolSource{"globe", "", "globe"},
    SymbolSource{"terminal", "utilities-terminal", "terminal"},
    SymbolSource{"app.badge.checkmark", "", "app-check"},
    SymbolSource{"app", "", "app"},
    SymbolSource{"xmark.circle", "", "xmark-circle-outline"},
    SymbolSource{"exclamationmark.shield.fill", "", "shield-exclamation"},
    SymbolSource{"info.circle.fill", "dialog-information", "info-circle"},
    SymbolSource{"arrow.right.circle.fill", "", "arrow-right-circle"},
    SymbolSource{"scissors", "edit-cut", "scissors"},
    SymbolSource{"tray.full", "", "tray"},
    SymbolSource{"exclamationmark.arrow.triangle.2.circlepath", "", "conflict-arrows"},
    SymbolSource{"cloud.fill", "", "cloud"},
    SymbolSource{"square.and.arrow.up", "document-send", "share"},
    SymbolSource{"hourglass", "", "hourglass"},
    SymbolSource{"pause.circle.fill", "", "pause-circle"},
    SymbolSource{"checkmark.shield", "", "shield-check-outline"},
    SymbolSource{"arrow.up.arrow.down.circle.fill", "", "arrows-updown-circle"},
    SymbolSource{"tray", "", "tray-empty"},
    SymbolSource{"shippingbox.circle.fill", "", "shippingbox-circle"},
    SymbolSource{"building.2.crop.circle", "", "building-circle"},
};

// Linear scan that compares `symbol` with each row's name, read as Latin-1. It returns null when
// none matches, which icon() turns into an empty icon.
const SymbolSource* sourceOf(const QString& symbol)
{
    for (const SymbolSource& source : kSymbolSources) {
        if (symbol == QLatin1String(source.symbol.data(), qsizetype(source.symbol.size())))
            return &source;
    }
    return nullptr;
}

// The "wifi" row, for example, gives ":/zuvo/symbols/wifi.svg".
QString bundledPath(const SymbolSource& source)
{
    return QStringLiteral(":/zuvo/symbols/")
        + QLatin1String(source.bundledFile.data(), qsizetype(source.bundledFile.size())) + QStringLiteral(".svg");
}

} // namespace

SymbolIcon::SymbolIcon(const QString& symbol, int size, const QColor& color, QWidget* parent)
    : QLabel(parent)
    , m_size(size)
    , m_color(color)
{
    // A fixed square the size that render() asks pixmap() for, so a pixmap turned in steps of 90
    // degrees still fills it exactly.
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    setSymbol(symbol);
}

void SymbolIcon::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    render();
}

void SymbolIcon::setColor(const QColor& color)
{
    m_color = color;
    render();
}

void SymbolIcon::setRotation(int degrees)
{
    // An unchanged rotation skips the redraw; setSymbol() and setColor() draw again whatever they
    // are given.
    if (m_rotation == degrees)
        return;
    m_rotation = degrees;
    render();
}

QIcon SymbolIcon::icon(const QString& symbol, QString* themeIconName)
{
    const SymbolSource* source = sourceOf(symbol);
    if (!source)
        return {};
    // A row with no theme name goes straight to the bundled file.
    if (!source->themeName.empty()) {
        // Only the theme's symbolic icons are single-colour shapes that can take the screens'
        // colours; a full-colour icon would become a blot.
        const QString name = QLatin1String(source->themeName.data(), qsizetype(source->themeName.size()))
            + QStringLiteral("-symbolic");
        if (QIcon::hasThemeIcon(name)) {
            const QIcon themed = QIcon::fromTheme(name);
            // Besides hasThemeIcon(), the theme's icon must also produce a pixmap at 16 pixels
            // before it is used; otherwise the bundled file is taken.
            if (!themed.pixmap(16).isNull()) {
                if (themeIconName)
                    *themeIconName = name;
                return themed;
            }
        }
    }
    // Cleared, so that after falling back to the bundle the caller is not left holding an earlier
    // theme name.
    if (themeIconName)
        themeIconName->clear();
    return QIcon(bundledPath(*source));
}

QPixmap SymbolIcon::pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio)
{
    // An unknown symbol gives an empty icon and so a null pixmap. It is returned as is rather than
    // painted into a coloured square.
    QPixmap shape = icon(symbol).pixmap(QSize(size, size), devicePixelRatio);
    if (shape.isNull())
        return shape;
    QPainter painter(&shape);
    // SourceIn keeps the shape's alpha and replaces its colours, so theme and bundled colours
    // alike become `color`. The fill covers the logical size because the pixmap carries the device
    // pixel ratio.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(), shape.deviceIndependentSize()), color);
    return shape;
}

void SymbolIcon::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Only a symbol without a colour of its own follows the palette's text colour, so only then
    // does it need drawing again.
    if (event->type() == QEvent::PaletteChange && !m_color.isValid())
        render();
}

void SymbolIcon::render()
{
    // Called here only to update m_themeIconName; pixmap() looks the icon up again.
    icon(m_symbol, &m_themeIconName);
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    QPixmap shape = pixmap(m_symbol, m_size, color, devicePixelRatioF());
    // A null pixmap, from an unknown symbol, is shown as it is without being turned.
    if (m_rotation != 0 && !shape.isNull()) {
        // Clockwise about the centre; the square keeps its size.
        shape = shape.transformed(QTransform().rotate(m_rotation), Qt::SmoothTransformation);
        // The ratio is set on the result so that the turned pixmap shows at the same logical size
        // as an unturned one.
        shape.setDevicePixelRatio(devicePixelRatioF());
    }
    setPixmap(shape);
}

} // namespace zuvo
