// Two processes move a generated tree over loopback TLS; the destination is killed in the
// middle of the large file and started again.

#include "tools/CuttableLink.h"
#include "tools/PeerProcess.h"
#include "tools/TreeFixture.h"

#include "Platform/Json.h"
#include "Transfer/Model/ResumeState.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using test::TreeFixture;

constexpr const char* kTransferID = "7D3B1E58-2C4A-4F6E-9A0B-1E2D3C4B5A69";
const QString kLargeFile = QStringLiteral("~/m/big.bin");

using test::Peer;

class EndToEndTransfer : public ::testing::Test {
protected:
    EndToEndTransfer()
    {
        QDir().mkpath(sourceTree());
        QDir().mkpath(destinationHome());
        environment.insert("XDG_DATA_HOME", root.file("destination-data"));
        // What a peer killed by a test leaves of its temporary folder stays with the test.
        environment.insert("TMPDIR", root.mkdir("tmp"));
        environment.insert("QT_LOGGING_RULES", "com.zuvo.app.*.info=false");
    }

    QString sourceTree() const { return root.file("source"); }
    QString destinationHome() const { return root.file("destination"); }
    QString checkpointPath() const
    {
        return root.file("destination-data") + "/zuvo/transfers/" + kTransferID + ".json";
    }

    // The two sides of one run, each with an exchange folder of their own.
    std::pair<std::unique_ptr<Peer>, std::unique_ptr<Peer>> startRun(int run, const QStringList& sourceOptions = {},
                                                                     const QStringList& destinationOptions = {},
                                                                     const QString& transferID = kTransferID)
    {
        const QString exchange = root.mkdir(QStringLiteral("exchange-%1").arg(run));
        const QString log = root.file(QStringLiteral("peers-%1.log").arg(run));
        auto source = std::make_unique<Peer>(log,
                                             QStringList{"--role", "source", "--folder", sourceTree(), "--exchange",
                                                         exchange, "--transfer-id", transferID}
                                                 + sourceOptions,
                                             environment);
        auto destination = std::make_unique<Peer>(log,
                                                  QStringList{"--role", "destination", "--folder", destinationHome(),
                                                              "--exchange", exchange, "--conflict-policy", "overwrite"}
                                                      + destinationOptions,
                                                  environment);
        return {std::move(source), std::move(destination)};
    }

    // Runs both sides to their end; their results.
    std::pair<QJsonObject, QJsonObject> runToEnd(int run)
    {
        auto [source, destination] = startRun(run);
        EXPECT_EQ(destination->finish(120s), 0);
        EXPECT_EQ(source->finish(60s), 0);
        const auto sourceResult = source->result();
        const auto destinationResult = destination->result();
        EXPECT_TRUE(sourceResult && destinationResult);
        return {sourceResult.value_or(QJsonObject()), destinationResult.value_or(QJsonObject())};
    }

    // The destination's checkpoint on disk records `file` as the one in progress. Its saves wait
    // for the disk, which a loaded machine can make late.
    bool checkpointRecordsInProgress(const QString& file) const
    {
        QFile saved(checkpointPath());
        if (!saved.open(QIODevice::ReadOnly))
            return false;
        const auto state = json::tryDecode<ResumeState>(saved.readAll());
        return state && state->inProgressFile && state->inProgressFile->relativePath == file;
    }

    // Kills the destination once it shows `part` bytes or more of `file` and its checkpoint on
    // disk records that file in progress; the checkpoint it left.
    std::optional<ResumeState> killDestinationIn(const QString& file, qint64 part, int run,
                                                 const QStringList& sourceOptions)
    {
        auto [source, destination] = startRun(run, sourceOptions);
        const bool reached = destination->readUntil(
            [&](const QJsonObject& line) {
                return line["event"] == "progress" && line["file"] == file && line["fileBytes"].toDouble() >= double(part)
                    && checkpointRecordsInProgress(file);
            },
            120s);
        EXPECT_TRUE(reached) << "the destination never got into " << file.toStdString();
        destination->kill();
        destination->finish(5s);
        source->finish(60s);
        QFile checkpoint(checkpointPath());
        if (!checkpoint.open(QIODevice::ReadOnly))
            return std::nullopt;
        return json::tryDecode<ResumeState>(checkpoint.readAll());
    }

    test::TempDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// What a side shows and logs of a run that the other side must show alike: the account's
// figures, and the log's result, figures and category results.
QJsonObject toldAlike(const QJsonObject& result)
{
    const QJsonObject account = result["account"].toObject();
    const QJsonObject log = result["log"].toObject();
    QJsonObject told;
    for (const char* figure : {"bytesTransferred", "filesCompleted", "filesSkipped", "filesFailed", "totalFiles"})
        told.insert(QLatin1String("account.") + QLatin1String(figure), account[QLatin1String(figure)]);
    for (const char* field : {"overallStatus", "totalBytesTransferred", "filesCompleted", "filesSkipped",
                              "filesFailed", "sourceHostname", "destinationHostname"})
        told.insert(QLatin1String("log.") + QLatin1String(field), log[QLatin1String(field)]);
    QJsonArray categories;
    for (const QJsonValue& category : log["categoriesTransferred"].toArray())
        categories.append(category["categoryID"].toString() + ": " + category["status"].toString());
    told.insert("log.categories", categories);
    return told;
}

QString shown(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// The run's length a log gives, in seconds.
// Stamped to the whole second on each side, two runs that end together can be told apart by
// up to two seconds: each side's duration may be rounded either way.
constexpr qint64 kStampedSecondsApart = 2;

qint64 loggedSeconds(const QJsonObject& result)
{
    const QJsonObject log = result["log"].toObject();
    return QDateTime::fromString(log["timestampStart"].toString(), Qt::ISODate)
        .secsTo(QDateTime::fromString(log["timestampEnd"].toString(), Qt::ISODate));
}

// The file errors of a result, as "file: error".
QStringList fileErrorsOf(const QJsonObject& result)
{
    QStringList out;
    for (const QJsonValue& error : result.value("fileErrors").toArray())
        out.append(error["file"].toString() + ": " + error["error"].toString());
    return out;
}

bool containsLine(const QStringList& lines, const QString& start, const QString& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.startsWith(start) && line.contains(part); });
}

