#include "Platform/SerialWorker.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zuvo {
namespace {

TEST(SerialWorker, RunsItsJobsOneAtATimeInTheOrderGivenWhileThePoolIsFull)
{
    // Every thread of the shared pool is held: the worker needs none of them.
    QThreadPool& shared = *QThreadPool::globalInstance();
    std::atomic<bool> release = false;
    // Their futures are not needed: the jobs end when released.
    for (int i = 0; i < shared.maxThreadCount(); ++i)
        static_cast<void>(QtConcurrent::run(&shared, [&release] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));

    SerialWorker worker;
    std::vector<int> order;
    std::atomic<int> running = 0;
    bool overlapped = false;
    for (int i = 0; i < 200; ++i) {
        worker.run([&, i] {
            overlapped = overlapped || running.fetch_add(1) != 0;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    worker.waitForDone();
    release = true;
    shared.waitForDone();

    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_FALSE(overlapped);
}

} // namespace
} // namespace zuvo
