#pragma once

#include <QScrollArea>

class QLayout;
class QVBoxLayout;

namespace zuvo {

// A column of content that scrolls up and down when it is taller than the room it has: no frame
// and no background of its own, so it reads as part of the screen or sheet it stands in.
class ScrollColumn : public QScrollArea {
    Q_OBJECT

public:
    // Scrolls a widget laid out by `column`, whose margins are the content's inset.
    explicit ScrollColumn(QLayout* column, QWidget* parent = nullptr);

    // A column centred in the height `screen` gives it, scrolling once it grows taller, added to
    // `screen` under `objectName`; content goes below the centring stretch already in it.
    static QVBoxLayout* centred(QVBoxLayout* screen, const QString& objectName);
};

} // namespace zuvo
