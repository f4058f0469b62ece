/*
 * Tests the D-Bus connector of the helper client against a private system bus. A missing service
 * or an unreachable bus reads as not installed, a silent helper runs into the client's time-outs,
 * and requests an older helper rejects as unknown either fail with a text or fall back to an older
 * request. HungHelper is a virtual object registered under the helper's service name. It answers
 * each message according to lists the test fills in, and it records what arrived so the test can
 * wait on those records and check them afterwards. The two tests that claim the service name run
 * only as root.
 */
#include "Helpers/DBusHelperConnector.h"
#include "Helpers/HelperInstaller.h"
#include "Helpers/HelperRequests.h"

#include "support/FakeClock.h"
#include "support/PrivateSystemBus.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Availability = HelperInstaller::Availability;

// A helper on the bus that answers its version when told to and never answers anything else,
// but what it does not know, as a helper older than those requests.
class HungHelper final : public QDBusVirtualObject {
public:
    // Connects under its own connection name, then registers the object and claims the service
    // name. Claiming the name needs root on this bus, so m_serving is true only when both steps
    // succeed.
    explicit HungHelper(const test::PrivateSystemBus& bus)
        : m_bus(bus.connect(QStringLiteral("zuvo-test-hung-helper")))
    {
        m_serving = m_bus.registerVirtualObject(QStringLiteral("/com/veltrano/zuvo/helper"), this)
            && m_bus.registerService(QStringLiteral("com.veltrano.zuvo.helper"));
    }
    // Unregisters the object and drops this object's hold on the connection by assigning an empty
    // one before it closes the named connection.
    ~HungHelper() override
    {
        m_bus.unregisterObject(QStringLiteral("/com/veltrano/zuvo/helper"));
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("zuvo-test-hung-helper"));
    }

    // When false, getVersion falls through to the lists below and, unless listed there, stays
    // unanswered like any other member.
    bool answersVersion = true;
    // Members answered with an UnknownMethod error, as a helper that predates them would answer.
    QStringList unknown;
    // Every member left without a reply, in arrival order; tests wait on this list before they
    // move the fake clock.
    QStringList unanswered;
    // Answered (true, ""), with the arguments each was last given.
    QStringList succeeding;
    // Keyed by member name; a later call replaces the arguments of an earlier one.
    std::map<QString, QVariantList> arguments;

    bool isServing() const { return m_serving; }

    // Checks run in this order: getVersion, then unknown, then succeeding. Anything else is noted
    // and never answered, so the caller waits until its own time-out. Every message is claimed as
    // handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("getVersion") && answersVersion)
            connection.send(message.createReply(QStringLiteral("1.0.0")));
        else if (unknown.contains(message.member()))
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
        else if (succeeding.contains(message.member())) {
            arguments[message.member()] = message.arguments();
            // The reply carries two arguments, true and an empty string: the (true, "") named
            // above.
            connection.send(message.createReply(QVariantList{true, QString()}));
        }
        else
            unanswered.append(message.member());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    QDBusConnection m_bus;
    bool m_serving = false;
};

// Passes no time-out of its own, so the client's request time-out applies; in the time-out test
// below that is 300ms.
QCoro::Task<HelperReply> setMode(HelperInstaller& client)
{
    HelperInstaller::Body<HelperReply> body = [](ZuvoHelperProtocol& helper, std::function<void(HelperReply)> reply) {
        helper.setFileMode(QStringLiteral("/home/bob/a"), 0644, std::move(reply));
    };
    co_return co_await client.call<HelperReply>(std::nullopt, std::move(body));
}

// Runs the task to its end and returns the HelperError it threw, or nullopt when it ended with a
// reply; any other exception passes through.
std::optional<HelperError> errorOf(QCoro::Task<HelperReply> task)
{
    try {
        test::run(std::move(task));
    } catch (const HelperError& error) {
        return error;
    }
    return std::nullopt;
}

