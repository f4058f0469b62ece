/*
 * Caches one free-space reading and subtracts the bytes noted as written since it was taken. The
 * volume is probed again on the thread pool when that estimate drops below kMargin or the reading
 * is older than kMaxAge.
 */
#include "Transfer/Destination/FreeSpaceReading.h"

#include "Platform/Outcome.h"

namespace zuvo {

FreeSpaceReading::FreeSpaceReading(const Clock& clock, Probe probe)
    : m_clock(clock)
    , m_probe(std::move(probe))
{
}

QCoro::Task<quint64> FreeSpaceReading::read(LifetimeGuard::Token alive)
{
    if (const std::optional<quint64> known = recent())
        co_return *known;
    co_return co_await readNow(std::move(alive));
}

QCoro::Task<quint64> FreeSpaceReading::readNow(LifetimeGuard::Token alive)
{
    // The probe is copied, so a setProbe made while this read is pending does not change the
    // running one.
    QCoro::Task<quint64> reading = onThreadPool(Probe(m_probe));
    const quint64 free = co_await whileAlive(std::move(alive), std::move(reading));
    record(free);
    co_return free;
}

void FreeSpaceReading::setProbe(Probe probe)
{
    m_probe = std::move(probe);
    m_read.reset();
    m_writtenSince = 0;
}

std::optional<quint64> FreeSpaceReading::recent() const
{
    // Saturates at zero. For example, a 1 GiB reading with 900 MiB written since gives 124 MiB,
    // which is below the 256 MiB margin, so nullopt is returned and the volume is asked again.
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
