#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace zuvo {

// Runs jobs one after another, in the order they were given, on a thread of its own: jobs that
// must follow each other need not wait for each other, so none holds a pool thread while it
// waits. Destroying it waits for the jobs it still has.
class SerialWorker {
public:
    SerialWorker() { m_pool.setMaxThreadCount(1); }
    ~SerialWorker() { m_pool.waitForDone(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    template<typename Job>
    auto run(Job&& job)
    {
        return QtConcurrent::run(&m_pool, std::forward<Job>(job));
    }

    // Returns once every job given so far has run. Unlike waiting for one job's future, this
    // never runs a job on the calling thread out of its turn.
    void waitForDone() { m_pool.waitForDone(); }

private:
    QThreadPool m_pool;
};

} // namespace zuvo