TEST_F(EndToEndTransfer, MovesATreeAndResumesAfterTheDestinationIsKilledInTheLargeFile)
{
    const TreeFixture::Layout layout;
    const QStringList generated = TreeFixture::generate(sourceTree(), layout);
    ASSERT_GT(generated.size(), 3'000);

    // What the destination holds before: files the transfer replaces, and files of its own.
    const QByteArray oldLarge = TreeFixture::content(5 * TreeFixture::kMiB, 99);
    root.write("destination/m/big.bin", oldLarge, 0644);
    root.write("destination/sizes/exactly", "older and shorter", 0600);
    root.write("destination/i/level 1/x/file 8.dat", TreeFixture::content(3 * TreeFixture::kMiB, 98), 0644);
    root.write("destination/own/notes.txt", "only here", 0644);
    root.write("destination/own/id_ed25519", "secret", 0600);
    const auto before = TreeFixture::snapshot(destinationHome());

    // First run: killed while the large file arrives. The cap keeps it arriving for a few
    // seconds, so that a checkpoint records it in progress however fast the machine is.
    qint64 shownAtKill = 0;
    {
        auto [source, destination] = startRun(1, {"--max-mbps", "400"});
        const bool reached = destination->readUntil(
            [&](const QJsonObject& line) {
                return line["event"] == "progress" && line["file"] == kLargeFile
                    && line["fileBytes"].toDouble() >= double(layout.largeFileSize / 2)
                    && checkpointRecordsInProgress(kLargeFile);
            },
            120s);
        ASSERT_TRUE(reached) << "the destination never got into the large file with a checkpoint";
        destination->kill();
        destination->finish(5s);
        shownAtKill = destination->bytesShownFor(kLargeFile);
        EXPECT_NE(source->finish(60s), 0) << "the source notices the lost connection";
        const auto sourceResult = source->result();
        ASSERT_TRUE(sourceResult);
        EXPECT_FALSE(sourceResult->value("complete").toBool());
    }

    // Nothing that was there before is lost or cut short: each such file holds its old content
    // or, once put in place, the new one.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile file(destinationHome() + '/' + it.key());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << it.key().toStdString();
        const QByteArray now = file.readAll();
        QFile sent(sourceTree() + '/' + it.key());
        const QByteArray newer = sent.open(QIODevice::ReadOnly) ? sent.readAll() : QByteArray();
        EXPECT_TRUE(now == it->content || now == newer) << it.key().toStdString();
    }
    EXPECT_EQ(TreeFixture::snapshot(destinationHome()).value("m/big.bin").content, oldLarge)
        << "the large file is still the old one while its new content is incomplete";

    QFile checkpointFile(checkpointPath());
    ASSERT_TRUE(checkpointFile.open(QIODevice::ReadOnly)) << "the destination kept a checkpoint";
    const ResumeState checkpoint = json::decode<ResumeState>(checkpointFile.readAll());
    checkpointFile.close();
    ASSERT_TRUE(checkpoint.inProgressFile);
    EXPECT_EQ(checkpoint.inProgressFile->relativePath, kLargeFile);
    const qint64 resumeChunk = qint64(checkpoint.inProgressFile->lastAcknowledgedChunk) + 1;
    const qint64 chunksShown = shownAtKill / TreeFixture::kMiB;
    // A save falls due every 64 MiB and is written off the main thread while chunks keep
    // arriving, so a loaded machine may kill the destination a few chunks past the 64.
    EXPECT_LE(chunksShown - resumeChunk, 64 + 8) << "about 64 chunks of the large file at most are sent again";
    EXPECT_GE(chunksShown, resumeChunk) << "the checkpoint never runs ahead of the disk";

    // Second run: the transfer resumes from the checkpoint and completes.
    {
        auto [source, destination] = startRun(2);
        EXPECT_EQ(destination->finish(180s), 0);
        EXPECT_EQ(source->finish(60s), 0);
        const auto sourceResult = source->result();
        const auto destinationResult = destination->result();
        ASSERT_TRUE(sourceResult);
        ASSERT_TRUE(destinationResult);
        EXPECT_TRUE(sourceResult->value("complete").toBool()) << sourceResult->value("error").toString().toStdString();
        EXPECT_TRUE(sourceResult->value("verificationMismatches").toArray().isEmpty());
        EXPECT_EQ(sourceResult->value("verificationFilesChecked").toInt(), generated.size())
            << "the files of both runs are verified";
        EXPECT_TRUE(sourceResult->value("fileErrors").toArray().isEmpty());
        EXPECT_TRUE(destinationResult->value("complete").toBool());
        EXPECT_EQ(destination->bytesShownFor(kLargeFile), layout.largeFileSize - resumeChunk * TreeFixture::kMiB)
            << "the large file continues after the checkpoint's chunk";
    }

    EXPECT_EQ(TreeFixture::compare(sourceTree(), destinationHome()), QStringList());
    EXPECT_EQ(root.read("destination/own/notes.txt"), "only here");
    EXPECT_EQ(root.read("destination/own/id_ed25519"), "secret");
    QStringList expected = generated;
    expected << "own/id_ed25519"
             << "own/notes.txt";
    const QStringList present = TreeFixture::files(destinationHome());
    QStringList unexpected;
    for (const QString& file : present) {
        if (!expected.contains(file))
            unexpected.append(file);
    }
    EXPECT_EQ(unexpected, QStringList()) << "no temporary file is left";
    EXPECT_EQ(present.size(), expected.size());
    EXPECT_FALSE(QFile::exists(checkpointPath()));
}

TEST_F(EndToEndTransfer, EveryFileArrivesOrIsReportedOnBothSidesAndNothingOfTheDestinationIsLost)
{
    // Files whose names look like temporary files, and a conflict of types both ways.
    root.write("source/a", "a", 0644);
    root.write("source/.a.zuvo-partial", "a file of that name", 0644);
    root.write("source/.b.zuvo-0123456789abcdef", "another", 0644);
    root.write("source/was-a-file/inside.txt", "the source has a folder here", 0644);
    root.write("source/was-a-folder", "the source has a file here", 0644);
    root.write("source/after/last.txt", "the transfer goes on", 0644);
    // What the source cannot name: two names that are not UTF-8 and differ only there, a path
    // too long.
    for (const char* name : {"/caf\xe9.txt", "/caf\xe8.txt"})
        ASSERT_EQ(::close(::open(QFile::encodeName(sourceTree()).append(name).constData(), O_WRONLY | O_CREAT, 0644)), 0);
    root.writeTooDeep("source");

    root.write("destination/was-a-file", "the destination's own file", 0644);
    root.write("destination/was-a-folder/kept.txt", "the destination's own folder", 0644);
    root.write("destination/.c.zuvo-partial", "the destination's own", 0644);
    root.write("destination/.c.zuvo-00000000000000ff", "the destination's own too", 0644);

    const auto [sourceResult, destinationResult] = runToEnd(1);

    for (const QJsonObject& result : {sourceResult, destinationResult}) {
        const QString side = result["role"].toString();
        EXPECT_TRUE(result["complete"].toBool()) << side.toStdString() << ": " << result["error"].toString().toStdString();
        const QStringList errors = fileErrorsOf(result);
        // Every file that failed is one of the files both sides count.
        const bool destination = side == "destination";
        EXPECT_EQ(errors.size(), 5) << side.toStdString() << ": " << errors.join("\n").toStdString();
        // The destination cannot make the source's folder where it has a file, and says so as
        // an issue of the category: a folder is no file.
        QStringList issues;
        for (const QJsonValue& issue : result.value("categoryIssues").toArray())
            issues.append(issue["file"].toString() + ": " + issue["reason"].toString());
        EXPECT_EQ(containsLine(issues, "~/was-a-file: ", "Not a directory"), destination) << side.toStdString();
        EXPECT_TRUE(containsLine(errors, "~/was-a-file/inside.txt: ", "Not a directory")) << side.toStdString();
        EXPECT_TRUE(containsLine(errors, "~/was-a-folder: ", "Is a directory")) << side.toStdString();
        // Each by its own name.
        EXPECT_TRUE(containsLine(errors, "~/caf\\xE9.txt: ", "The name is not valid UTF-8")) << side.toStdString();
        EXPECT_TRUE(containsLine(errors, "~/caf\\xE8.txt: ", "The name is not valid UTF-8")) << side.toStdString();
        EXPECT_TRUE(containsLine(errors, "~/ddd", "The path is longer than the system allows")) << side.toStdString();
        // The log names each of them too, as the screen does.
        QStringList logged;
        for (const QJsonValue& issue : result["log"].toObject()["fileIssues"].toArray())
            logged.append(issue["path"].toString() + ": " + issue["reason"].toString());
        EXPECT_EQ(logged.size(), errors.size()) << side.toStdString() << ": " << logged.join("\n").toStdString();
        EXPECT_TRUE(containsLine(logged, "~/caf\\xE9.txt: ", "The name is not valid UTF-8")) << side.toStdString();
        EXPECT_TRUE(containsLine(logged, "~/caf\\xE8.txt: ", "The name is not valid UTF-8")) << side.toStdString();
    }
    EXPECT_TRUE(sourceResult["verificationMismatches"].toArray().isEmpty());

    EXPECT_EQ(root.read("destination/a"), "a");
    EXPECT_EQ(root.read("destination/.a.zuvo-partial"), "a file of that name");
    EXPECT_EQ(root.read("destination/.b.zuvo-0123456789abcdef"), "another");
    EXPECT_EQ(root.read("destination/after/last.txt"), "the transfer goes on");
    EXPECT_EQ(root.read("destination/was-a-file"), "the destination's own file");
    EXPECT_EQ(root.read("destination/was-a-folder/kept.txt"), "the destination's own folder");
    EXPECT_EQ(root.read("destination/.c.zuvo-partial"), "the destination's own");
    EXPECT_EQ(root.read("destination/.c.zuvo-00000000000000ff"), "the destination's own too");
    EXPECT_EQ(TreeFixture::files(destinationHome()),
              QStringList({".a.zuvo-partial", ".b.zuvo-0123456789abcdef", ".c.zuvo-00000000000000ff", ".c.zuvo-partial",
                           "a", "after/last.txt", "was-a-file", "was-a-folder/kept.txt"}))
        << "no temporary file stays";
}

