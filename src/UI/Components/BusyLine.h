#pragma once

#include <QWidget>

namespace zuvo {

// Work under way inside a card: a small busy indicator before a line that says what runs.
class BusyLine : public QWidget {
    Q_OBJECT

public:
    explicit BusyLine(const QString& text, QWidget* parent = nullptr);
};

} // namespace zuvo
