#pragma once

#include "UI/Components/WarningSheet.h"

namespace zuvo {

// Asks before the keychain joins the migration: it holds every saved password. The include
// button accepts the sheet; "Don't Include" and any other way of closing it reject it.
class KeychainWarningSheet : public WarningSheet {
    Q_OBJECT

public:
    explicit KeychainWarningSheet(QWidget* parent);
};

} // namespace zuvo