// Entries that do not move, met in one run: a link and a pipe the listing leaves out, a file
// deleted and a folder renamed after the listing, a file damaged on arrival and a file the
// destination keeps under "Skip existing files". Both sides name each the same way, home-relative
// and with its reason, in the account their screens show and in their logs.
TEST_F(EndToEndTransfer, BothSidesAccountForEveryEntryAlikeInTheirAccountsAndLogs)
{
    root.write("source/a.txt", "moves", 0644);
    root.write("source/gone.txt", "deleted after the listing", 0644);
    root.write("source/folder/x.txt", "renamed with its folder", 0644);
    root.write("source/folder/y.txt", "and this one", 0644);
    root.write("source/damaged.txt", "changed on arrival", 0644);
    root.write("source/kept.txt", "the source's", 0644);
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), root.file("source/link")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.file("source/pipe")).constData(), 0644), 0);
    root.write("destination/kept.txt", "the destination's", 0644);

    const QString exchange = root.mkdir(QStringLiteral("exchange-1"));
    const QString log = root.file(QStringLiteral("peers-1.log"));
    test::Peer source(log,
                      {"--role", "source", "--folder", sourceTree(), "--exchange", exchange, "--transfer-id",
                       kTransferID, "--conflict-policy", "skip", "--after-listing", "rm gone.txt && mv folder renamed"},
                      environment);
    test::Peer destination(log,
                           {"--role", "destination", "--folder", destinationHome(), "--exchange", exchange,
                            "--no-progress", "--damage", "~/damaged.txt"},
                           environment);
    EXPECT_EQ(destination.finish(120s), 0);
    EXPECT_EQ(source.finish(60s), 0);
    const QJsonObject sourceResult = source.result().value_or(QJsonObject());
    const QJsonObject destinationResult = destination.result().value_or(QJsonObject());
    ASSERT_TRUE(sourceResult["complete"].toBool()) << sourceResult["error"].toString().toStdString();
    ASSERT_TRUE(destinationResult["complete"].toBool()) << destinationResult["error"].toString().toStdString();

    const QJsonObject account = sourceResult["account"].toObject();
    EXPECT_EQ(destinationResult["account"].toObject(), account) << "one account, settled, on both screens";
    const QJsonObject entries = account["entries"].toObject();
    QMap<QString, QString> notMoved;
    for (const QJsonValue& entry : entries["notMoved"].toArray())
        notMoved.insert(entry["path"].toString(), entry["reason"].toString());
    const QString gone = QStringLiteral("No longer on the source");
    EXPECT_EQ(notMoved.value("~/gone.txt"), gone);
    EXPECT_EQ(notMoved.value("~/folder"), gone);
    EXPECT_EQ(notMoved.value("~/folder/x.txt"), gone);
    EXPECT_EQ(notMoved.value("~/folder/y.txt"), gone);
    EXPECT_TRUE(notMoved.contains("~/link") && !notMoved.value("~/link").isEmpty());
    EXPECT_TRUE(notMoved.contains("~/pipe") && !notMoved.value("~/pipe").isEmpty());
    EXPECT_EQ(notMoved.size(), 6);
    EXPECT_EQ(account["notMoved"].toInt(), notMoved.size());
    EXPECT_EQ(account["filesFailed"].toInt(), entries["fileIssues"].toArray().size());
    EXPECT_EQ(account["filesFailed"].toInt(), 0) << "nothing of it failed";
    EXPECT_EQ(entries["conflicts"].toArray(),
              QJsonArray({QJsonObject{{"relativePath", "~/kept.txt"}, {"categoryID", "userFiles"},
                                      {"resolution", "skipped"}}}));
    EXPECT_EQ(account["filesSkipped"].toInt(), 1);
    EXPECT_EQ(account["filesCompleted"].toInt(), 2);
    EXPECT_EQ(account["totalFiles"].toInt(), 3) << "the files listed, less those not moved";
    EXPECT_EQ(entries["verificationMismatches"].toArray(), QJsonArray({"~/damaged.txt"}));
    EXPECT_EQ(destinationResult["verificationMismatches"].toArray(), QJsonArray({"~/damaged.txt"}))
        << "the destination lists what the source found";

    const QJsonObject sourceLog = sourceResult["log"].toObject();
    const QJsonObject destinationLog = destinationResult["log"].toObject();
    for (const char* key : {"categoriesTransferred", "conflictsResolved", "notMoved", "filesFailed", "filesSkipped",
                            "filesCompleted", "totalBytesTransferred", "verificationMismatches"})
        EXPECT_EQ(sourceLog[key], destinationLog[key]) << key;
    EXPECT_EQ(sourceLog["notMoved"].toArray().size(), notMoved.size());
    const QJsonArray categories = sourceLog["categoriesTransferred"].toArray();
    ASSERT_EQ(categories.size(), 1);
    EXPECT_EQ(categories[0]["filesCount"].toInt(), 2);
    EXPECT_EQ(categories[0]["status"].toString(), "success") << "what did not move on purpose is no failure";

    EXPECT_FALSE(QFileInfo::exists(root.file("destination/folder"))) << "no folder the source no longer has";
    EXPECT_EQ(root.read("destination/kept.txt"), "the destination's");
    EXPECT_EQ(TreeFixture::files(destinationHome()), QStringList({"a.txt", "damaged.txt", "kept.txt"}));
}

