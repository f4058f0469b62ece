#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace zuvo {

// A column of content centred in the height it is given, which scrolls when the content grows
// taller than that (a list expanded, many rows).
class ScrollColumn : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollColumn(QWidget* parent = nullptr);

    // Where the content goes, between the space above and below it.
    QVBoxLayout* column() const { return m_column; }

private:
    QVBoxLayout* m_column;
};

} // namespace zuvo
