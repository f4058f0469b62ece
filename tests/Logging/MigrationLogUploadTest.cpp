#include "Logging/MigrationLogger.h"
#include "MigrationLogFixtures.h"
#include "Platform/Log.h"
#include "support/FakeClock.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;


class MigrationLogUploadTest : public ::testing::Test {
protected:
    MigrationLogUploadTest()
        : logger(dir.file(QStringLiteral("logs")), clock, 200ms)
    {
    }

    void start()
    {
        logger.startLog(QStringLiteral("—"), QStringLiteral("old-laptop"), QStringLiteral("Unknown"),
                        QStringLiteral("new-laptop"), QStringLiteral("Wi-Fi"), false, std::nullopt);
    }

    test::TempDir dir;
    test::FakeClock clock;
    MigrationLogger logger;
};

TEST_F(MigrationLogUploadTest, PostsTheRecordOnceAndCountsA204AsSuccess)
{
    test::HttpTestServer server(204);
    start();
    logger.completeLog(MigrationLog::Status::completed);
    const MigrationLog stored = *logger.currentLog();
    test::LogCapture log(test::kCategory);

    ASSERT_TRUE(test::run(logger.postLog(server.url())));

    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/logs");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.body, stored.encoded());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].type, QtInfoMsg);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("Migration log posted successfully to <private>"));
    // The outcome changes nothing that is kept.
    EXPECT_EQ(logger.currentLog(), stored);
    EXPECT_EQ(logger.allLogs(), QList{stored});
}

TEST_F(MigrationLogUploadTest, LogsTheStatusOfARefusal)
{
    test::HttpTestServer server(500);
    start();
    test::LogCapture log(test::kCategory);

    ASSERT_TRUE(test::run(logger.postLog(server.url())));

    EXPECT_EQ(server.requests().size(), 1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].type, QtCriticalMsg);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("Failed to post log, status: 500"));
}

TEST_F(MigrationLogUploadTest, GivesUpOnAnEndpointThatNeverAnswers)
{
    test::HttpTestServer server(std::nullopt);
    start();
    test::LogCapture log(test::kCategory);

    ASSERT_TRUE(test::run(logger.postLog(server.url()), 10s));

    EXPECT_EQ(server.requests().size(), 1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].type, QtCriticalMsg);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("Failed to post migration log: <private>"));
}

TEST_F(MigrationLogUploadTest, LogsAFailedConnection)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    start();
    test::LogCapture log(test::kCategory);

    ASSERT_TRUE(test::run(logger.postLog(QUrl(QStringLiteral("http://127.0.0.1:%1/logs").arg(port)))));

    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Failed to post migration log: <private>")});
}

TEST_F(MigrationLogUploadTest, SendsNothingWithoutARecord)
{
    test::HttpTestServer server(204);
    test::LogCapture log(test::kCategory);

    ASSERT_TRUE(test::run(logger.postLog(server.url())));
    test::spinFor(20ms);

    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(log.texts().isEmpty());
}

TEST_F(MigrationLogUploadTest, SendsTheRecordAsItWasWhenThePostStarted)
{
    test::HttpTestServer server(204);
    start();
    const QByteArray before = logger.currentLog()->encoded();

    auto upload = logger.postLog(server.url());
    logger.addCategoryResult({QStringLiteral("late"), QStringLiteral("Late"), 1, 1,
                              MigrationLog::CategoryResult::Status::success});
    ASSERT_TRUE(test::run(std::move(upload)));

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().body, before);
    EXPECT_EQ(logger.currentLog()->categoriesTransferred.size(), 1);
}

TEST(LogEndpoint, LeavesOutCredentialsAndQuery)
{
    EXPECT_EQ(Log::endpoint(QUrl(QStringLiteral("https://ann:s3cret@logs.example.org:8443/in/zuvo?token=abc#top"))),
              QStringLiteral("https://logs.example.org:8443/in/zuvo#top"));
    EXPECT_EQ(Log::endpoint(QUrl(QStringLiteral("http://127.0.0.1/logs"))), QStringLiteral("http://127.0.0.1/logs"));
}

} // namespace
} // namespace zuvo
