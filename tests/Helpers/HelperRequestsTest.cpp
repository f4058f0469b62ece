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

} // namespace
} // namespace zuvo
