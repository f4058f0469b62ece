#pragma once

#include <QCoroTask>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zuvo::test {

using namespace std::chrono_literals;

namespace detail {

struct RunState {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState> state, std::shared_ptr<std::optional<T>> out)
{
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

inline QCoro::Task<> drive(QCoro::Task<> task, std::shared_ptr<RunState> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

inline bool spin(RunState& state, std::chrono::milliseconds watchdog)
{
    if (!state.done) {
        bool timedOut = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &state.loop, [&] {
            timedOut = true;
            state.loop.quit();
        });
        timer.start(watchdog);
        state.loop.exec();
        if (timedOut && !state.done) {
            ADD_FAILURE() << "the task did not finish within " << watchdog.count() << " ms";
            return false;
        }
    }
    if (state.error)
        std::rethrow_exception(state.error);
    return true;
}

} // namespace detail

// Runs a coroutine to completion on the event loop and gives its result; gtest's ASSERT macros
// cannot be used inside a coroutine, so tests assert on what this returns. An exception the
// task throws is rethrown here. When the watchdog fires first the test fails and nothing is
// returned.
template<typename T>
std::optional<T> run(QCoro::Task<T> task, std::chrono::milliseconds watchdog = 20s)
{
    auto state = std::make_shared<detail::RunState>();
    auto out = std::make_shared<std::optional<T>>();
    auto driver = detail::drive(std::move(task), state, out);
    if (!detail::spin(*state, watchdog))
        return std::nullopt;
    return std::move(*out);
}

// The same for a task without a result: true when it finished.
inline bool run(QCoro::Task<> task, std::chrono::milliseconds watchdog = 20s)
{
    auto state = std::make_shared<detail::RunState>();
    auto driver = detail::drive(std::move(task), state);
    return detail::spin(*state, watchdog);
}

// Runs the event loop until `condition` holds; false when `timeout` passes first.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (condition())
        return true;
    poll.start(1);
    deadline.start(timeout);
    loop.exec();
    return condition();
}

// Lets queued events and timers run for `duration`.
inline void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace zuvo::test
