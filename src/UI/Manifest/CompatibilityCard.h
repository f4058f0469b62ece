#pragma once

#include "UI/Manifest/ManifestCard.h"

class QLabel;

namespace zuvo {

class SelectionController;
struct AppCompatibilityEntry;

// The applications whose data is on this machine but which are not installed here: a row per
// missing application with its choice, changed in place when the choice is, choices for all of
// them at once and "Details", which asks for the sheet listing every application. While the list
// is being made, a spinner line.
class CompatibilityCard : public ManifestCard {
    Q_OBJECT

public:
    explicit CompatibilityCard(SelectionController& selection, QWidget* parent = nullptr);

Q_SIGNALS:
    void detailsRequested();

private:
    void refresh();
    QWidget* buildList();
    QWidget* buildMissingRow(const AppCompatibilityEntry& entry);
    void showMissingRow(QWidget* line, const AppCompatibilityEntry& entry);
    QWidget* buildActions();

    SelectionController& m_selection;
    QLabel* m_badge = nullptr;
    QWidget* m_checking = nullptr;
    QWidget* m_allInstalled = nullptr;
    QWidget* m_list = nullptr;
    QWidget* m_actions = nullptr;
};

} // namespace zuvo
