/*
 * Supplies the process-wide real Clock: UTC wall time, a monotonic count from CLOCK_BOOTTIME, and
 * a coroutine sleep backed by a single-shot timer.
 */
#include "Platform/Clock.h"

#include <QCoroTimer>
#include <QTimer>

#include <time.h>

namespace zuvo {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    std::chrono::nanoseconds monotonic() const override
    {
        timespec ts {};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        // CLOCK_BOOTTIME keeps counting during suspend, unlike CLOCK_MONOTONIC.
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    QCoro::Task<> sleep(std::chrono::nanoseconds duration) override
    {
        if (duration <= std::chrono::nanoseconds::zero())
            co_return;
        // Pacing needs the precise timer: the coarse one may fire 5% late.
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        // Rounds up to whole milliseconds, so 1.2 ms waits 2 ms and never wakes early; the timer
        // lives in the coroutine frame until it fires.
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(duration));
        co_await qCoro(timer).waitForTimeout();
    }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace zuvo
