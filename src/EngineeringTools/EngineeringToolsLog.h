#pragma once

#include <QLoggingCategory>

namespace zuvo {

// The developer-tools scan's log, "com.zuvo.app.EngTools".
Q_DECLARE_LOGGING_CATEGORY(lcEngTools)

} // namespace zuvo