// A source whose account at the end of the transfer names the destination as another computer,
// counts a million files and the most bytes there are, and lists files outside the transfer as
// failed, kept, shared and different: the destination shows and logs its own name, what landed
// as it counted it, and none of the source's lists of what the transfer does not hold.
TEST_F(EndToEndTransfer, AHostileSourcesEndLeavesTheDestinationsOwnNameAndCountsInItsLog)
{
    root.write("source/a.txt", "7 bytes", 0644);
    root.write("source/b.txt", "7 bytes", 0644);
    auto [source, destination] = startRun(1, {"--hostile-complete"}, {"--no-progress"});
    EXPECT_EQ(destination->finish(120s), 0);
    source->finish(60s);
    const QJsonObject received = destination->result().value_or(QJsonObject());
    ASSERT_TRUE(received["complete"].toBool()) << received["error"].toString().toStdString();

    const QJsonObject log = received["log"].toObject();
    EXPECT_EQ(log["destinationHostname"], "destination-peer");
    EXPECT_EQ(log["sourceHostname"], "source-peer");
    EXPECT_EQ(log["overallStatus"], "completed");
    EXPECT_EQ(log["filesCompleted"], 2);
    EXPECT_EQ(log["totalBytesTransferred"], 14);
    EXPECT_EQ(log["filesSkipped"], 0);
    EXPECT_EQ(log["filesFailed"], 0);
    EXPECT_EQ(log["verificationMismatches"], QJsonArray());
    const QJsonArray categories = log["categoriesTransferred"].toArray();
    ASSERT_EQ(categories.size(), 1);
    EXPECT_EQ(categories[0]["filesCount"], 2);
    EXPECT_EQ(categories[0]["sizeBytes"], 14);
    const QJsonObject account = received["account"].toObject();
    EXPECT_EQ(account["filesCompleted"], 2);
    EXPECT_EQ(account["bytesTransferred"], 14);
    EXPECT_EQ(account["totalFiles"], 2);
    EXPECT_EQ(received["outcome"], "Your data has been transferred successfully.");
    const QByteArray said = QJsonDocument(received).toJson();
    EXPECT_FALSE(said.contains("/etc/")) << "nothing outside the transfer";
    EXPECT_FALSE(said.contains("ZZEVIL"));
    EXPECT_EQ(TreeFixture::files(destinationHome()), QStringList({"a.txt", "b.txt"}));
}

// A file swapped for a link after the listing, to a file of the same size outside the home:
// the source does not follow it, so the target's bytes never leave, and both sides say the
// file did not move.
TEST_F(EndToEndTransfer, AFileSwappedForALinkAfterTheListingIsNotMovedAndItsTargetNotSent)
{
    root.write("source/a.txt", "moves", 0644);
    root.write("source/swapped.txt", "the listed file", 0644);
    root.write("outside/secret.txt", "a secret, 15 b.", 0600);
    ASSERT_EQ(root.read("outside/secret.txt").size(), root.read("source/swapped.txt").size());

    const QString exchange = root.mkdir(QStringLiteral("exchange-1"));
    const QString log = root.file(QStringLiteral("peers-1.log"));
    test::Peer source(log,
                      {"--role", "source", "--folder", sourceTree(), "--exchange", exchange, "--transfer-id",
                       kTransferID, "--after-listing", "rm swapped.txt && ln -s ../outside/secret.txt swapped.txt"},
                      environment);
    test::Peer destination(
        log, {"--role", "destination", "--folder", destinationHome(), "--exchange", exchange, "--no-progress"},
        environment);
    EXPECT_EQ(destination.finish(120s), 0);
    EXPECT_EQ(source.finish(60s), 0);
    const QJsonObject sourceResult = source.result().value_or(QJsonObject());
    const QJsonObject destinationResult = destination.result().value_or(QJsonObject());
    ASSERT_TRUE(sourceResult["complete"].toBool()) << sourceResult["error"].toString().toStdString();
    ASSERT_TRUE(destinationResult["complete"].toBool()) << destinationResult["error"].toString().toStdString();

    for (const QJsonObject& result : {sourceResult, destinationResult}) {
        const QJsonObject account = result["account"].toObject();
        EXPECT_EQ(account["entries"]["notMoved"].toArray(),
                  QJsonArray({QJsonObject{{"path", "~/swapped.txt"}, {"categoryID", "userFiles"},
                                          {"reason", "No longer a regular file"}}}));
        EXPECT_EQ(account["filesCompleted"].toInt(), 1);
        EXPECT_EQ(account["filesFailed"].toInt(), 0);
    }
    EXPECT_EQ(TreeFixture::files(destinationHome()), QStringList({"a.txt"}));
    EXPECT_FALSE(root.read("peers-1.log").contains("a secret"));
}

TEST_F(EndToEndTransfer, AResumeAfterTheSourceChangedGivesTheNewFilesOrSaysWhy)
{
    constexpr qint64 kLarge = 32 * TreeFixture::kMiB;
    root.write("source/m/shrinks.bin", TreeFixture::content(kLarge, 1), 0644);
    root.write("source/a/done-first.txt", "finished in the first run", 0644);

    // First run: killed in the large file, after the small one arrived. The source is held to
    // 10 MB/s, so the destination saves its checkpoint several times within the file.
    const auto checkpoint = killDestinationIn("~/m/shrinks.bin", kLarge / 3, 1, {"--max-mbps", "80"});
    ASSERT_TRUE(checkpoint && checkpoint->inProgressFile) << "the first run recorded the file in progress";
    EXPECT_EQ(checkpoint->completedFiles, QStringList({"~/a/done-first.txt"}));

    // Between the runs the source's files change: the large one shrinks, the finished one is
    // edited in place, keeping its size.
    const QByteArray shrunk = TreeFixture::content(kLarge / 3 + 17, 2);
    root.write("source/m/shrinks.bin", shrunk, 0644);
    root.write("source/a/done-first.txt", "FINISHED IN THE FIRST RUN", 0644);

    // "Skip existing files" keeps the person's files; the copy the first run placed is the
    // transfer's own, and gives way to the new one.
    auto [source, destination] = startRun(2, {"--conflict-policy", "skip"});
    EXPECT_EQ(destination->finish(120s), 0);
    EXPECT_EQ(source->finish(60s), 0);
    const QJsonObject sourceResult = source->result().value_or(QJsonObject());
    EXPECT_TRUE(sourceResult["complete"].toBool()) << sourceResult["error"].toString().toStdString();
    EXPECT_EQ(root.read("destination/m/shrinks.bin"), shrunk) << "started again, and cut to its new size";
    // The file finished before is sent again, as it is now.
    EXPECT_EQ(root.read("destination/a/done-first.txt"), "FINISHED IN THE FIRST RUN");
    EXPECT_GT(destination->bytesShownFor(QStringLiteral("~/a/done-first.txt")), 0);
    EXPECT_TRUE(sourceResult["verificationMismatches"].toArray().isEmpty());
    EXPECT_EQ(sourceResult["verificationFilesChecked"].toInt(), 2);
    EXPECT_EQ(sourceResult["account"]["conflictsResolved"].toInt(), 0) << "its own copy is no conflict";
    EXPECT_EQ(sourceResult["filesCompleted"].toInt(), 2);
    EXPECT_EQ(TreeFixture::files(destinationHome()), QStringList({"a/done-first.txt", "m/shrinks.bin"}));
    EXPECT_FALSE(QFile::exists(checkpointPath()));
}

