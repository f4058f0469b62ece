#pragma once

#include "ConnectionManager/ConnectionError.h"
#include "UI/Components/WarningSheet.h"

namespace zuvo {

class PairingController;

// Raised when the other computer left the migration after the pairing, before the transfer
// began: says whether it ended the session or can no longer be reached. Try Again (accepting)
// starts over in the same role at discovery; Back to Welcome (rejecting) starts a new migration.
class PeerDepartureSheet : public WarningSheet {
    Q_OBJECT

public:
    PeerDepartureSheet(const ConnectionError& why, PairingController& pairing, QWidget* parent);

    static QString title(const ConnectionError& why);
    static QString explanation(const ConnectionError& why);
};

} // namespace zuvo
