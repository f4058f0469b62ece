#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>

namespace zuvo {

// Text that nothing acts on, made a stop for the keyboard: Tab reaches it where it is laid out,
// it draws the ring of the keyboard focus round what it holds, and assistive tools read it by the
// texts of its labels, in the order they are laid out. For what a person reads before deciding
// (a review, a summary of what will happen), which the keyboard could not reach otherwise.
// Its content is inset by kRingRoom on every side, where the ring is drawn.
class ReadingStop : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRingRoom = 4;
    // The inset of the content: room for the ring.
    static QMargins ringRoom() { return {kRingRoom, kRingRoom, kRingRoom, kRingRoom}; }

    explicit ReadingStop(QWidget* parent = nullptr);
    // `content` alone in a stop, which shows and hides with it.
    static ReadingStop* around(QWidget* content);

    // What it reads: the plain texts of its shown labels, one after the other; a label's
    // accessible name stands for its text, and a label without a letter or digit is not read.
    QString readText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zuvo