// A resumed run ends before its first new chunk, the source's program having stalled a while
// first: both sides log what the checkpoint holds as arrived (the files completed before and the
// part of the large file), alike, and how long the run really lasted.
TEST_F(EndToEndTransfer, AResumeEndedBeforeItsFirstNewChunkLogsTheCheckpointsBytesAndItsLengthOnBothSides)
{
    const QByteArray first = "first\n";
    const QByteArray second = "second\n";
    root.write("source/a/first.txt", first, 0644);
    root.write("source/a/second.txt", second, 0644);
    root.write("source/m/big.bin", TreeFixture::content(24 * TreeFixture::kMiB, 3), 0644);
    const auto checkpoint = killDestinationIn(kLargeFile, 4 * TreeFixture::kMiB, 1, {"--max-mbps", "80"});
    ASSERT_TRUE(checkpoint && checkpoint->inProgressFile) << "the first run recorded the large file in progress";
    ASSERT_EQ(checkpoint->completedFiles, QStringList({"~/a/first.txt", "~/a/second.txt"}));
    const qint64 held = first.size() + second.size()
        + qint64(checkpoint->inProgressFile->lastAcknowledgedChunk + 1) * TreeFixture::kMiB;

    auto [source, destination] = startRun(2, {"--end-at-bytes", "1", "--busy-ms", "2500"});
    EXPECT_EQ(destination->finish(60s), 1);
    EXPECT_EQ(source->finish(60s), 1);
    const auto sent = source->result();
    const auto received = destination->result();
    ASSERT_TRUE(sent && received);
    EXPECT_EQ(destination->bytesShownFor(kLargeFile), 0) << "no new chunk arrived";
    for (const QJsonObject& result : {*sent, *received}) {
        SCOPED_TRACE(result["role"].toString().toStdString());
        EXPECT_TRUE(result["resumable"].toBool());
        EXPECT_EQ(result["log"]["totalBytesTransferred"].toInteger(), held);
        EXPECT_EQ(result["log"]["filesCompleted"].toInt(), 2);
        EXPECT_GE(loggedSeconds(result), 2) << "the run lasted the stall, not the exchange of the manifest";
    }
    EXPECT_EQ(toldAlike(*sent), toldAlike(*received)) << shown(toldAlike(*sent)).toStdString() << "\n"
                                                      << shown(toldAlike(*received)).toStdString();
    EXPECT_LE(std::abs(loggedSeconds(*sent) - loggedSeconds(*received)), kStampedSecondsApart);
    EXPECT_TRUE(QFile::exists(checkpointPath())) << "the transfer goes on later";
}

TEST_F(EndToEndTransfer, AFileEditedAtItsStartBetweenTwoRunsIsNotPlacedHalfOld)
{
    constexpr qint64 kLarge = 32 * TreeFixture::kMiB;
    const QString large = root.write("source/m/edited.bin", TreeFixture::content(kLarge, 3), 0644);
    root.write("destination/m/edited.bin", "the destination's older copy", 0644);
    const auto checkpoint = killDestinationIn("~/m/edited.bin", kLarge / 3, 1, {"--max-mbps", "80"});
    ASSERT_TRUE(checkpoint && checkpoint->inProgressFile);

    // The start of the file changes; its size and modification time stay as they were.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(large).constData(), &before), 0);
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("EDITED");
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(large).constData(), times, 0), 0);

    const auto [sourceResult, destinationResult] = runToEnd(2);
    for (const QJsonObject& result : {sourceResult, destinationResult}) {
        EXPECT_EQ(fileErrorsOf(result), QStringList({"~/m/edited.bin: The received file differs from the source's file"}))
            << result["role"].toString().toStdString();
    }
    EXPECT_EQ(root.read("destination/m/edited.bin"), "the destination's older copy") << "never a mix of the two";
    EXPECT_EQ(TreeFixture::files(destinationHome()), QStringList({"m/edited.bin"}));
}

// The destination is killed again and again while one large file arrives: every run continues
// the file from the chunk after the last its checkpoint recorded, so the file travels about once.
TEST_F(EndToEndTransfer, AFileInterruptedAgainAndAgainContinuesFromItsCheckpointEachTime)
{
    constexpr qint64 kLarge = 96 * TreeFixture::kMiB;
    constexpr qint64 kPerRun = 20 * TreeFixture::kMiB;
    const QString large = QStringLiteral("~/m/large.bin");
    root.write("source/m/large.bin", TreeFixture::content(kLarge, 5), 0644);
    root.write("source/a/first.txt", "first", 0644);

    qint64 sent = 0;
    qint64 resumeChunk = 0;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        auto [source, destination] = startRun(run, {"--max-mbps", "80"});
        const bool reached = destination->readUntil(
            [&](const QJsonObject& line) {
                if (line["event"] != "progress" || line["file"] != large || line["fileBytes"].toDouble() < double(kPerRun))
                    return false;
                QFile saved(checkpointPath());
                const auto state = saved.open(QIODevice::ReadOnly) ? json::tryDecode<ResumeState>(saved.readAll())
                                                                   : std::nullopt;
                return state && state->inProgressFile && state->inProgressFile->relativePath == large
                    && qint64(state->inProgressFile->lastAcknowledgedChunk) + 1 > resumeChunk + 8;
            },
            120s);
        ASSERT_TRUE(reached) << "the destination never got far enough into the file";
        destination->kill();
        destination->finish(5s);
        source->finish(60s);
        const qint64 shown = destination->bytesShownFor(large);
        sent += shown;
        QFile saved(checkpointPath());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const auto checkpoint = json::tryDecode<ResumeState>(saved.readAll());
        ASSERT_TRUE(checkpoint && checkpoint->inProgressFile);
        const qint64 next = qint64(checkpoint->inProgressFile->lastAcknowledgedChunk) + 1;
        // Saves fall due every second (about 10 MiB here) and are written while chunks arrive.
        EXPECT_GE(next, resumeChunk + shown / TreeFixture::kMiB - 24) << "the run continued the file";
        resumeChunk = next;
    }

    auto [source, destination] = startRun(4);
    EXPECT_EQ(destination->finish(120s), 0);
    EXPECT_EQ(source->finish(60s), 0);
    const auto sourceResult = source->result();
    ASSERT_TRUE(sourceResult);
    EXPECT_TRUE(sourceResult->value("complete").toBool()) << sourceResult->value("error").toString().toStdString();
    EXPECT_TRUE(sourceResult->value("verificationMismatches").toArray().isEmpty());
    EXPECT_EQ(destination->bytesShownFor(large), kLarge - resumeChunk * TreeFixture::kMiB)
        << "the last run continues after the checkpoint's chunk";
    sent += destination->bytesShownFor(large);
    EXPECT_LE(sent, kLarge + 3 * 24 * TreeFixture::kMiB) << "the file was sent about once, not again from its start";
    EXPECT_EQ(TreeFixture::compare(sourceTree(), destinationHome()), QStringList());
    // Neither side had a reason to send the file from its start again.
    for (int run = 1; run <= 4; ++run) {
        const QByteArray log = root.read(QStringLiteral("peers-%1.log").arg(run));
        EXPECT_FALSE(log.contains("starts again") || log.contains("from its start")) << run << ": " << log.toStdString();
    }
}

