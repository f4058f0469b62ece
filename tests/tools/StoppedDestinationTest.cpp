// Runs only inside the namespace that run-with-small-receive-buffers.sh makes, whose TCP receive
// buffers hold at most 64 KiB: the destination's program is stopped for a minute in the middle
// of a large file, so that its receive window stays shut while its system still acknowledges.
// The source waits for it, and the transfer completes in the same run, without a new connection.

#include "tools/PeerProcess.h"
#include "tools/TreeFixture.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using test::Peer;
using test::TreeFixture;

constexpr const char* kTransferID = "0F6A2C1D-3B4E-4A5F-8E9D-7C6B5A493827";

TEST(StoppedDestination, IsWaitedForWhileItsSystemAnswersAndTheTransferCompletes)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("ZUVO_SMALL_RECEIVE_BUFFERS")) << "run by run-with-small-receive-buffers.sh";
    test::TempDir root;
    const QString source = root.mkdir(QStringLiteral("source"));
    const QString destination = root.mkdir(QStringLiteral("destination"));
    const qint64 largeSize = 48 * TreeFixture::kMiB;
    root.write(QStringLiteral("source/large.bin"), TreeFixture::content(largeSize, 7), 0644);
    root.write(QStringLiteral("source/small.txt"), "after the large file\n", 0644);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.file(QStringLiteral("destination-data")));

    const QString exchange = root.mkdir(QStringLiteral("exchange"));
    const QString log = root.file(QStringLiteral("peers.log"));
    // About two megabytes a second: the large file is still arriving when the destination stops.
    Peer sender(log,
                {"--role", "source", "--folder", source, "--exchange", exchange, "--transfer-id", kTransferID,
                 "--max-mbps", "16"},
                environment);
    Peer receiver(log, {"--role", "destination", "--folder", destination, "--exchange", exchange}, environment);
    ASSERT_TRUE(receiver.readUntil(
        [](const QJsonObject& line) {
            return line["event"] == "progress" && line["file"] == "~/large.bin"
                && line["fileBytes"].toDouble() >= double(4 * TreeFixture::kMiB);
        },
        120s))
        << "the destination never got into the large file";

    // A minute: three times as long as bytes may stand unacknowledged before a peer is taken as
    // gone.
    receiver.stop();
    QThread::sleep(60);
    receiver.resume();

    EXPECT_EQ(receiver.finish(180s), 0);
    EXPECT_EQ(sender.finish(60s), 0);
    const auto sent = sender.result();
    const auto received = receiver.result();
    ASSERT_TRUE(sent && received);
    EXPECT_TRUE(sent->value("complete").toBool()) << sent->value("error").toString().toStdString();
    EXPECT_TRUE(received->value("complete").toBool()) << received->value("error").toString().toStdString();
    EXPECT_TRUE(sent->value("verificationMismatches").toArray().isEmpty());
    EXPECT_EQ(receiver.bytesShownFor(QStringLiteral("~/large.bin")), largeSize)
        << "the large file arrived whole in this one run";
    EXPECT_EQ(TreeFixture::compare(source, destination), QStringList());
}

} // namespace
} // namespace zuvo
