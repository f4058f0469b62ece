#pragma once

#include "Platform/AsideRemoval.h"
#include "Transfer/Destination/DestinationRun.h"
#include "Transfer/TransferEngine.h"

#include <QCoroTask>

#include <functional>

namespace zuvo {

// The engine's flags as the controls set them, the free-space query, the flush of received
// files, the file system's part in a cancel's removals and the destination's checkpoint saves,
// for tests of the runs: nothing in the system pauses an engine, a full disk, a power loss or a
// file system without leases cannot be arranged in a test, and saves are written off the main
// thread.
class TransferEngineTestAccess {
public:
    static void setPaused(TransferEngine& engine, bool paused) { engine.setPausedFlag(paused); }
    static void setCancelled(TransferEngine& engine, bool cancelled) { engine.setCancelledFlag(cancelled); }
    // Whether a run waits for the pause to end.
    static bool isHeldByPause(const TransferEngine& engine) { return engine.m_flagsChanged.has_value(); }
    static void setFreeSpace(TransferEngine& engine, std::function<quint64()> probe)
    {
        engine.m_freeSpaceProbe = std::move(probe);
    }
    // Replaces the flush of the received files' file system, for runs started afterwards; it
    // runs on the thread pool.
    static void setSync(TransferEngine& engine, std::function<void(const QString& folder)> sync)
    {
        engine.m_syncProbe = std::move(sync);
    }
    // The destination's checkpoint as it stands now; none before the manifest was accepted.
    static const ResumeState* checkpoint(TransferEngine& engine)
    {
        if (!engine.m_destination || !engine.m_destination->checkpoint().isStarted())
            return nullptr;
        return &engine.m_destination->checkpoint().state();
    }
    // Stand in for the file system's part in the cancel's removals of the destination's run under
    // way (AsideRemoval): false when none is.
    static bool setRemovalWatch(TransferEngine& engine, AsideRemoval::Watch watch,
                                AsideRemoval::Rename rename = AsideRemoval::renameNoReplace,
                                AsideRemoval::Lease lease = AsideRemoval::writeLease)
    {
        if (!engine.m_destination)
            return false;
        engine.m_destination->files().setRemovalWatch(std::move(watch), std::move(rename), std::move(lease));
        return true;
    }
    // Waits until the destination's checkpoint saves so far are on disk.
    static QCoro::Task<> flushCheckpoints(TransferEngine& engine)
    {
        if (engine.m_destination)
            co_await engine.m_destination->checkpoint().flush();
    }
};

} // namespace zuvo
