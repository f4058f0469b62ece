#pragma once

#include "UI/Components/Typography.h"

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace zuvo {

class ElidedLabel;

// A row of a list whose entries are switched in or out: a check box or a switch, the entry's
// name with what belongs beside it, a line that says more, and its size at the end. The toggle
// shows the value the row is told: a click only asks for the change (toggleRequested()), so a
// change the list declines never shows. The toggle's accessible name is the entry's name, which
// is shortened in its middle where the row is too narrow for it; its description is the line
// under the name and the size, so that the keyboard's stop on the toggle reads the whole row.
class ToggleRow : public QWidget {
    Q_OBJECT

public:
    enum class Toggle {
        checkBox,
        // A small on/off switch.
        switchToggle,
    };

    explicit ToggleRow(Toggle toggle, TextStyle titleStyle = TextStyle::callout, QWidget* parent = nullptr);

    QAbstractButton* toggle() const { return m_toggle; }
    void setOn(bool on);
    void setTitle(const QString& title);
    // A second line under the name, at most two lines high; none when empty.
    void setDetail(const QString& detail);
    // Shown at the end; nothing for 0.
    void setSize(quint64 bytes);
    // Before the name (an icon), after it on its line (a mark, a button), and at the end before
    // the size.
    void addBeforeTitle(QWidget* widget);
    void addAfterTitle(QWidget* widget);
    void addBeforeSize(QWidget* widget);

Q_SIGNALS:
    void toggleRequested();

private:
    void describe();

    QAbstractButton* m_toggle;
    QHBoxLayout* m_row;
    QHBoxLayout* m_titleLine;
    ElidedLabel* m_title;
    QLabel* m_detail;
    QLabel* m_size;
    bool m_on = false;
};

} // namespace zuvo
