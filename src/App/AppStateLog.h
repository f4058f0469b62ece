#pragma once

#include <QLoggingCategory>

namespace zuvo {

// The application state's log, "com.zuvo.app.AppState".
Q_DECLARE_LOGGING_CATEGORY(lcAppState)

} // namespace zuvo
