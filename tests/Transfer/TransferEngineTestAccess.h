#pragma once

#include "Transfer/TransferEngine.h"

namespace zuvo {

// The engine's flags as the controls set them, for tests of the loops: nothing in the system
// pauses an engine, and the cancel control belongs to the destination's sources.
class TransferEngineTestAccess {
public:
    static void setPaused(TransferEngine& engine, bool paused) { engine.m_isPaused = paused; }
    static void setCancelled(TransferEngine& engine, bool cancelled) { engine.m_isCancelled = cancelled; }
};

} // namespace zuvo
