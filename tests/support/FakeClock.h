#pragma once

#include "Platform/Clock.h"

#include <coroutine>
#include <map>
#include <vector>

namespace zuvo::test {

// A clock that moves only when the test says so. Sleepers resume, in deadline order, when
// advance() passes their deadline. With auto-advance on, every sleep moves the clock forward
// by its duration and resumes from the event loop, so paced loops run at full speed while
// the test reads back the time they would have taken.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC));

    QDateTime now() const override;
    std::chrono::nanoseconds monotonic() const override { return m_elapsed; }
    QCoro::Task<> sleep(std::chrono::nanoseconds duration) override;

    void advance(std::chrono::nanoseconds duration);
    void setNow(const QDateTime& wallClock);
    void setAutoAdvance(bool on) { m_autoAdvance = on; }

    // Every sleep asked for, in order.
    const std::vector<std::chrono::nanoseconds>& sleeps() const { return m_sleeps; }
    size_t pendingSleepers() const { return m_sleepers.size(); }

private:
    struct Awaiter;

    QDateTime m_wallStart;
    std::chrono::nanoseconds m_elapsed{0};
    bool m_autoAdvance = false;
    std::vector<std::chrono::nanoseconds> m_sleeps;
    std::multimap<std::chrono::nanoseconds, std::coroutine_handle<>> m_sleepers;
};

} // namespace zuvo::test