// A second run over the tree the first one made, with "Skip existing files": the destination
// keeps every file, and the source sends the first chunk of about one file in a batch of them,
// never the rest of a large one.
TEST_F(EndToEndTransfer, ASecondRunWithSkipExistingFilesSendsAlmostNothing)
{
    root.write("source/big.bin", TreeFixture::content(8 * TreeFixture::kMiB, 7), 0644);
    for (int i = 0; i < 300; ++i)
        root.write(QStringLiteral("source/f/%1.txt").arg(i, 3, 10, QLatin1Char('0')), TreeFixture::content(4096, quint64(i)), 0644);
    const auto [first, firstDestination] = runToEnd(1);
    ASSERT_TRUE(first["complete"].toBool()) << first["error"].toString().toStdString();
    const double all = first["bytesTransferred"].toDouble();

    auto [source, destination] = startRun(2, {"--conflict-policy", "skip"});
    EXPECT_EQ(destination->finish(120s), 0);
    EXPECT_EQ(source->finish(60s), 0);
    const auto second = source->result();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->value("complete").toBool()) << second->value("error").toString().toStdString();
    EXPECT_EQ(second->value("filesCompleted").toInt(), 0);
    EXPECT_LE(second->value("bytesTransferred").toDouble(), double(TreeFixture::kMiB + 2 * 4096))
        << "of " << all << " bytes the first time";
    EXPECT_EQ(destination->bytesShownFor(QStringLiteral("~/big.bin")), 0) << "nothing of the kept file is written";
    EXPECT_EQ(TreeFixture::compare(sourceTree(), destinationHome()), QStringList());
}

// A folder's permission bits and modification time in seconds, as "mode time".
QString folderState(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QStringLiteral("missing");
    return QString::number(status.st_mode & 07777, 8) + ' ' + QString::number(status.st_mtim.tv_sec);
}

