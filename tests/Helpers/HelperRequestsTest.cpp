#include "Helpers/HelperRequests.h"

#include "support/FakeClock.h"
#include "support/FakeHelper.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

struct Request {
    const char* operation;
    std::function<QCoro::Task<HelperReply>(HelperRequests&)> ask;
    std::chrono::milliseconds timeout;
};

const std::vector<Request> kRequests{
    {"writeFileData",
     [](HelperRequests& helper) { return helper.writeFileData("data", "/home/bob/.a.zuvo-partial", "bob"); }, 60s},
    {"setFileMode", [](HelperRequests& helper) { return helper.setFileMode("/home/bob/a", 0640); }, 5s},
    {"fixSSHPermissions", [](HelperRequests& helper) { return helper.fixSSHPermissions("/home/bob", "bob"); }, 10s},
};

TEST(HelperRequests, AnAbsentOrSilentHelperGivesAFailedReplyAfterTheRequestsOwnTimeOut)
{
    HelperInstaller absent;
    HelperRequests withoutHelper(absent);
    for (const Request& request : kRequests) {
        EXPECT_EQ(test::run(request.ask(withoutHelper)),
                  (HelperReply{false, QStringLiteral("Privileged helper is not installed")}))
            << request.operation;
    }

    for (const Request& request : kRequests) {
        test::FakeClock clock;
        auto connector = std::make_shared<test::FakeHelperConnector>();
        connector->helper->answer = [](const test::FakeHelper::Request&) { return std::optional<HelperReply>(); };
        HelperInstaller client(connector, clock);
        ASSERT_TRUE(*test::run(client.getHelperIfAvailable()));
        clock.setAutoAdvance(true);
        HelperRequests helper(client);
        EXPECT_EQ(test::run(request.ask(helper)),
                  (HelperReply{false, QStringLiteral("Privileged helper did not respond in time")}))
            << request.operation;
        ASSERT_FALSE(clock.sleeps().empty());
        EXPECT_EQ(clock.sleeps().back(), request.timeout) << request.operation;
        EXPECT_EQ(connector->helper->operations(), QStringList{request.operation});
    }
}

TEST(HelperRequests, PassTheirArgumentsAndTheHelpersReply)
{
    auto connector = std::make_shared<test::FakeHelperConnector>();
    connector->helper->answer = [](const test::FakeHelper::Request& request) {
        return std::optional<HelperReply>(HelperReply{request.operation != "setFileMode", QStringLiteral("refused")});
    };
    HelperInstaller client(connector);
    HelperRequests helper(client);
    for (const Request& request : kRequests)
        EXPECT_EQ(test::run(request.ask(helper))->success, QString(request.operation) != "setFileMode");

    const auto& requests = connector->helper->requests;
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].data, "data");
    EXPECT_EQ(requests[0].path, "/home/bob/.a.zuvo-partial");
    EXPECT_EQ(requests[0].username, "bob");
    EXPECT_EQ(requests[1].mode, 0640);
    EXPECT_EQ(requests[2].path, "/home/bob");
    EXPECT_EQ(requests[2].username, "bob");
}

TEST(HelperRequests, AModificationTimeKeepsItsFractionOfASecond)
{
    auto connector = std::make_shared<test::FakeHelperConnector>();
    HelperInstaller client(connector);
    HelperRequests helper(client);
    const struct {
        qint64 milliseconds;
        qint64 seconds;
        quint32 nanoseconds;
    } cases[] = {
        {1'600'000'000'123, 1'600'000'000, 123'000'000},
        {1'600'000'000'000, 1'600'000'000, 0},
        // Before 1970 the fraction still counts forward from the whole second before.
        {-1'500, -2, 500'000'000},
    };
    for (const auto& c : cases) {
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(c.milliseconds, Qt::UTC);
        EXPECT_TRUE(test::run(helper.setModificationTime("/home/bob/a", modified, "bob"))->success);
        const test::FakeHelper::Request& request = connector->helper->requests.back();
        EXPECT_EQ(request.operation, "setModificationTime");
        EXPECT_EQ(qint64(request.offset), c.seconds) << c.milliseconds;
        EXPECT_EQ(request.nanoseconds, c.nanoseconds) << c.milliseconds;
    }
}

} // namespace
} // namespace zuvo
