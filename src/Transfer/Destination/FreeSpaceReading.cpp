#include "Transfer/Destination/FreeSpaceReading.h"

namespace zuvo {

FreeSpaceReading::FreeSpaceReading(const Clock& clock, Probe probe)
    : m_clock(clock)
    , m_probe(std::move(probe))
{
}

quint64 FreeSpaceReading::available()
{
    if (const std::optional<quint64> known = recent())
        return *known;
    const quint64 free = m_probe();
    record(free);
    return free;
}

std::optional<quint64> FreeSpaceReading::recent() const
{
    const quint64 estimate = m_read && *m_read > m_writtenSince ? *m_read - m_writtenSince : 0;
    if (m_read && estimate >= kMargin && m_clock.monotonic() - m_readAt < kMaxAge)
        return estimate;
    return std::nullopt;
}

void FreeSpaceReading::record(quint64 free)
{
    m_read = free;
    m_readAt = m_clock.monotonic();
    m_writtenSince = 0;
}

} // namespace zuvo
