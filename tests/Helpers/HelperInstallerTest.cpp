/*
 * Tests HelperInstaller against a fake connector and helper. It checks what a probe decides
 * (available, unavailable or unknown) and when a probe is repeated, and the time-outs of probes
 * and requests measured on a fake clock. It also checks that a connection lost mid-request fails
 * every waiting request, and that concurrent requests each get their own reply. start and Pending
 * run a task in the background so the test can move the clock while the task waits, and
 * helperError turns the captured exception back into a HelperError.
 */
#include "Helpers/HelperInstaller.h"

#include "support/FakeClock.h"
#include "support/FakeHelper.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Availability = HelperInstaller::Availability;

// An empty timeout leaves the client's default in force: 5s for a client built with only a
// connector and a clock, as the time-out test checks.
QCoro::Task<HelperReply> setMode(HelperInstaller& client, std::optional<std::chrono::milliseconds> timeout = {})
{
    HelperInstaller::Body<HelperReply> body = [](ZuvoHelperProtocol& helper, std::function<void(HelperReply)> reply) {
        helper.setFileMode(QStringLiteral("/home/bob/a"), 0644, std::move(reply));
    };
    co_return co_await client.call<HelperReply>(timeout, std::move(body));
}

// Runs a task that waits on the fake clock: lets it start, moves the clock, then collects it.
template<typename T>
struct Pending {
    // Value and error sit behind shared pointers, so the copy handed to the coroutine and the copy
    // returned to the test see the same result.
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
    // A stored nullptr still counts as done, because the optional itself has been set.
    bool done() const { return value->has_value() || *error; }
};

// Calls a lambda coroutine that awaits the task and drops the lambda's own Task<>. The result
// reaches the test only through the shared pointers in the returned Pending.
template<typename T>
Pending<T> start(QCoro::Task<T> task)
{
    Pending<T> pending;
    [](QCoro::Task<T> inner, Pending<T> out) -> QCoro::Task<> {
        try {
            out.value->emplace(co_await std::move(inner));
        } catch (...) {
            *out.error = std::current_exception();
        }
    }(std::move(task), pending);
    return pending;
}

// Rethrows the stored exception in order to catch it as a HelperError. A null pointer gives
// nullopt, and an exception of any other type propagates.
std::optional<HelperError> helperError(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const HelperError& e) {
        return e;
    }
    return std::nullopt;
}

// A client built with no connector reports unavailable and fails requests with notInstalled. The
// shared instance reads unknown until its first probe, which also finds no helper here.
TEST(HelperInstaller, WithoutAHelperEveryCallerIsToldItIsNotInstalled)
{
    HelperInstaller client;
    EXPECT_EQ(*test::run(client.getHelperIfAvailable()), nullptr);
    EXPECT_EQ(client.availability(), Availability::unavailable);
    try {
        test::run(setMode(client));
        FAIL() << "expected notInstalled";
    } catch (const HelperError& error) {
        EXPECT_EQ(error, HelperError::notInstalled());
        EXPECT_EQ(error.description(), "Privileged helper is not installed");
    }
    EXPECT_EQ(HelperInstaller::shared().availability(), Availability::unknown);
    EXPECT_EQ(*test::run(HelperInstaller::shared().getHelperIfAvailable()), nullptr);
}

TEST(HelperInstaller, AHelperThatAnswersTheProbeIsKeptAndReused)
{
    // The fake connector counts connections and its helper counts version requests; the checks
    // below rely on both counts.
    auto connector = std::make_shared<test::FakeHelperConnector>();
    HelperInstaller client(connector);
    EXPECT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
    EXPECT_EQ(client.availability(), Availability::available);

    EXPECT_EQ(*test::run(setMode(client)), (HelperReply{true, std::nullopt}));
    // From here on every request gets a failure reply, which comes back as a value and is not
    // thrown.
    connector->helper->answer = [](const test::FakeHelper::Request&) {
        return std::optional<HelperReply>(HelperReply{false, QStringLiteral("Path outside /home/")});
    };
    EXPECT_EQ(*test::run(setMode(client)), (HelperReply{false, QStringLiteral("Path outside /home/")}));
    // One connection and one getVersion served the probe and both requests, so the available
    // verdict was reused.
    EXPECT_EQ(connector->connections, 1);
    EXPECT_EQ(connector->helper->versionRequests, 1);
    EXPECT_EQ(connector->helper->operations(), QStringList({"setFileMode", "setFileMode"}));
}

TEST(HelperInstaller, AnEmptyVersionOrAnUnreachableHelperCountsAsAbsentUntilInvalidated)
{
    // An unreachable connector and a reachable helper with an empty version both end as nullptr.
    for (const bool reachable : {false, true}) {
        auto connector = std::make_shared<test::FakeHelperConnector>();
        connector->reachable = reachable;
        connector->helper->version = QString();
        HelperInstaller client(connector);
        EXPECT_EQ(*test::run(client.getHelperIfAvailable()), nullptr);
        EXPECT_EQ(*test::run(client.getHelperIfAvailable()), nullptr);
        EXPECT_EQ(connector->connections, 1) << "a known absence answers at once";

        // invalidate clears the verdict, so the next probe connects again and now finds version
        // 1.0.0.
        client.invalidate();
        connector->reachable = true;
        connector->helper->version = QStringLiteral("1.0.0");
        EXPECT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
        EXPECT_EQ(connector->connections, 2);
    }
}

