#pragma once

#include <QComboBox>

namespace zuvo {

// A pop-up menu for a choice that decides what a migration does (the conflict policy, the
// bandwidth cap): it changes only by a choice in its open list. Closed, it opens on Space,
// Alt+Down, Alt+Up or F4; no other key, no typed letter and no turn of the wheel moves it to
// another entry. The keys and the wheel that would have stepped it go on to what it is in, so a
// scroll area around it scrolls.
class DeliberateMenu : public QComboBox {
    Q_OBJECT

public:
    explicit DeliberateMenu(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace zuvo
