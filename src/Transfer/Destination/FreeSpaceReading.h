#pragma once

#include "Platform/Clock.h"
#include "Transfer/LifetimeGuard.h"

#include <QCoroTask>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

namespace zuvo {

// The free space of the volume that receives files, read again only when it matters: when what
// was written since the last reading could have brought it within kMargin of full, or when the
// reading is older than kMaxAge. Space taken from elsewhere in between makes the write
// itself fail with a full disk, which is told to the source the same way.
class FreeSpaceReading {
public:
    using Probe = std::function<quint64()>;

    static constexpr quint64 kMargin = 256ull * 1024 * 1024;
    static constexpr std::chrono::seconds kMaxAge{1};

    FreeSpaceReading(const Clock& clock, Probe probe);

    // The free space as far as is known, asking the volume on the thread pool when it must be
    // asked; throws what the probe throws. Resumes only while `alive`'s object lives.
    QCoro::Task<quint64> read(LifetimeGuard::Token alive);
    // The free space as the volume tells it now, whatever was read before: after a write the
    // volume refused, when another program may have taken what the last reading saw.
    QCoro::Task<quint64> readNow(LifetimeGuard::Token alive);
    // Reads another volume from now on: the one the files turned out to land on.
    void setProbe(Probe probe);
    // `bytes` more were written on the volume.
    void noteWritten(quint64 bytes) { m_writtenSince += bytes; }
    // The free space when it is known well enough without asking the volume.
    std::optional<quint64> recent() const;

private:
    void record(quint64 free);

    const Clock& m_clock;
    Probe m_probe;
    std::optional<quint64> m_read;
    std::chrono::nanoseconds m_readAt{};
    quint64 m_writtenSince = 0;
};

} // namespace zuvo
