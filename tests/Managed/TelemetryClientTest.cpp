#include "App/MigrationOutcome.h"
#include "ConfigurationProfile/ManagedDeploymentConfig.h"
#include "ConnectionManager/CertificateManager.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "Managed/TelemetryClient.h"
#include "Transfer/Model/TransferProgress.h"
#include "support/FakeClock.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTelemetryCategory = "com.zuvo.app.Telemetry";

// Sets the application's version for one test and puts the old one back.
class AppVersion {
public:
    explicit AppVersion(const QString& version)
        : m_previous(QCoreApplication::applicationVersion())
    {
        QCoreApplication::setApplicationVersion(version);
    }
    ~AppVersion() { QCoreApplication::setApplicationVersion(m_previous); }

private:
    QString m_previous;
};

class TelemetryClientTest : public ::testing::Test {
protected:
    TelemetryClient client(const QUrl& endpoint, std::chrono::milliseconds timeout = 2s,
                           std::optional<QString> hostname = QStringLiteral("ann-mbp.local"))
    {
        return {endpoint, std::move(hostname), clock, timeout};
    }

    test::FakeClock clock{QDateTime(QDate(2026, 1, 31), QTime(8, 15, 0, 640), Qt::UTC)};
    AppVersion version{QStringLiteral("2.3.1")};
};

QCoro::Task<> postAndMark(TelemetryClient& telemetry, TelemetryEvent event, bool& done)
{
    co_await telemetry.post(std::move(event), std::nullopt);
    done = true;
}

QByteArray eventOf(const test::HttpTestServer::Request& request)
{
    return json::parse(request.body)["event"].get<std::string>().c_str();
}

