#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>

namespace zuvo {

// A symbol of the screens, drawn in one colour. A symbol is named as the screens name it
// ("bolt.fill", "wifi", ...); it is taken from the desktop's icon theme when the theme has a
// matching symbolic icon, else from the icons bundled with the application. The symbol's name
// stays readable from the widget, so tests and assistive tools can tell what is shown.
class SymbolIcon : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)
    Q_PROPERTY(QString themeIconName READ themeIconName)
    Q_PROPERTY(QColor color READ color)
    Q_PROPERTY(int rotation READ rotation)

public:
    // `color` invalid: the text colour of the palette.
    SymbolIcon(const QString& symbol, int size, const QColor& color = {}, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    // The colour asked for; invalid when the symbol takes the palette's text colour.
    const QColor& color() const { return m_color; }
    // The desktop theme's icon that shows the symbol; empty when the bundled one does.
    const QString& themeIconName() const { return m_themeIconName; }

    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);
    // Degrees clockwise, in steps of 90, as a disclosure chevron turns.
    int rotation() const { return m_rotation; }
    void setRotation(int degrees);

    // The symbol as an icon in its own colours, from the theme or the bundle.
    static QIcon icon(const QString& symbol, QString* themeIconName = nullptr);
    // The symbol at `size` logical pixels, tinted with `color`.
    static QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    QString m_symbol;
    QString m_themeIconName;
    int m_size;
    QColor m_color;
    int m_rotation = 0;
};

} // namespace zuvo
