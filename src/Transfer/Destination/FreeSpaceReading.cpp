#include "Transfer/Destination/FreeSpaceReading.h"

namespace zuvo {

FreeSpaceReading::FreeSpaceReading(const Clock& clock, Probe probe)
    : m_clock(clock)
    , m_probe(std::move(probe))
{
}

quint64 FreeSpaceReading::available()
{
    const std::chrono::nanoseconds now = m_clock.monotonic();
    const quint64 estimate = m_read && *m_read > m_writtenSince ? *m_read - m_writtenSince : 0;
    if (m_read && estimate >= kMargin && now - m_readAt < kMaxAge)
        return estimate;
    m_read.reset();
    const quint64 free = m_probe();
    m_read = free;
    m_readAt = now;
    m_writtenSince = 0;
    return free;
}

} // namespace zuvo
