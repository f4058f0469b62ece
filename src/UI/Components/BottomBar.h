#pragma once

#include <QWidget>

class QHBoxLayout;
class QPushButton;

namespace zuvo {

// The bar at the foot of a step's screen: "Back" at the left, also on Escape, and, where the step
// has one, its main action at the right, also on Return while no other button has the focus.
class BottomBar : public QWidget {
    Q_OBJECT

public:
    // An empty `primaryText`: no main action.
    explicit BottomBar(const QString& primaryText = {}, QWidget* parent = nullptr);

    QPushButton* backButton() const { return m_back; }
    // Another action of the step, just before the main one.
    void addAction(QWidget* action);
    // Null without a main action.
    QPushButton* primaryButton() const { return m_primary; }

private:
    QHBoxLayout* m_row;
    QPushButton* m_back;
    QPushButton* m_primary = nullptr;
};

} // namespace zuvo
