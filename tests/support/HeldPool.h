#pragma once

#include "Platform/BackgroundWork.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace zuvo::test {

// Every thread of the background pool held until released: work started on it meanwhile waits
// in its queue, so that a test meets that work still under way however fast the machine.
class HeldPool {
public:
    HeldPool()
    {
        for (int i = 0; i < m_threads; ++i)
            BackgroundWork::pool()->start([gate = m_gate] { gate->acquire(); });
    }
    ~HeldPool() { release(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    // The held threads go on to the work queued behind them.
    void release() { m_gate->release(std::exchange(m_threads, 0)); }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_threads = BackgroundWork::pool()->maxThreadCount();
};

} // namespace zuvo::test
