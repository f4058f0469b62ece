#pragma once

#include "UI/Manifest/ManifestCard.h"

namespace zuvo {

class SelectionController;
struct AppCompatibilityEntry;

// The applications whose data is on this machine but which are not installed here: a row per
// missing application with its choice, choices for all of them at once and "Details", which
// asks for the sheet listing every application. While the list is being made, a spinner line.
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
    QWidget* buildActions();

    SelectionController& m_selection;
};

} // namespace zuvo
