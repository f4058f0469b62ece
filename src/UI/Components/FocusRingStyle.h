#pragma once

#include <QProxyStyle>

class QPainter;
class QPalette;
class QRectF;

namespace zuvo {

// The platform's style with a focus ring that reads at a glance on every kind of control: two
// pixels of the accent colour around check boxes, radio buttons and drop-downs, as list rows draw
// it, shown from the moment a screen opens rather than only after Tab was pressed.
class FocusRingStyle : public QProxyStyle {
    Q_OBJECT

public:
    explicit FocusRingStyle(QStyle* base = nullptr);

    // Makes it the application's style, over the one in use; later calls change nothing.
    static void install();
    // The ring inside `rect`, its corners rounded by `radius`.
    static void drawRing(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius = 4);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace zuvo
