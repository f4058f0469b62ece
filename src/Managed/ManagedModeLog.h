#pragma once

#include <QLoggingCategory>

namespace zuvo {

// The managed coordinator's log, "com.zuvo.app.ManagedModeCoordinator".
Q_DECLARE_LOGGING_CATEGORY(lcManagedMode)

} // namespace zuvo
