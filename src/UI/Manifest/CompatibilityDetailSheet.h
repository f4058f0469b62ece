#pragma once

#include "UI/Components/Sheet.h"

class QVBoxLayout;

namespace zuvo {

class SelectionController;
struct AppCompatibilityEntry;

// Every application with data on this machine, installed ones too, with its status and, for a
// missing one, its choice. Shows the list as it is now, also while open.
class CompatibilityDetailSheet : public Sheet {
    Q_OBJECT

public:
    explicit CompatibilityDetailSheet(SelectionController& selection, QWidget* parent);

private:
    QWidget* buildRow(const AppCompatibilityEntry& entry);
    void showRow(QWidget* line, const AppCompatibilityEntry& entry);

    SelectionController& m_selection;
    QVBoxLayout* m_rows;
};

} // namespace zuvo
