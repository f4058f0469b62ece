#pragma once

#include <QMargins>
#include <QScrollArea>

#include <optional>

class QLayout;
class QVBoxLayout;

namespace zuvo {

// A column of content that scrolls up and down when it is taller than the room it has: no frame
// and no background of its own, so it reads as part of the screen or sheet it stands in. Content
// that overflows by no more than its top and bottom inset gives up some of that inset instead of
// scrolling, and while the scroll bar shows, the right inset gives it room, so the content stays
// as far from both edges of the window.
class ScrollColumn : public QScrollArea {
    Q_OBJECT

public:
    // Scrolls a widget laid out by `column`, whose margins are the content's inset.
    explicit ScrollColumn(QLayout* column, QWidget* parent = nullptr);

    // A column centred in the height `screen` gives it, scrolling once it grows taller, added to
    // `screen` under `objectName`; content goes below the centring stretch already in it.
    static QVBoxLayout* centred(QVBoxLayout* screen, const QString& objectName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitInset();

    // The inset the content asked for, and the one last given to it.
    QMargins m_inset;
    std::optional<QMargins> m_applied;
};

} // namespace zuvo
