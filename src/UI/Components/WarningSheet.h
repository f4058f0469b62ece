#pragma once

#include "UI/Components/Sheet.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zuvo {

// A sheet that warns before a step with consequences: the warning sign, the title, a centred
// message and two buttons, the first rejecting the sheet and the second accepting it.
class WarningSheet : public Sheet {
    Q_OBJECT

public:
    WarningSheet(const QString& title, const QString& message, QWidget* parent);

protected:
    QLabel* message() const { return m_message; }
    // Lays out the buttons below the message, the sheet as wide as they need, and wires them to
    // reject() and accept().
    void addButtons(QPushButton* reject, QPushButton* accept);

private:
    QVBoxLayout* m_column;
    QLabel* m_message;
};

} // namespace zuvo
