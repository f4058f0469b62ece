#pragma once

#include <QTimer>
#include <QWidget>

namespace zuvo {

// A spinning indicator for work of unknown length. It turns only while it is visible.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    enum class Size {
        small,
        large,
    };

    explicit BusyIndicator(Size size = Size::small, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace zuvo