TEST_F(TelemetryClientTest, EveryEventOfTheCatalogueIsPostedAsItsExactEnvelope)
{
    ManagedDeploymentConfig config;
    config.deploymentRole = DeploymentRole::destination;
    config.migrationSource = ManagedMigrationSource::bonjour;
    config.requireManagedSource = true;
    ManagedDeploymentConfig sourceConfig;
    sourceConfig.deploymentRole = DeploymentRole::source;

    TransferProgress done(clock);
    done.setFilesCompleted(1200);
    done.recordProgress(5368709120);
    TransferProgress partly(clock);
    partly.setFilesCompleted(3);
    partly.recordProgress(2048);
    partly.addFileError(FileError::make(QStringLiteral("~/Desktop/todo.txt"), QStringLiteral("userFiles"),
                                        QStringLiteral("Read-only file system"), clock.now()));
    partly.addNotMoved(
        {QStringLiteral("~/secret.txt"), QStringLiteral("userFiles"), QStringLiteral("Permission denied")});
    partly.addNotMoved({QStringLiteral("~/gone.txt"), QStringLiteral("userFiles"),
                        QString::fromLatin1(AccountedEntry::kGone)});
    TransferProgress broken(clock);
    broken.setError(QStringLiteral("Connection lost: peer closed"));
    broken.addVerificationMismatch(QStringLiteral("~/a"));
    TransferProgress mismatched(clock);
    mismatched.setVerificationMismatches({QStringLiteral("~/a"), QStringLiteral("~/b")});

    PreFlightReport report;
    report.totalFiles = 48210;
    report.totalBytes = 91234567890;
    report.excludedFiles = 3100;
    report.excludedBytes = 2048;
    report.estimatedSeconds = 1830;
    report.conflicts = {ConflictSummary{}, ConflictSummary{}};
    report.ghostFiles = {GhostFileSummary{QStringLiteral("Dropbox"), 7, {}},
                         GhostFileSummary{QStringLiteral("iCloud"), 5, {}}};
    report.stagedPrefs = {StagedPrefSummary{}};
    report.connectionType = ConnectionType::thunderbolt;

    const std::optional<QString> ann = QStringLiteral("ann@example.org");
    struct Case {
        TelemetryEvent event;
        std::optional<QString> principal;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {TelemetryEvent::start(config), ann,
         R"({"appVersion":"2.3.1","details":{"requireManagedSource":"true","role":"destination",)"
         R"("source":"bonjour"},"device":"ann-mbp.local","event":"managed.start","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::start(sourceConfig), ann,
         R"({"appVersion":"2.3.1","details":{"requireManagedSource":"false","role":"source","source":"auto"},)"
         R"("device":"ann-mbp.local","event":"managed.start","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::missingKeys({QStringLiteral("zuvo.userPrincipal"),
                                      QStringLiteral("zuvo.managedPairingSecret")}),
         std::nullopt,
         R"({"appVersion":"2.3.1","details":{"keys":"zuvo.userPrincipal,zuvo.managedPairingSecret"},)"
         R"("device":"ann-mbp.local","event":"managed.missing_keys","timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::attestationFailed(QStringLiteral("profiles(1) unavailable: /usr/bin/profiles: \"gone\"")),
         ann,
         R"({"appVersion":"2.3.1","details":{"reason":"profiles(1) unavailable: \/usr\/bin\/profiles: \"gone\""},)"
         R"("device":"ann-mbp.local","event":"managed.attestation_failed","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::awaitingPeer(), QStringLiteral("  "),
         R"({"appVersion":"2.3.1","device":"ann-mbp.local","event":"managed.awaiting_peer","principal":"  ",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::discoveryTimeout(), ann,
         R"({"appVersion":"2.3.1","device":"ann-mbp.local","event":"managed.discovery_timeout",)"
         R"("principal":"ann@example.org","timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::pairingFailed(QStringLiteral("Could not establish a secure connection. Please try again.")),
         ann,
         R"({"appVersion":"2.3.1","details":{"err":"Could not establish a secure connection. Please try again."},)"
         R"("device":"ann-mbp.local","event":"managed.pairing_failed","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::pairingTimeout(), ann,
         R"({"appVersion":"2.3.1","device":"ann-mbp.local","event":"managed.pairing_timeout",)"
         R"("principal":"ann@example.org","timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::ready(QStringLiteral("Zoë's Mac\t1")), ann,
         "{\"appVersion\":\"2.3.1\",\"details\":{\"peer\":\"Zo\xc3\xab's Mac\\t1\"},"
         R"("device":"ann-mbp.local","event":"managed.ready","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::transferStart(), ann,
         R"({"appVersion":"2.3.1","device":"ann-mbp.local","event":"managed.transfer_start",)"
         R"("principal":"ann@example.org","timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::complete(done), ann,
         R"({"appVersion":"2.3.1","details":{"bytes":"5368709120","files":"1200"},)"
         R"("device":"ann-mbp.local","event":"managed.complete","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::partial(partly, MigrationOutcome::of(partly), QStringLiteral("3 files moved. Read-only."), 2),
         ann,
         R"({"appVersion":"2.3.1","details":{"bytes":"2048","error":"3 files moved. Read-only.","failed":"1",)"
         R"("files":"3","issues":"0","kept":"2","notMoved":"1"},"device":"ann-mbp.local","event":"managed.partial",)"
         R"("principal":"ann@example.org","timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::failed(broken), ann,
         R"({"appVersion":"2.3.1","details":{"error":"Connection lost: peer closed","mismatches":"1"},)"
         R"("device":"ann-mbp.local","event":"managed.failed","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::failed(mismatched), ann,
         "{\"appVersion\":\"2.3.1\",\"details\":{\"error\":\"2\xc2\xa0" "files did not pass verification.\","
         R"("mismatches":"2"},)"
         R"("device":"ann-mbp.local","event":"managed.failed","principal":"ann@example.org",)"
         R"("timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::sourceAdvertising(), ann,
         R"({"appVersion":"2.3.1","device":"ann-mbp.local","event":"managed.source_advertising",)"
         R"("principal":"ann@example.org","timestamp":"2026-01-31T08:15:00Z"})"},
        {TelemetryEvent::preflightScanned(report), ann,
         R"({"appVersion":"2.3.1","details":{"conflicts":"2","connection":"thunderbolt","estimatedSecs":"1830",)"
         R"("excludedBytes":"2048","excludedFiles":"3100","ghostFiles":"12","stagedPrefs":"1",)"
         R"("totalBytes":"91234567890","totalFiles":"48210"},"device":"ann-mbp.local",)"
         R"("event":"managed.preflight_scanned","principal":"ann@example.org","timestamp":"2026-01-31T08:15:00Z"})"},
    };

    test::HttpTestServer server(204);
    TelemetryClient telemetry = client(server.url(QStringLiteral("/events/zuvo")));
    test::LogCapture log(kTelemetryCategory);
    for (const Case& c : cases)
        ASSERT_TRUE(test::run(telemetry.post(c.event, c.principal)));

    ASSERT_EQ(server.requests().size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& request = server.requests()[qsizetype(i)];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/events/zuvo");
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        EXPECT_EQ(request.body, cases[i].body) << cases[i].event.name.toStdString();
    }
    EXPECT_TRUE(log.texts().isEmpty()) << "a 204 is accepted silently";
}

