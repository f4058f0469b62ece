#pragma once

#include <QThreadPool>

namespace zuvo {

// Where long read-only work runs (external programs, walks of whole folder trees): not on Qt's
// global pool, whose threads painting borrows and whose jobs quitting waits for. The pool lives
// until the process ends and is never waited for, so quitting leaves what still runs here.
class BackgroundWork {
public:
    static QThreadPool* pool();

    // Ends the process with `code` once main's own objects are gone, without running the
    // destructors of static objects: work left running here (and on the transfer's hashing
    // pools) still reads them, and would crash the process on its way out. Output still
    // buffered is written first, and what was registered with `std::at_quick_exit` runs.
    [[noreturn]] static void endProcess(int code);
};

} // namespace zuvo
