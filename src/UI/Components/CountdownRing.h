#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QLabel;

namespace zuvo {

// The seconds left of the pairing window: a ring whose arc shrinks from the top, clockwise, as
// the window closes, and the whole seconds beside it ("47s").
class CountdownRing : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double seconds READ seconds)
    Q_PROPERTY(QString text READ text)

public:
    static constexpr double kWindowSeconds = 60;

    explicit CountdownRing(QWidget* parent = nullptr);

    double seconds() const { return m_seconds; }
    QString text() const;
    // The arc as drawn now, from 0 to 1; it glides to a new value over a second.
    double shownFraction() const { return m_shownFraction; }

    void setSeconds(double seconds);

private:
    class Ring;

    double m_seconds = kWindowSeconds;
    double m_shownFraction = 1;
    QVariantAnimation m_glide;
    Ring* m_ring;
    QLabel* m_label;
};

} // namespace zuvo
