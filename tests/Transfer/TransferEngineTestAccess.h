#pragma once

#include "Transfer/TransferEngine.h"
#include "Transfer/TransferEngineReceiveRun.h"

#include <QCoroTask>

#include <functional>

namespace zuvo {

// The engine's flags as the controls set them, the free-space query and the destination's
// checkpoint saves, for tests of the loops: nothing in the system pauses an engine, a full disk
// cannot be arranged in a test, and saves are written off the main thread.
class TransferEngineTestAccess {
public:
    static void setPaused(TransferEngine& engine, bool paused) { engine.m_isPaused = paused; }
    static void setCancelled(TransferEngine& engine, bool cancelled) { engine.m_isCancelled = cancelled; }
    static void setFreeSpace(TransferEngine& engine, std::function<quint64()> probe)
    {
        engine.m_freeSpaceProbe = std::move(probe);
    }
    // Waits until the destination's checkpoint saves so far are on disk.
    static QCoro::Task<> flushCheckpoints(TransferEngine& engine)
    {
        if (const auto run = engine.m_receive)
            co_await run->checkpoints.flush();
    }
};

} // namespace zuvo
