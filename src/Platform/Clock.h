#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <chrono>

namespace zuvo {

// Time as the services see it. Injected so that time-outs, expiries and pacing can be tested
// in milliseconds with a fake that the test advances.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time, for dates that are shown or stored.
    virtual QDateTime now() const = 0;
    // Monotonic time that keeps counting while the machine sleeps, for expiries and rates.
    virtual std::chrono::nanoseconds monotonic() const = 0;
    // Resumes the caller on its own thread's event loop after `duration`.
    virtual QCoro::Task<> sleep(std::chrono::nanoseconds duration) = 0;

    // The real clock, shared by the whole process.
    static Clock& system();
};

} // namespace zuvo