TEST_F(TelemetryClientTest, WhatTheMachineDoesNotKnowIsLeftOut)
{
    AppVersion none{QString()};
    test::HttpTestServer server(200, "{}");
    TelemetryClient telemetry = client(server.url(), 2s, std::nullopt);

    ASSERT_TRUE(test::run(telemetry.post(TelemetryEvent::transferStart(), std::nullopt)));

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].body,
              R"({"appVersion":"unknown","event":"managed.transfer_start","timestamp":"2026-01-31T08:15:00Z"})");
}

TEST_F(TelemetryClientTest, PostsGoOutOneAtATimeInTheOrderAsked)
{
    test::HttpTestServer server(204);
    server.holdReplies();
    // Long enough that no post times out however slowly the machine runs.
    TelemetryClient telemetry = client(server.url(), 60s);
    test::LogCapture log(kTelemetryCategory);

    bool firstDone = false;
    bool secondDone = false;
    auto first = postAndMark(telemetry, TelemetryEvent::start(ManagedDeploymentConfig{}), firstDone);
    clock.advance(5s);
    auto second = postAndMark(telemetry, TelemetryEvent::awaitingPeer(), secondDone);

    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
    test::spinFor(100ms);
    EXPECT_EQ(server.requests().size(), 1) << "the second post waits for the first";
    EXPECT_EQ(eventOf(server.requests()[0]), "managed.start");

    server.releaseHeldReplies();
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 2; }));
    EXPECT_TRUE(firstDone);
    EXPECT_FALSE(secondDone);
    EXPECT_EQ(eventOf(server.requests()[1]), "managed.awaiting_peer");
    // Each envelope carries the moment it was asked for, not the moment it went out.
    EXPECT_EQ(json::parse(server.requests()[1].body)["timestamp"], "2026-01-31T08:15:05Z");

    server.releaseHeldReplies();
    ASSERT_TRUE(test::waitUntil([&] { return secondDone; }));
    EXPECT_TRUE(log.texts().isEmpty());
}

TEST_F(TelemetryClientTest, PostsInFlightOrWaitingEndWhenTheClientGoes)
{
    test::HttpTestServer silent(std::nullopt);
    auto telemetry = std::make_unique<TelemetryClient>(silent.url(), QStringLiteral("ann-mbp.local"), clock, 10s);
    bool firstDone = false;
    bool secondDone = false;
    auto first = postAndMark(*telemetry, TelemetryEvent::transferStart(), firstDone);
    auto second = postAndMark(*telemetry, TelemetryEvent::awaitingPeer(), secondDone);
    ASSERT_TRUE(test::waitUntil([&] { return silent.requests().size() == 1; }));

    telemetry.reset();

    EXPECT_TRUE(test::waitUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(silent.requests().size(), 1);
}

TEST_F(TelemetryClientTest, FailuresAreLoggedAndEndTheCall)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/events").arg(closed.serverPort()));
    closed.close();

    struct Case {
        const char* name;
        std::function<std::unique_ptr<test::HttpTestServer>()> server;
        QStringList log;
    };
    const std::vector<Case> cases = {
        {"accepted", [] { return std::make_unique<test::HttpTestServer>(202, "queued"); }, {}},
        {"server error", [] { return std::make_unique<test::HttpTestServer>(500); },
         {QStringLiteral("Telemetry endpoint returned HTTP 500 for managed.ready")}},
        {"not found", [] { return std::make_unique<test::HttpTestServer>(404); },
         {QStringLiteral("Telemetry endpoint returned HTTP 404 for managed.ready")}},
        {"never answers", [] { return std::make_unique<test::HttpTestServer>(std::nullopt); },
         {QStringLiteral("Telemetry POST for managed.ready failed: The request timed out.")}},
        {"nobody listens", [] { return nullptr; },
         {QStringLiteral("Telemetry POST for managed.ready failed: Connection refused")}},
    };
    for (const Case& c : cases) {
        const auto server = c.server();
        TelemetryClient telemetry = client(server ? server->url() : refused, 300ms);
        test::LogCapture log(kTelemetryCategory);
        ASSERT_TRUE(test::run(telemetry.post(TelemetryEvent::ready(QStringLiteral("old-laptop")), std::nullopt), 5s))
            << c.name;
        EXPECT_EQ(log.texts(), c.log) << c.name;
        for (const auto& message : log.messages())
            EXPECT_EQ(message.type, QtCriticalMsg) << c.name;
        if (server) {
            EXPECT_EQ(server->requests().size(), 1) << c.name;
        }
    }
}

