#pragma once

#include <QWidget>

namespace zuvo {

// A one-pixel line in the separator colour between the rows of a list, starting `leadingInset`
// pixels from the left edge so that it runs under the rows' text rather than their icons.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(int leadingInset = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_leadingInset;
};

} // namespace zuvo
