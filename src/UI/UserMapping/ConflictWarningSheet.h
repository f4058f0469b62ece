#pragma once

#include "Transfer/Wire/ConflictPolicy.h"
#include "UI/Components/WarningSheet.h"

namespace zuvo {

// Raised when the receiving account already has documents, or when whether it has could not be
// checked (`unchecked`: the program there cannot read them): says so and what happens to files
// that overlap under the conflict policy in force, and lets the user go back or continue.
// Continue accepts the sheet, Go Back rejects it.
class ConflictWarningSheet : public WarningSheet {
    Q_OBJECT

public:
    ConflictWarningSheet(ConflictPolicy policy, bool unchecked, QWidget* parent);

    // The policy in force changed while the sheet is open: it says what that one does.
    void setPolicy(ConflictPolicy policy);

    // What happens to overlapping files under `policy`.
    static QString explanation(ConflictPolicy policy, bool unchecked = false);

private:
    const bool m_unchecked;
};

} // namespace zuvo
