#pragma once

#include <QAbstractButton>

namespace zuvo {

// A row of a list that is one button, clicked or activated from the keyboard like any other:
// its children draw what it shows, and it draws only the ring of the keyboard focus around them.
// Controls inside it take their own clicks.
class RowButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RowButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zuvo
