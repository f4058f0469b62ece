#pragma once

#include <QAbstractButton>

namespace zuvo {

// A small on/off switch: a rounded track in the accent colour when on, with a round knob at
// the end it points to. Checkable; a click or Space flips it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kRingRoom = 3;
    static constexpr int kWidth = 30 + 2 * kRingRoom;
    static constexpr int kHeight = 18 + 2 * kRingRoom;

    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zuvo
