#pragma once

#include <QThreadPool>

namespace zuvo {

// Where long read-only work runs (external programs, walks of whole folder trees): not on Qt's
// global pool, whose threads painting borrows and whose jobs quitting waits for. The pool lives
// until the process ends and is never waited for, so quitting leaves what still runs here.
class BackgroundWork {
public:
    static QThreadPool* pool();
};

} // namespace zuvo
