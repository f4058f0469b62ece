#pragma once

#include <QProxyStyle>

class QPainter;
class QPalette;
class QRectF;

namespace zuvo {

// The platform's style with a focus ring that reads at a glance on every kind of control: two
// pixels of the accent colour around check boxes, radio buttons and drop-downs, as list rows draw
// it, shown from the moment a screen opens rather than only after Tab was pressed, and also while
// the window is not the active one, on the control that has the focus in it.
class FocusRingStyle : public QProxyStyle {
    Q_OBJECT

public:
    explicit FocusRingStyle(QStyle* base = nullptr);

    // Makes it the application's style, over the one in use; later calls change nothing.
    static void install();
    // The control shows its focus ring: it has the focus, or it is the one its window holds the
    // focus for while another window is active (push buttons show it by their "windowFocus"
    // property).
    static bool showsFocus(const QWidget* widget);
    // `control` was given the focus of its window, which may not be active: its ring shows now.
    static void focusGiven(QWidget* control);
    // The ring inside `rect`, its corners rounded by `radius`.
    static void drawRing(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius = 4);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace zuvo
