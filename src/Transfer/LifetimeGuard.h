#pragma once

#include "Platform/Completion.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>

#include <memory>
#include <type_traits>
#include <utility>

namespace zuvo {

// Thrown into a coroutine of an object that was destroyed while the coroutine waited. It is no
// std::exception on purpose: handlers that record errors in the object must not catch it, so it
// unwinds to the object's public entry point, which returns without touching the object.
struct ObjectDestroyed {};

// The engine's one guard for coroutines whose object may vanish while they wait: the object
// holds the guard, and every wait of its coroutines is wrapped by whileAlive(), which throws
// ObjectDestroyed when the guard was destroyed meanwhile, whatever the awaited operation gave.
class LifetimeGuard {
public:
    using Token = std::weak_ptr<const void>;

    LifetimeGuard() = default;
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    Token token() const { return m_alive; }

    static bool isAlive(const Token& token) { return !token.expired(); }

private:
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
};

// Awaits a task and resumes only while the token's object lives.
template<typename T>
QCoro::Task<T> whileAlive(LifetimeGuard::Token token, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            if (!LifetimeGuard::isAlive(token))
                throw ObjectDestroyed{};
        } else {
            T result = co_await std::move(task);
            if (!LifetimeGuard::isAlive(token))
                throw ObjectDestroyed{};
            co_return result;
        }
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (...) {
        if (!LifetimeGuard::isAlive(token))
            throw ObjectDestroyed{};
        throw;
    }
}

// Awaits a completion that an event fills in.
template<typename T>
QCoro::Task<T> whileAlive(LifetimeGuard::Token token, Completion<T> completion)
{
    return whileAlive(std::move(token), [](Completion<T> awaited) -> QCoro::Task<T> {
        if constexpr (std::is_void_v<T>)
            co_await awaited;
        else
            co_return co_await awaited;
    }(std::move(completion)));
}

// Awaits work on the thread pool; its result comes back on the coroutine's own thread. The
// work must not throw: it reports failures in its result (see Outcome).
template<typename T>
QCoro::Task<T> whileAlive(LifetimeGuard::Token token, QFuture<T> future)
{
    if constexpr (std::is_void_v<T>) {
        co_await future;
        if (!LifetimeGuard::isAlive(token))
            throw ObjectDestroyed{};
    } else {
        T result = co_await future;
        if (!LifetimeGuard::isAlive(token))
            throw ObjectDestroyed{};
        co_return result;
    }
}

} // namespace zuvo
