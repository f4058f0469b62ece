#pragma once

#include "Platform/ResumptionScope.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuvo {

// A one-shot result that one coroutine awaits and an event source fills in later.
//
// The waiting coroutine is always resumed from the event loop, never from inside the call that
// completes it, so the object that completes it (a socket handler, a destructor) has returned
// before the caller runs on; inside a ResumptionScope it is resumed when the scope ends. The
// state is shared: an owner that is destroyed while a coroutine waits fails the completion and
// the coroutine resumes with that error, not into freed memory.
template<typename T = void>
class Completion {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

public:
    Completion()
        : m_state(std::make_shared<State>())
    {
    }

    bool isDone() const { return m_state->done; }

    // The first outcome wins; later ones are ignored.
    template<typename... Args>
    void succeed(Args&&... args) const
    {
        if (m_state->done)
            return;
        m_state->value.emplace(std::forward<Args>(args)...);
        finish();
    }

    void fail(std::exception_ptr error) const
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        finish();
    }

    template<typename E>
    void failWith(E error) const
    {
        fail(std::make_exception_ptr(std::move(error)));
    }

    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };

    Awaiter operator co_await() const noexcept { return Awaiter{m_state}; }

private:
    void finish() const
    {
        m_state->done = true;
        if (!m_state->waiter)
            return;
        auto resume = [state = m_state] {
            if (auto waiter = std::exchange(state->waiter, {}))
                waiter.resume();
        };
        if (ResumptionScope* scope = ResumptionScope::current())
            scope->add(std::move(resume));
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(resume), Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

} // namespace zuvo