TEST_F(TelemetryClientTest, AnEnvelopeThatCannotBeEncodedIsNotSent)
{
    test::HttpTestServer server(204);
    TelemetryClient telemetry = client(server.url());
    clock.setNow(QDateTime());
    test::LogCapture log(kTelemetryCategory);

    ASSERT_TRUE(test::run(telemetry.post(TelemetryEvent::complete(TransferProgress(clock)), std::nullopt)));
    test::spinFor(20ms);

    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Failed to encode telemetry envelope for managed.complete")});
}

TEST_F(TelemetryClientTest, EndpointsAreLoggedWithoutCredentials)
{
    // Plain http leaves this machine in the clear unless it stays on it.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("http://ann:hunter2@telemetry.example.org:8080/in?token=abc"),
         QStringLiteral("Telemetry endpoint http://telemetry.example.org:8080/in is not encrypted; "
                        "events are sent in the clear")},
        {QStringLiteral("http://10.0.0.5/in"),
         QStringLiteral("Telemetry endpoint http://10.0.0.5/in is not encrypted; events are sent in the clear")},
        {QStringLiteral("https://ann:hunter2@telemetry.example.org/in?token=abc"), QString()},
        {QStringLiteral("http://127.0.0.1:9/in"), QString()},
        {QStringLiteral("http://127.8.0.1/in"), QString()},
        {QStringLiteral("http://LOCALHOST/in"), QString()},
        {QStringLiteral("http://[::1]:9/in"), QString()},
    };
    for (const auto& [endpoint, warning] : cases) {
        test::LogCapture log(kTelemetryCategory);
        const TelemetryClient telemetry = client(QUrl(endpoint));
        EXPECT_EQ(log.texts(), warning.isEmpty() ? QStringList() : QStringList{warning}) << endpoint.toStdString();
        for (const auto& message : log.messages())
            EXPECT_EQ(message.type, QtWarningMsg);
    }

    // A failure names the endpoint's address at most, never what the URL carries besides.
    test::HttpTestServer server(403);
    QUrl endpoint = server.url(QStringLiteral("/in"));
    endpoint.setUserInfo(QStringLiteral("ann:hunter2"));
    endpoint.setQuery(QStringLiteral("token=abc"));
    test::LogCapture log(kTelemetryCategory);
    ASSERT_TRUE(test::run(client(endpoint).post(TelemetryEvent::pairingTimeout(), std::nullopt)));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(log.texts(),
              QStringList{QStringLiteral("Telemetry endpoint returned HTTP 403 for managed.pairing_timeout")});
    for (const QString& text : log.texts()) {
        EXPECT_FALSE(text.contains(QLatin1String("hunter2")));
        EXPECT_FALSE(text.contains(QLatin1String("token")));
    }
}

TEST_F(TelemetryClientTest, AnUntrustedCertificateStopsThePost)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_TRUE(key);
    const QByteArray certificate = CertificateManager::buildSelfSignedCertificateDER(key, clock.now());
    unsigned char* keyDer = nullptr;
    const int keyLength = i2d_PrivateKey(key, &keyDer);
    ASSERT_GT(keyLength, 0);
    const QSslKey sslKey(QByteArray(reinterpret_cast<const char*>(keyDer), keyLength), QSsl::Ec, QSsl::Der);
    OPENSSL_free(keyDer);
    EVP_PKEY_free(key);
    ASSERT_FALSE(sslKey.isNull());

    test::HttpTestServer server(204, QSslCertificate(certificate, QSsl::Der), sslKey);
    TelemetryClient telemetry = client(server.url());
    test::LogCapture log(kTelemetryCategory);

    ASSERT_TRUE(test::run(telemetry.post(TelemetryEvent::start(ManagedDeploymentConfig{}), std::nullopt)));

    EXPECT_TRUE(server.requests().isEmpty());
    ASSERT_EQ(log.texts().size(), 1);
    EXPECT_TRUE(
        log.texts()[0].startsWith(QLatin1String("Telemetry POST for managed.start failed: SSL handshake failed")))
        << log.texts()[0].toStdString();
}

} // namespace
} // namespace zuvo
