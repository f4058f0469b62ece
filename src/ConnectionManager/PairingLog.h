#pragma once

#include <QLoggingCategory>

namespace zuvo {

// The pairing's log, "com.zuvo.app.Pairing", shared by the pairing session and its exchange.
Q_DECLARE_LOGGING_CATEGORY(lcPairing)

} // namespace zuvo