TEST(HelperInstaller, AProbeWithoutAnswerEndsAfterHalfASecond)
{
    test::FakeClock clock;
    auto connector = std::make_shared<test::FakeHelperConnector>();
    // With no version at all, getVersion gets no answer, unlike the empty version above, which is
    // an answer.
    connector->helper->version.reset();
    HelperInstaller client(connector, clock);

    auto probe = start(client.getHelperIfAvailable());
    // The spin lets the probe start before the clock moves. 499ms stays short of the 500ms limit,
    // and the final 1ms crosses it.
    test::spinFor(5ms);
    clock.advance(499ms);
    test::spinFor(5ms);
    EXPECT_FALSE(probe.done());
    clock.advance(1ms);
    EXPECT_TRUE(test::waitUntil([&] { return probe.done(); }));
    EXPECT_EQ(**probe.value, nullptr);
    EXPECT_EQ(client.availability(), Availability::unavailable);
}

TEST(HelperInstaller, ARequestWithoutAnswerTimesOutForgetsTheConnectionAndIgnoresALateReply)
{
    struct Case {
        std::optional<std::chrono::milliseconds> timeout;
        std::chrono::milliseconds expected;
    };
    // With no time-out given, the request ends after the 5s default; with one given, after exactly
    // that 10s.
    for (const Case& c : {Case{std::nullopt, 5s}, Case{10s, 10s}}) {
        test::FakeClock clock;
        auto connector = std::make_shared<test::FakeHelperConnector>();
        // An empty answer leaves each request pending in the fake's requests list, where the test
        // can reply to it later.
        connector->helper->answer = [](const test::FakeHelper::Request&) { return std::optional<HelperReply>(); };
        HelperInstaller client(connector, clock);
        ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);

        auto request = start(setMode(client, c.timeout));
        test::spinFor(5ms);
        clock.advance(c.expected - 1ms);
        test::spinFor(5ms);
        EXPECT_FALSE(request.done());
        clock.advance(1ms);
        ASSERT_TRUE(test::waitUntil([&] { return request.done(); }));
        const auto error = helperError(*request.error);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, HelperError::timedOut());
        EXPECT_EQ(error->description(), "Privileged helper did not respond in time");
        EXPECT_EQ(client.availability(), Availability::unknown);

        // This late reply reaches a client that has already dropped the connection. It must change
        // nothing, and the spin gives it time to be delivered.
        connector->helper->requests.front().reply({true, std::nullopt});
        test::spinFor(5ms);

        connector->helper->answer = [](const test::FakeHelper::Request&) {
            return std::optional<HelperReply>(HelperReply{true, std::nullopt});
        };
        EXPECT_TRUE(test::run(setMode(client))->success);
        EXPECT_EQ(connector->connections, 2) << "the next request connects and probes anew";
        EXPECT_EQ(connector->helper->versionRequests, 2);
    }
}

TEST(HelperInstaller, AHelperThatTurnsOutAbsentOrRefusingFailsItsWaitingRequestsAtOnce)
{
    test::FakeClock clock;
    auto connector = std::make_shared<test::FakeHelperConnector>();
    connector->helper->answer = [](const test::FakeHelper::Request&) { return std::optional<HelperReply>(); };
    HelperInstaller client(connector, clock);
    ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);

    // Both requests get 60s, so only losing the helper, not the clock, can end them here.
    auto first = start(setMode(client, 60s));
    auto second = start(setMode(client, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return connector->helper->requests.size() == 2; }));
    connector->helper->becomeUnreachable();
    ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); })) << "no wait for the time-out";
    EXPECT_EQ(helperError(*first.error), HelperError::notInstalled());
    EXPECT_EQ(helperError(*second.error), HelperError::notInstalled());
    EXPECT_EQ(client.availability(), Availability::unknown) << "the connection is forgotten";

    // The probe of a helper that refuses at once ends at once, and the verdict stays.
    connector->helper->version.reset();
    // The connection was forgotten, so this probe sends a second getVersion; waiting for that
    // request ensures the probe is in flight before the helper goes.
    auto probe = start(client.getHelperIfAvailable());
    ASSERT_TRUE(test::waitUntil([&] { return connector->helper->versionRequests == 2; }));
    connector->helper->becomeUnreachable();
    ASSERT_TRUE(test::waitUntil([&] { return probe.done(); }));
    EXPECT_EQ(**probe.value, nullptr);
    // A failed request left the state at unknown, but a failed probe sets unavailable.
    EXPECT_EQ(client.availability(), Availability::unavailable);
}

TEST(HelperInstaller, TwoRequestsAtOnceShareTheConnectionAndGetTheirOwnReplies)
{
    auto connector = std::make_shared<test::FakeHelperConnector>();
    connector->helper->answer = [](const test::FakeHelper::Request&) { return std::optional<HelperReply>(); };
    HelperInstaller client(connector);
    ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);

    auto first = start(setMode(client));
    auto second = start(setMode(client));
    ASSERT_TRUE(test::waitUntil([&] { return connector->helper->requests.size() == 2; }));
    // Replies go out in reverse order, second first, so each caller must get the reply meant for
    // its own request, whatever the order.
    connector->helper->requests[1].reply({false, QStringLiteral("second")});
    connector->helper->requests[0].reply({true, std::nullopt});
    ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(**first.value, (HelperReply{true, std::nullopt}));
    EXPECT_EQ(**second.value, (HelperReply{false, QStringLiteral("second")}));
    // Both requests used the single connection made by the probe.
    EXPECT_EQ(connector->connections, 1);
}

TEST(HelperError, Texts)
{
    EXPECT_EQ(HelperError::operationFailed("chown failed").description(), "Helper operation failed: chown failed");
    EXPECT_EQ(HelperError::connectionFailed().description(), "Could not connect to the privileged helper");
    EXPECT_STREQ(HelperError::timedOut().what(), "Privileged helper did not respond in time");
    // Two operation failures with different texts compare unequal, so equality takes the text into
    // account.
    EXPECT_FALSE(HelperError::operationFailed("a") == HelperError::operationFailed("b"));
}

} // namespace
} // namespace zuvo
