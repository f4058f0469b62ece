#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuvo {

// What work on another thread gave: its value, or the exception it threw. A future hands it
// back to the waiting thread as a value, where take() gives the value or throws the exception
// again.
template<typename T = void>
class Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    Outcome() = default;

    // Runs `work` on the calling thread and keeps what it gives or throws.
    template<typename Work>
    static Outcome capture(Work&& work)
    {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>)
                std::invoke(std::forward<Work>(work));
            else
                outcome.m_state = std::invoke(std::forward<Work>(work));
        } catch (...) {
            outcome.m_state = std::current_exception();
        }
        return outcome;
    }

    bool failed() const { return std::holds_alternative<std::exception_ptr>(m_state); }

    // The value, or the exception of the work thrown here.
    T take()
    {
        if (const auto* error = std::get_if<std::exception_ptr>(&m_state))
            std::rethrow_exception(*error);
        if constexpr (!std::is_void_v<T>)
            return std::move(std::get<Value>(m_state));
    }

private:
    std::variant<Value, std::exception_ptr> m_state;
};

// Runs `work` on the global thread pool. Awaiting the task resumes the caller on its own thread
// with the work's value, or throws there what the work threw.
template<typename Work, typename T = std::invoke_result_t<std::decay_t<Work>&>>
QCoro::Task<T> onThreadPool(Work work)
{
    // The job is made outside the co_await: GCC 12 destroys a capturing lambda inside the
    // awaited expression twice.
    QFuture<Outcome<T>> running =
        QtConcurrent::run([work = std::move(work)]() mutable { return Outcome<T>::capture(work); });
    Outcome<T> outcome = co_await running;
    co_return outcome.take();
}

} // namespace zuvo
