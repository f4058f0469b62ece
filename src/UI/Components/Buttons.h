#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace zuvo {

// The three kinds of button on the screens: the step's main action (prominent, filled with the
// accent colour), secondary actions (bordered) and quiet text actions (plain).
class Buttons {
public:
    enum class Size {
        regular,
        large,
    };

    static QPushButton* prominent(const QString& text, Size size = Size::large, QWidget* parent = nullptr);
    static QPushButton* bordered(const QString& text, Size size = Size::large, QWidget* parent = nullptr);
    static QPushButton* plain(const QString& text, QWidget* parent = nullptr);
};

} // namespace zuvo