TEST_F(EndToEndTransfer, FoldersArriveWithTheirModesAndTimesAndEmptyOnesToo)
{
    root.write("source/Documents/Private/diary.txt", "dear diary", 0600);
    root.write("source/Documents/Shared/notes.txt", "notes", 0644);
    root.write("source/Documents/Locked/kept.txt", "kept", 0444);
    root.mkdir("source/Documents/Empty");
    root.mkdir("source/Music/Empty inside/Deeper");
    const struct {
        const char* folder;
        mode_t mode;
        time_t modified;
    } folders[] = {
        {"Documents/Private", 0700, 1'500'000'000}, {"Documents/Shared", 0755, 1'500'000'100},
        {"Documents/Locked", 0555, 1'500'000'200},  {"Documents/Empty", 0711, 1'500'000'300},
        {"Music/Empty inside/Deeper", 0750, 1'500'000'400}, {"Music/Empty inside", 0700, 1'500'000'500},
        {"Documents", 0750, 1'500'000'600},
    };
    // Deepest first: a folder's time changes with what is made inside it.
    for (const auto& folder : folders) {
        const QByteArray path = QFile::encodeName(root.file("source/" + QString::fromLatin1(folder.folder)));
        const timespec times[2] = {{folder.modified, 0}, {folder.modified, 0}};
        ASSERT_EQ(::chmod(path.constData(), folder.mode), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }

    const auto [sourceResult, destinationResult] = runToEnd(1);
    EXPECT_TRUE(destinationResult["complete"].toBool()) << destinationResult["error"].toString().toStdString();
    EXPECT_TRUE(fileErrorsOf(destinationResult).isEmpty()) << fileErrorsOf(destinationResult).join("\n").toStdString();
    for (const auto& folder : folders) {
        const QString name = QString::fromLatin1(folder.folder);
        EXPECT_EQ(folderState(root.file("destination/" + name)), folderState(root.file("source/" + name)))
            << folder.folder;
    }
    EXPECT_EQ(root.read("destination/Documents/Locked/kept.txt"), "kept");
    EXPECT_EQ(TreeFixture::compare(sourceTree(), destinationHome()), QStringList());
    ::chmod(QFile::encodeName(root.file("source/Documents/Locked")).constData(), 0755);
    ::chmod(QFile::encodeName(root.file("destination/Documents/Locked")).constData(), 0755);
}

// The account's private ~/.config, empty, and its private ~/Documents, whose one file is kept by
// the policy, stay private after a move from a source whose folders are open to everyone, with
// their own times, though a file lands in ~/.config; the folders the move makes take the
// source's modes and times.
TEST_F(EndToEndTransfer, FoldersTheAccountHadKeepTheirOwnModesAndTimes)
{
    root.write("source/.config/app.conf", "settings", 0644);
    root.write("source/Documents/a.txt", "the source's", 0644);
    root.write("source/Projects/site/index.html", "<html>", 0644);
    const struct {
        const char* folder;
        mode_t mode;
        time_t modified;
    } sourceFolders[] = {
        {"Projects/site", 0750, 1'500'000'300}, {"Projects", 0700, 1'500'000'200},
        {".config", 0755, 1'500'000'100},       {"Documents", 0755, 1'500'000'000},
    };
    for (const auto& folder : sourceFolders) {
        const QByteArray path = QFile::encodeName(root.file("source/" + QString::fromLatin1(folder.folder)));
        const timespec times[2] = {{folder.modified, 0}, {folder.modified, 0}};
        ASSERT_EQ(::chmod(path.constData(), folder.mode), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    root.mkdir("destination/.config", 0700);
    root.write("destination/Documents/a.txt", "the account's", 0600);
    for (const char* folder : {".config", "Documents"}) {
        const QByteArray path = QFile::encodeName(root.file("destination/" + QString::fromLatin1(folder)));
        const timespec times[2] = {{1'400'000'000, 0}, {1'400'000'000, 0}};
        ASSERT_EQ(::chmod(path.constData(), 0700), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }

    auto [source, destination] = startRun(1, {"--conflict-policy", "skip"});
    ASSERT_EQ(destination->finish(120s), 0);
    ASSERT_EQ(source->finish(60s), 0);
    const auto result = destination->result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(fileErrorsOf(*result).isEmpty()) << fileErrorsOf(*result).join("\n").toStdString();
    EXPECT_EQ(root.read("destination/.config/app.conf"), "settings");
    EXPECT_EQ(root.read("destination/Documents/a.txt"), "the account's");
    for (const char* folder : {".config", "Documents"})
        EXPECT_EQ(folderState(root.file("destination/" + QString::fromLatin1(folder))), "700 1400000000") << folder;
    for (const char* folder : {"Projects", "Projects/site"}) {
        const QString name = QString::fromLatin1(folder);
        EXPECT_EQ(folderState(root.file("destination/" + name)), folderState(root.file("source/" + name))) << folder;
    }
}

// The destination is killed right after it made a temporary file, before any checkpoint could
// name it, and again later in the transfer: the run that finishes the transfer leaves no
// temporary file of it, and nothing of the transfer's own state.
TEST_F(EndToEndTransfer, KillsRightAfterATemporaryFileWasMadeLeaveNoneOnceTheTransferEnds)
{
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("k/file %1.bin").arg(i, 2, 10, QLatin1Char('0'));
        root.write("source/" + name, TreeFixture::content(3 * TreeFixture::kMiB / 2, quint64(i)), 0644);
        names.append(name);
    }
    const auto killWhenInto = [&](int run, const QString& file) {
        auto [source, destination] = startRun(run, {"--max-mbps", "200"});
        const bool reached = destination->readUntil(
            [&](const QJsonObject& line) { return line["event"] == "progress" && line["file"] == file; }, 120s);
        EXPECT_TRUE(reached) << "the destination never got into " << file.toStdString();
        destination->kill();
        destination->finish(5s);
        source->finish(60s);
    };
    killWhenInto(1, QStringLiteral("~/k/file 00.bin"));
    killWhenInto(2, QStringLiteral("~/k/file 20.bin"));

    const auto [sourceResult, destinationResult] = runToEnd(3);
    EXPECT_TRUE(sourceResult["complete"].toBool()) << sourceResult["error"].toString().toStdString();
    EXPECT_TRUE(sourceResult["verificationMismatches"].toArray().isEmpty());
    EXPECT_EQ(TreeFixture::compare(sourceTree(), destinationHome()), QStringList());
    EXPECT_EQ(TreeFixture::files(destinationHome()), names) << "no temporary file is left";
    EXPECT_TRUE(QDir(root.file("destination-data") + "/zuvo/transfers").entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "neither the checkpoint nor the journal of temporary files";
}

// A few small files around a large one, which a cap keeps arriving for a few seconds.
void writeCutTree(test::TempDir& root)
{
    root.write("source/a/first.txt", "first\n", 0644);
    root.write("source/a/second.txt", "second\n", 0644);
    root.write("source/m/big.bin", TreeFixture::content(24 * TreeFixture::kMiB, 3), 0644);
    root.write("source/z/last.txt", "last\n", 0644);
}

// Either side's user cancels in the middle of the large file: the other hears of it at once,
// and both end cancelled with the same figures, the same category results, the same conflicts
// and both machines named. The destination removes what it received, whichever side cancelled,
// and leaves no checkpoint to go on from; neither side counts what it removed as moved.
TEST_F(EndToEndTransfer, ACancelOnEitherSideEndsBothCancelledAlike)
{
    writeCutTree(root);
    const QString atBytes = QString::number(4 * TreeFixture::kMiB);
    int run = 0;
    for (const bool onDestination : {true, false}) {
        SCOPED_TRACE(onDestination ? "cancelled on the destination" : "cancelled on the source");
        const QStringList cancel{"--cancel-at-bytes", atBytes};
        auto [source, destination] =
            startRun(++run, QStringList{"--max-mbps", "80"} + (onDestination ? QStringList() : cancel),
                     onDestination ? cancel : QStringList());
        Peer& canceller = onDestination ? *destination : *source;
        Peer& other = onDestination ? *source : *destination;
        ASSERT_TRUE(canceller.readUntil([](const QJsonObject& line) { return line["event"] == "cancelling"; }, 120s));
        // Within the time a side that cancelled waits for the other's answer, both have ended.
        EXPECT_EQ(canceller.finish(8s), 1);
        EXPECT_EQ(other.finish(8s), 1);
        const auto sent = source->result();
        const auto received = destination->result();
        ASSERT_TRUE(sent && received);
        for (const QJsonObject& result : {*sent, *received}) {
            EXPECT_TRUE(result["cancelled"].toBool()) << shown(result).toStdString();
            EXPECT_FALSE(result.contains("error")) << result["error"].toString().toStdString();
            EXPECT_EQ(result["outcome"].toString(),
                      QStringLiteral("The migration was cancelled. You can start over at any time."));
        }
        EXPECT_EQ(toldAlike(*sent), toldAlike(*received)) << shown(toldAlike(*sent)).toStdString() << "\n"
                                                          << shown(toldAlike(*received)).toStdString();
        const QJsonObject told = toldAlike(*received);
        EXPECT_EQ(told["log.overallStatus"], "cancelled");
        EXPECT_EQ(told["log.categories"].toArray(), QJsonArray({"userFiles: skipped"}))
            << "cut short, and what arrived of it removed again";
        EXPECT_EQ(told["log.sourceHostname"], "source-peer");
        EXPECT_EQ(told["log.destinationHostname"], "destination-peer");
        for (const char* moved : {"account.filesCompleted", "account.bytesTransferred", "log.filesCompleted",
                                  "log.totalBytesTransferred"}) {
            EXPECT_EQ(told[QLatin1String(moved)].toInt(), 0) << moved;
        }
        EXPECT_FALSE(root.read("destination/z/last.txt") == "last\n") << "nothing after the cancel arrived";
        for (const char* list : {"categoriesTransferred", "conflictsResolved"}) {
            EXPECT_EQ((*sent)["log"][list], (*received)["log"][list]) << list << ": what each side logged alike";
        }

        EXPECT_EQ(TreeFixture::files(destinationHome()), QStringList()) << "what it received is removed";
        EXPECT_FALSE(QFile::exists(checkpointPath())) << "nothing is offered to go on from";
    }
}

// The link between the two computers is cut in the middle of the large file, both programs
// running on; their results.
std::pair<QJsonObject, QJsonObject> cutInTheLargeFile(test::TempDir& root, const QProcessEnvironment& environment,
                                                      const QString& sourceTree, const QString& destinationHome)
{
    writeCutTree(root);
    const QString exchange = root.mkdir(QStringLiteral("exchange-cut"));
    const QString log = root.file(QStringLiteral("peers-cut.log"));
    Peer source(log,
                {"--role", "source", "--folder", sourceTree, "--exchange", exchange, "--transfer-id", kTransferID,
                 "--max-mbps", "80"},
                environment);
    // The destination reaches the source through the link, not as the source's port file says.
    test::CuttableLink link([&root] { return quint16(root.read("exchange-cut/source.port").toUInt()); });
    EXPECT_NE(link.port(), 0);
    Peer destination(log,
                     {"--role", "destination", "--folder", destinationHome, "--exchange", exchange, "--port",
                      QString::number(link.port())},
                     environment);
    EXPECT_TRUE(destination.readUntil(
        [](const QJsonObject& line) {
            return line["event"] == "progress" && line["file"] == kLargeFile
                && line["fileBytes"].toDouble() >= double(4 * TreeFixture::kMiB);
        },
        120s));
    link.cutAfterNextAnswer();
    EXPECT_EQ(destination.finish(30s), 1);
    EXPECT_EQ(source.finish(30s), 1);
    EXPECT_TRUE(link.isCut());
    return {source.result().value_or(QJsonObject()), destination.result().value_or(QJsonObject())};
}

// A cut link ends both with the lost connection, the same files and bytes arrived, a run of the
// same length on both logs, and both machines named.
TEST_F(EndToEndTransfer, ACutLinkEndsBothWithTheLostConnectionAlike)
{
    const auto [sent, received] = cutInTheLargeFile(root, environment, sourceTree(), destinationHome());
    for (const QJsonObject& result : {sent, received}) {
        EXPECT_TRUE(result["resumable"].toBool()) << shown(result).toStdString();
        EXPECT_FALSE(result["cancelled"].toBool());
        EXPECT_EQ(result["outcome"].toString(),
                  QStringLiteral("The connection to the other computer was lost after 2 of 4\u00A0files arrived. "
                                 "Start a migration between the same two computers again to continue from there."));
    }
    const QJsonObject sentTold = toldAlike(sent);
    const QJsonObject receivedTold = toldAlike(received);
    EXPECT_EQ(sentTold, receivedTold) << shown(sentTold).toStdString() << "\n" << shown(receivedTold).toStdString();
    EXPECT_EQ(receivedTold["log.overallStatus"], "failed");
    EXPECT_EQ(sentTold["log.destinationHostname"], "destination-peer") << "the source names the destination";
    EXPECT_EQ(receivedTold["log.sourceHostname"], "source-peer");
    // Each side's clock measures from the manifest to the last exchange: whole seconds apart at
    // most, as each rounds its own.
    EXPECT_LE(std::abs(loggedSeconds(sent) - loggedSeconds(received)), kStampedSecondsApart);
    EXPECT_TRUE(QFile::exists(checkpointPath()));
}

// After the cut, a new migration between the same two computers (a new transfer of the source's)
// goes on from where the cut one stopped: the files that arrived are not sent again, the large
// file continues after its last recorded chunk, and once it completes nothing of the cut transfer
// is left: no checkpoint, no journal, no hidden partial file.
TEST_F(EndToEndTransfer, ANewMigrationBetweenTheSameComputersGoesOnFromACutOne)
{
    cutInTheLargeFile(root, environment, sourceTree(), destinationHome());
    QFile saved(checkpointPath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const ResumeState checkpoint = json::decode<ResumeState>(saved.readAll());
    ASSERT_TRUE(checkpoint.inProgressFile);
    ASSERT_EQ(checkpoint.inProgressFile->relativePath, kLargeFile);
    const qint64 resumeChunk = qint64(checkpoint.inProgressFile->lastAcknowledgedChunk) + 1;

    auto [source, destination] = startRun(2, {}, {}, QStringLiteral("0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9"));
    EXPECT_EQ(destination->finish(120s), 0);
    EXPECT_EQ(source->finish(60s), 0);
    const auto sent = source->result();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->value("complete").toBool()) << sent->value("error").toString().toStdString();
    EXPECT_TRUE(sent->value("verificationMismatches").toArray().isEmpty());
    EXPECT_EQ(destination->bytesShownFor(QStringLiteral("~/a/first.txt")), 0) << "what arrived is not sent again";
    EXPECT_EQ(destination->bytesShownFor(kLargeFile), 24 * TreeFixture::kMiB - resumeChunk * TreeFixture::kMiB)
        << "the large file continues after the checkpoint's chunk";
    EXPECT_EQ(TreeFixture::compare(sourceTree(), destinationHome()), QStringList());
    EXPECT_EQ(TreeFixture::files(destinationHome()), TreeFixture::files(sourceTree())) << "no partial file is left";
    EXPECT_TRUE(QDir(root.file("destination-data") + "/zuvo/transfers").entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "neither the checkpoint nor the journal of the cut transfer";
}

// The source's program is asked to end in the middle of the large file: the chunk on its way is
// answered and counted first, so both logs give the same files and bytes, and both runs end
// when they did.
TEST_F(EndToEndTransfer, ASourceAskedToEndMidTransferLogsWhatArrivedAsTheDestinationDoes)
{
    writeCutTree(root);
    auto [source, destination] = startRun(1, {"--max-mbps", "80"});
    ASSERT_TRUE(destination->readUntil(
        [&](const QJsonObject& line) {
            return line["event"] == "progress" && line["file"] == kLargeFile
                && line["fileBytes"].toDouble() >= double(4 * TreeFixture::kMiB);
        },
        120s));
    source->askToEnd();
    EXPECT_EQ(source->finish(30s), 1) << "it ends by itself, not by the signal";
    EXPECT_EQ(destination->finish(30s), 1);
    const auto sent = source->result();
    const auto received = destination->result();
    ASSERT_TRUE(sent && received);
    EXPECT_EQ(sent->value("error").toString(),
              QStringLiteral("zuvo was closed on this computer before the transfer finished"));
    EXPECT_EQ(toldAlike(*sent), toldAlike(*received)) << shown(toldAlike(*sent)).toStdString() << "\n"
                                                      << shown(toldAlike(*received)).toStdString();
    EXPECT_GT((*received)["log"]["totalBytesTransferred"].toInteger(), 4 * TreeFixture::kMiB);
    EXPECT_LE(std::abs(loggedSeconds(*sent) - loggedSeconds(*received)), kStampedSecondsApart);
}

// The destination's program is asked to end (by a service manager, or the end of the session)
// in the middle of the large file. It ends as its own end does: the transfer interrupted by that
// end, its log written with what arrived and why, its checkpoint kept. The source's screen says
// what the source's log says, and a new migration between the two goes on from the checkpoint.
TEST_F(EndToEndTransfer, ADestinationAskedToEndMidTransferLogsWhatArrivedAndTheTransferGoesOnLater)
{
    writeCutTree(root);
    {
        auto [source, destination] = startRun(1, {"--max-mbps", "80"});
        ASSERT_TRUE(destination->readUntil(
            [&](const QJsonObject& line) {
                return line["event"] == "progress" && line["file"] == kLargeFile
                    && line["fileBytes"].toDouble() >= double(4 * TreeFixture::kMiB)
                    && checkpointRecordsInProgress(kLargeFile);
            },
            120s));
        destination->askToEnd();
        EXPECT_EQ(destination->finish(30s), 1) << "it ends by itself, not by the signal";
        EXPECT_EQ(source->finish(30s), 1);
        const auto received = destination->result();
        const auto sent = source->result();
        ASSERT_TRUE(received && sent);

        const QString why = QStringLiteral("zuvo was closed on this computer before the transfer finished");
        const QJsonObject log = received->value("log").toObject();
        EXPECT_EQ(received->value("error").toString(), why);
        EXPECT_TRUE(received->value("resumable").toBool());
        EXPECT_EQ(log["overallStatus"].toString(), "failed");
        EXPECT_EQ(log["failureReason"].toString(), why);
        EXPECT_EQ(log["filesCompleted"].toInt(), 2) << "what arrived before the end";
        EXPECT_EQ(QDir(root.file("exchange-1/logs-destination")).entryList({"migration_*.json"}, QDir::Files).size(),
                  1);

        // The source tells the end as its own log records it: the other computer ended the
        // session, which nothing lost.
        const QString sourceLogged = sent->value("log").toObject()["failureReason"].toString();
        EXPECT_TRUE(sent->value("resumable").toBool());
        EXPECT_EQ(sent->value("outcome").toString(),
                  QStringLiteral("The other computer ended the session, after 2 of 4\u00A0files arrived. "
                                 "Start a migration between the same two computers again to continue from there."));
        EXPECT_EQ(sourceLogged, QStringLiteral("The other computer ended the session"));
        EXPECT_EQ(QDir(root.file("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList())
            << "no temporary folder outlives either program";
    }
    ASSERT_TRUE(QFile::exists(checkpointPath()));

    auto [source, destination] = startRun(2, {}, {}, QStringLiteral("0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9"));
    EXPECT_EQ(destination->finish(120s), 0);
    EXPECT_EQ(source->finish(60s), 0);
    EXPECT_EQ(destination->bytesShownFor(QStringLiteral("~/a/first.txt")), 0) << "what arrived is not sent again";
    EXPECT_LT(destination->bytesShownFor(kLargeFile), 24 * TreeFixture::kMiB) << "the large file goes on";
    EXPECT_EQ(TreeFixture::compare(sourceTree(), destinationHome()), QStringList());
    EXPECT_EQ(TreeFixture::files(destinationHome()), TreeFixture::files(sourceTree())) << "no partial file is left";
}

} // namespace
} // namespace zuvo
