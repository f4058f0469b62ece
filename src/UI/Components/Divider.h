#pragma once

#include <QFrame>

namespace zuvo {

// A hairline between two parts of a screen, in the palette's separator colour.
class Divider : public QFrame {
    Q_OBJECT

public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zuvo
