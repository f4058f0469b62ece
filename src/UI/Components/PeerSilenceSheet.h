#pragma once

#include "UI/Components/WarningSheet.h"

namespace zuvo {

class StepController;

// Raised while the other computer has not answered a question in time and its answer is still
// awaited: it may be busy, or zuvo may have stopped on it. Keep Waiting (accepting) gives it
// another while; Back to Welcome (rejecting) starts a new migration. Closed by whoever raised it
// once the other computer answers or the connection ends.
class PeerSilenceSheet : public WarningSheet {
    Q_OBJECT

public:
    PeerSilenceSheet(StepController& stage, QWidget* parent);
};

} // namespace zuvo
