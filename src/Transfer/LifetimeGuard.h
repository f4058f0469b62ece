#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>

#include <memory>
#include <utility>

namespace zuvo {

// Thrown into a coroutine of an object that was destroyed while the coroutine waited. It is no
// std::exception on purpose: handlers that record errors in the object must not catch it, so it
// unwinds to the object's public entry point, which returns without touching the object.
struct ObjectDestroyed {};

// Lets a coroutine of an object wait on something and resume only while the object lives. The
// object holds the guard; a wait wrapped by whileAlive() throws ObjectDestroyed when the guard
// was destroyed meanwhile, whatever the awaited operation gave.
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

// Work on the thread pool: its result comes back to the waiting coroutine on the coroutine's
// thread. The work itself must not throw; report failures in its result.
template<typename T>
QCoro::Task<T> whileAlive(LifetimeGuard::Token token, QFuture<T> future)
{
    T result = co_await future;
    if (!LifetimeGuard::isAlive(token))
        throw ObjectDestroyed{};
    co_return result;
}

} // namespace zuvo