// Covers two cases, a private bus where nobody owns the helper's name and a bus address where
// nothing listens. In both, the probe yields nullptr and a request fails with notInstalled.
TEST(DBusHelperConnector, AMissingServiceOrNoBusCountsAsNotInstalled)
{
    {
        test::PrivateSystemBus bus(false);
        ASSERT_TRUE(bus.isRunning());
        HelperInstaller client(std::make_shared<DBusHelperConnector>());
        EXPECT_EQ(*test::run(client.getHelperIfAvailable()), nullptr);
        EXPECT_EQ(client.availability(), Availability::unavailable);
        EXPECT_EQ(errorOf(setMode(client)), HelperError::notInstalled());
    }
    test::TempDir dir;
    // A socket path that does not exist makes every attempt to connect fail; the variable is unset
    // at the end for later tests.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).toUtf8());
    HelperInstaller client(std::make_shared<DBusHelperConnector>());
    EXPECT_EQ(*test::run(client.getHelperIfAvailable()), nullptr);
    EXPECT_EQ(errorOf(setMode(client)), HelperError::notInstalled());
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(DBusHelperConnector, AHelperThatDoesNotAnswerTimesOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may own the helper's name on the bus";
    test::PrivateSystemBus bus(false);
    HungHelper hung(bus);
    ASSERT_TRUE(hung.isServing());
    // The time-outs pass only when the helper has been asked, however slowly the bus carries
    // the question.
    test::FakeClock clock;
    // The fake clock comes first, then the probe time-out of 200ms and the request time-out of
    // 300ms, which match the two waits below.
    HelperInstaller client(std::make_shared<DBusHelperConnector>(), clock, 200ms, 300ms);
    // Moves the clock only once the member has been seen and left unanswered, so the time-out can
    // only start after the question has arrived.
    const auto unansweredAfter = [&](const char* member, std::chrono::milliseconds timeout) {
        EXPECT_TRUE(test::waitUntil([&] { return hung.unanswered.contains(QString::fromLatin1(member)); }));
        clock.advance(timeout);
    };

    // getVersion is still answered here, so the probe finds the helper.
    ASSERT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
    QCoro::Task<HelperReply> call = setMode(client);
    unansweredAfter("setFileMode", 300ms);
    EXPECT_EQ(errorOf(std::move(call)), HelperError::timedOut());
    EXPECT_EQ(client.availability(), Availability::unknown) << "the next request probes again";
    EXPECT_EQ(hung.unanswered, QStringList({"setFileMode"}));

    // getVersion now goes unanswered too, so the probe ends only at its 200ms time-out and leaves
    // the helper unavailable.
    hung.answersVersion = false;
    QCoro::Task<std::shared_ptr<ZuvoHelperProtocol>> probe = client.getHelperIfAvailable();
    unansweredAfter("getVersion", 200ms);
    EXPECT_EQ(*test::run(std::move(probe)), nullptr);
    EXPECT_EQ(client.availability(), Availability::unavailable);
}

// A request an older helper does not know fails with a text saying so, or takes the older form
// the helper knows; the helper stays, for the requests it knows.
TEST(DBusHelperConnector, ARequestAnOlderHelperDoesNotKnowFailsAndLeavesTheHelperAvailable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may own the helper's name on the bus";
    test::PrivateSystemBus bus(false);
    HungHelper older(bus);
    ASSERT_TRUE(older.isServing());
    // All five requests in their newer form are unknown, while the two older forms listed next are
    // answered.
    older.unknown = {"continueTemporaryFile", "readTemporaryFile", "setExactModificationTime", "removeEmptyFolder",
                     "makeFolder"};
    older.succeeding = {"setModificationTime", "createFolder"};
    HelperInstaller client(std::make_shared<DBusHelperConnector>());
    HelperRequests requests(client);
    const QString temporary = QStringLiteral("/home/bob/.a.zuvo-0123456789abcdef");

    // continueTemporaryFile has no older form, so the reply is a failure that names the request,
    // with a count of 0.
    const auto continued = *test::run(requests.continueTemporaryFile(temporary, 10, QStringLiteral("bob")));
    EXPECT_EQ(continued.first,
              (HelperReply{false, "The privileged helper does not know the request continueTemporaryFile"}));
    EXPECT_EQ(continued.second, 0u);
    const auto read = *test::run(requests.readTemporaryFile(temporary, 0, 10, QStringLiteral("bob")));
    EXPECT_EQ(read.first, (HelperReply{false, "The privileged helper does not know the request readTemporaryFile"}));
    EXPECT_TRUE(read.second.isEmpty());
    // A time goes in whole seconds to a helper that knows no finer ones.
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'600'000'000'250, Qt::UTC);
    // 1'600'000'000'250 ms goes out as 1'600'000'000 seconds; the 250 ms are dropped.
    EXPECT_EQ(test::run(requests.setModificationTime(temporary, modified, QStringLiteral("bob"))),
              (HelperReply{true, std::nullopt}));
    EXPECT_EQ(older.arguments["setModificationTime"],
              (QVariantList{temporary, QVariant::fromValue<qlonglong>(1'600'000'000), QStringLiteral("bob")}));
    // A folder is left as it is; one made tells neither that it was made nor what was there.
    const auto removal = *test::run(requests.removeEmptyFolder(QStringLiteral("/home/bob/a"), QStringLiteral("bob")));
    EXPECT_EQ(removal.first, (HelperReply{false, "The privileged helper does not know the request removeEmptyFolder"}));
    EXPECT_FALSE(removal.second);
    // Falls back to createFolder with path and owner; the older helper's success is paired with a
    // default-constructed HelperMadeFolder.
    const auto made = *test::run(requests.makeFolder(QStringLiteral("/home/bob/a"), QStringLiteral("bob")));
    EXPECT_EQ(made, std::pair(HelperReply{true, std::nullopt}, HelperMadeFolder()));
    EXPECT_EQ(older.arguments["createFolder"], (QVariantList{QStringLiteral("/home/bob/a"), QStringLiteral("bob")}));
    // Unknown-method errors do not cost the helper its availability, and the next probe returns it
    // without change.
    EXPECT_EQ(client.availability(), Availability::available);
    EXPECT_NE(*test::run(client.getHelperIfAvailable()), nullptr);
}

} // namespace
} // namespace zuvo
