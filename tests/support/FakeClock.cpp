/*
 * Virtual clock for tests: time moves only through advance(), or, in auto-advance mode, jumps to
 * each sleep's deadline. now() is the wall-clock start plus the elapsed virtual time. In manual
 * mode a sleeping coroutine waits in m_sleepers with its deadline until advance() reaches it.
 */
#include "support/FakeClock.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace zuvo::test {

struct FakeClock::Awaiter {
    FakeClock& clock;
    std::chrono::nanoseconds deadline;

    // In manual mode a deadline already reached, as for sleep(0), needs no suspension. Auto mode
    // always suspends, so the resume goes through the event loop.
    bool await_ready() const noexcept { return !clock.m_autoAdvance && clock.m_elapsed >= deadline; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        if (clock.m_autoAdvance) {
            clock.m_elapsed = std::max(clock.m_elapsed, deadline);
            // Resume from the event loop, so a polling loop lets the test's events run.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); },
                                      Qt::QueuedConnection);
            return;
        }
        clock.m_sleepers.emplace(deadline, handle);
    }

    void await_resume() const noexcept {}
};

FakeClock::FakeClock(QDateTime start)
    : m_wallStart(std::move(start))
{
}

QDateTime FakeClock::now() const
{
    return m_wallStart.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
}

QCoro::Task<> FakeClock::sleep(std::chrono::nanoseconds duration)
{
    m_sleeps.push_back(duration);
    // A negative duration counts as zero, so a deadline is never before the current time; m_sleeps
    // keeps the duration as requested.
    Awaiter woken{*this, m_elapsed + std::max(duration, std::chrono::nanoseconds::zero())};
    co_await woken;
}

void FakeClock::advance(std::chrono::nanoseconds duration)
{
    const auto target = m_elapsed + duration;
    // Sleepers wake one at a time, each with elapsed set to its own deadline; the front is read
    // anew each pass, since a woken coroutine may sleep again. Example: with sleepers at 1 s and 3
    // s, advance(2 s) from 0 wakes the first at 1 s, and elapsed ends at 2 s.
    while (!m_sleepers.empty() && m_sleepers.begin()->first <= target) {
        const auto [deadline, handle] = *m_sleepers.begin();
        m_sleepers.erase(m_sleepers.begin());
        m_elapsed = std::max(m_elapsed, deadline);
        handle.resume();
    }
    m_elapsed = std::max(m_elapsed, target);
}

void FakeClock::setNow(const QDateTime& wallClock)
{
    // Rebases the start so now() returns wallClock, without touching elapsed time or sleepers.
    m_wallStart = wallClock.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
}

} // namespace zuvo::test
