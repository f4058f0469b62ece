#pragma once

#include <QLoggingCategory>

namespace zuvo {

// The transfer engine's log, "com.zuvo.app.TransferEngine", shared by its runs.
Q_DECLARE_LOGGING_CATEGORY(lcTransferEngine)

} // namespace zuvo
