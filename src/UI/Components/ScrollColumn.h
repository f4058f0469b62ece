#pragma once

#include <QScrollArea>

class QLayout;

namespace zuvo {

// A column of content that scrolls up and down when it is taller than the room it has: no frame
// and no background of its own, so it reads as part of the screen or sheet it stands in.
class ScrollColumn : public QScrollArea {
    Q_OBJECT

public:
    // Scrolls a widget laid out by `column`, whose margins are the content's inset.
    explicit ScrollColumn(QLayout* column, QWidget* parent = nullptr);
};

} // namespace zuvo
