#pragma once

#include "DataCategories/Preflight/AppCompatibilityEntry.h"

#include <QWidget>

namespace zuvo {

class SelectionController;

// What the user may do about one missing application, in the compatibility card and its sheet:
// while it is skipped, "Install" (only with a secure store page) and "Transfer Prefs" (only
// while the profile lets preferences of missing applications move); once it is to be
// transferred, "Will transfer".
class CompatibilityChoiceButtons : public QWidget {
    Q_OBJECT

public:
    CompatibilityChoiceButtons(SelectionController& selection, const AppCompatibilityEntry& entry,
                               QWidget* parent = nullptr);

    // The application as the buttons were made for it.
    const AppCompatibilityEntry& entry() const { return m_entry; }

    // Preferences of missing applications may be chosen to move.
    static bool preferenceTransferOffered(const SelectionController& selection);

private:
    AppCompatibilityEntry m_entry;
};

} // namespace zuvo
