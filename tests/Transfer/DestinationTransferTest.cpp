/*
 * Drives a destination TransferEngine with scripted sources and checks what it leaves behind: the
 * files and folders under the test home, the progress and account it reports, the frames the
 * source received, and the checkpoint, journal and temporary files in the transfers folder. Most
 * cases call exchange, which starts the receive loop, runs one source script to its end and waits
 * for the loop to return. Resume cases take a different path: they start, run part of a script,
 * disconnect the source and finish, then restart to get a new engine and connection over the same
 * home, clock and checkpoint folder. Cases that loop restart and clear the transfers folder first,
 * so a checkpoint left by the previous case is never offered to the next.
 */
#include "Transfer/DestinationFixture.h"
#include "Transfer/FileSizeLimit.h"
#include "support/QtPrinters.h"
#include "support/SampleAccount.h"
#include "support/ScopedDataHome.h"
#include "Transfer/TransferEngineTestAccess.h"

#include "Platform/Json.h"
#include "Platform/VolumeCapacity.h"
#include "Helpers/HelperInstaller.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferLeftovers.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/FileStamp.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/VerificationRecord.h"
#include "Transfer/Wire/WireFormat.h"

#include <QFileInfo>
#include <QMutex>

#include <limits>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedSource;

// The chunk size the scripts assume. A file of kMiB + 1 bytes arrives as two chunks, which is why
// the first test expects two chunkAcks for its clip, and sendChunk is handed kMiB slices for each
// index.
constexpr qsizetype kMiB = 1'048'576;

// Deterministic filler, so that a misplaced, missing or reordered chunk changes the file's hash.
// The seed keeps one test's content apart from another's of the same size.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Byte i is seed + (i * 131) % 251, wrapping in char. With seed 'a' (97), bytes 0, 1 and 2 are
    // 97, 97 + 131 and 97 + 11. The period of 251 does not divide 1,048,576 (the remainder is
    // 149), so chunks at different MiB offsets hold different bytes.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 131) % 251);
    return bytes;
}

// Every case in this file starts from an empty transfers folder, so ResumeState::load only ever
// finds what the case itself saved.
class DestinationTransfer : public test::DestinationFixture {
protected:
    DestinationTransfer() { QDir(ResumeState::transfersDirectory()).removeRecursively(); }

    // The checkpoint on disk once the saves in flight have ended. Inside a test's own task it is
    // awaited: an event loop run there, while the event that resumed the task is delivered, may
    // never be given the event that ends the wait.
    QCoro::Task<std::optional<ResumeState>> savedCheckpoint()
    {
        co_await TransferEngineTestAccess::flushCheckpoints(*engine);
        co_return ResumeState::load(kTransferID);
    }

    // For use outside a coroutine. It runs savedCheckpoint to its end, and value_or folds a run
    // that yields nothing into the same "no checkpoint" answer as a missing file.
    std::optional<ResumeState> checkpointOnDisk() { return test::run(savedCheckpoint()).value_or(std::nullopt); }
};

TEST_F(DestinationTransfer, ReceivesAWholeTransferAndPutsEachFileInPlaceWithItsMode)
{
    // "hello" fits in one chunk. kMiB + 1 bytes needs a second chunk holding a single byte, the
    // smallest split that still makes the destination append to a file already begun.
    const QByteArray small = "hello";
    const QByteArray twoChunks = pattern(kMiB + 1, 'a');
    // Covers an empty file, a name with a space and a non-ASCII letter, and paths two folders
    // deep, so the destination has to make Documents, Documents/notes, Movies and bin itself.
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/empty.txt", {}},
                                                   {"~/Documents/notes/hello world é.txt", small},
                                                   {"~/Movies/clip.bin", twoChunks},
                                                   {"~/bin/tool", small}});
    // modifyItem indexes items in the order given to manifestOf: 1 is the notes file, 2 is the
    // clip and 3 is bin/tool.
    manifest.modifyItem(1, [](auto& item) { item.mode = 0600; });
    // The setuid bit is sent on purpose; the check on bin/tool below expects only the permission
    // bits to arrive.
    manifest.modifyItem(3, [](auto& item) { item.mode = 04755; });
    const QDateTime modified(QDate(2021, 7, 8), QTime(9, 10, 11), Qt::UTC);
    // Only the clip carries a source time, so only its placed modification time is compared
    // against one.
    manifest.modifyItem(2, [&](auto& item) { item.sourceModified = modified; });

    std::vector<FileVerification> hashes;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        const auto ack = co_await source.sendManifest(manifest);
        // A fresh transfer's acknowledgement has no payload. When a checkpoint exists, the payload
        // is the ResumeState on offer, as the resume tests decode it.
        if (ack.header.type != MessageType::manifestAck || ack.payload)
            co_return false;
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        // Each send is awaited before "&& ok" is read, so a failed file does not stop the later
        // files from going out. The empty file is sent with no chunk, only its completion.
        bool ok = co_await source.sendFile("~/Documents/empty.txt", QByteArray());
        ok = co_await source.sendFile("~/Documents/notes/hello world é.txt", small) && ok;
        ok = co_await source.sendFile("~/Movies/clip.bin", twoChunks) && ok;
        ok = co_await source.sendFile("~/bin/tool", small) && ok;
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        // verify collects the destination's hashes of the placed files; they are checked once the
        // exchange ends.
        hashes = co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });

    EXPECT_EQ(home.read("Documents/empty.txt"), QByteArray());
    EXPECT_TRUE(QFileInfo::exists(home.file("Documents/empty.txt")));
    EXPECT_EQ(home.read("Documents/notes/hello world é.txt"), small);
    EXPECT_EQ(home.read("Movies/clip.bin"), twoChunks);
    EXPECT_EQ(modeOf(home.file("Documents/notes/hello world é.txt")), 0600u);
    // 04755 from the manifest lands as 0755: the permission bits are kept and the special bit is
    // dropped.
    EXPECT_EQ(modeOf(home.file("bin/tool")), 0755u) << "no setuid bit comes from the peer";
    EXPECT_EQ(QFileInfo(home.file("Movies/clip.bin")).lastModified().toUTC(), modified) << "the source's time";
    // homeEntries walks the home recursively, hidden entries included, in name order. A leftover
    // temporary sibling of any file would therefore appear in this list.
    EXPECT_EQ(homeEntries(), QStringList({"Documents", "Documents/empty.txt", "Documents/notes",
                                          "Documents/notes/hello world é.txt", "Movies", "Movies/clip.bin", "bin",
                                          "bin/tool"}))
        << "no temporary file is left";
    // A completed run removes its checkpoint.
    EXPECT_FALSE(QFile::exists(checkpointPath()));

    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isComplete());
    EXPECT_FALSE(progress.isTransferring());
    EXPECT_FALSE(progress.error());
    EXPECT_EQ(progress.filesCompleted(), 4);
    // The empty file adds nothing to the byte count: 5 + 5 + (1,048,576 + 1) = 1,048,587.
    EXPECT_EQ(progress.bytesTransferred(), quint64(2 * small.size() + twoChunks.size()));
    EXPECT_EQ(progress.categoryProgress().at("userFiles").status, CategoryProgress::Status::completed);
    EXPECT_EQ(progress.categoryProgress().at("userFiles").filesCompleted, 4);
    // All four files were checked, the empty one included.
    EXPECT_EQ(progress.verificationFilesChecked(), 4);
    for (const auto& item : engine->manifest()->items())
        EXPECT_EQ(item.transferStatus, TransferManifest::FileTransferStatus::completed)
            << item.relativePath.toStdString();

    ASSERT_EQ(hashes.size(), 4u);
    std::map<QString, FileVerification> byPath;
    for (const auto& hash : hashes)
        byPath[hash.filePath] = hash;
    // The hash covers both chunks of the clip, so a lost or misplaced trailing byte would change
    // it.
    EXPECT_EQ(byPath["~/Movies/clip.bin"].sha256Hash, Sha256::hex(twoChunks));
    EXPECT_EQ(byPath["~/Movies/clip.bin"].size, quint64(twoChunks.size()));
    // An empty file is still answered for, with the hash of zero bytes.
    EXPECT_EQ(byPath["~/Documents/empty.txt"].sha256Hash, Sha256::hex(QByteArray()));

    // The destination numbers its own answers from 1; nothing answers the category messages.
    EXPECT_EQ(source->receivedTypes(),
              QStringList({"manifestAck", "fileAck", "chunkAck", "fileAck", "chunkAck", "chunkAck", "fileAck",
                           "chunkAck", "fileAck", "verificationResponse"}));
    // Checks that the numbers run 1, 2, 3 and so on with each frame's position in received(). No
    // answer, whether a chunkAck, a fileAck or the verificationResponse, skips or repeats a
    // number.
    for (size_t i = 0; i < source->received().size(); ++i)
        EXPECT_EQ(source->received()[i].header.sequenceNumber, i + 1);
}

// Large placed files are hashed again while later files arrive; the answer still gives each file
// as it is on disk when the source asks, whatever changed it in between.
TEST_F(DestinationTransfer, TheVerificationAnswersEachFileAsItIsOnDiskWhenAsked)
{
    // Three chunks each (2 MiB + 5 bytes), large enough to be hashed again in the background while
    // the later files arrive.
    const QByteArray large = pattern(2 * kMiB + 5, 'l');
    std::vector<std::pair<QString, QByteArray>> files{{"~/changed.txt", "as sent"}, {"~/changed.bin", large},
                                                      {"~/replaced.bin", large},    {"~/kept.bin", large},
                                                      {"~/linked.txt", "as sent"},  {"~/linked.bin", large}};
    // Eight small files sent after the large ones keep the destination busy between the placing of
    // the large files and the changes made to them.
    for (int i = 0; i < 8; ++i)
        files.push_back({QStringLiteral("~/later%1.txt").arg(i), QByteArray::number(i)});
    const auto manifest = test::manifestOf(kTransferID, files);
    // "altered" has the same seven bytes as "as sent", and largeAltered has the same length as
    // large, so the size gives no hint of a change.
    const QByteArray altered = "altered";
    const QByteArray largeAltered = pattern(large.size(), 'a');

    // Rewritten in place, or replaced by another file, with its size and time kept: only the
    // content tells.
    const auto rewrite = [&](const QString& name, const QByteArray& content) {
        // The time read before writing is put back afterwards. Opening ReadWrite does not
        // truncate, so same-length content overwrites every byte while the size stays the same.
        struct stat before {};
        const QByteArray path = QFile::encodeName(home.file(name));
        ::lstat(path.constData(), &before);
        QFile file(home.file(name));
        const bool written = file.open(QIODevice::ReadWrite) && file.write(content) == content.size();
        file.close();
        // Access and modification times are both set to the earlier modification time, so the
        // file's mtime matches what it was when placed.
        const timespec times[2] = {before.st_mtim, before.st_mtim};
        return written && ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
    };
    // Writes the new content to a separate file, gives it the old modification time, then renames
    // it over the placed one. The result is a new inode with the same size and time.
    const auto replace = [&](const QString& name, const QByteArray& content) {
        struct stat before {};
        const QByteArray path = QFile::encodeName(home.file(name));
        ::lstat(path.constData(), &before);
        const QByteArray other = QFile::encodeName(home.write("other", content));
        const timespec times[2] = {before.st_mtim, before.st_mtim};
        return ::utimensat(AT_FDCWD, other.constData(), times, 0) == 0
            && ::rename(other.constData(), path.constData()) == 0;
    };
    // A symbolic link put in the file's place, to a copy of what was sent.
    const auto link = [&](const QString& name, const QByteArray& content) {
        // The copy holds exactly what was sent, so following the link would give a matching hash.
        // The empty answers expected below show that the link was not followed.
        const QByteArray copy = QFile::encodeName(home.write("copy of " + name, content));
        const QByteArray path = QFile::encodeName(home.file(name));
        return ::unlink(path.constData()) == 0 && ::symlink(copy.constData(), path.constData()) == 0;
    };

    std::vector<FileVerification> hashes;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        bool ok = true;
        for (const auto& [path, content] : files)
            ok = co_await source.sendFile(path, content) && ok;
        // All changes happen after every file is acknowledged and before the source asks to
        // verify.
        ok = rewrite("changed.txt", altered) && rewrite("changed.bin", largeAltered) && ok;
        ok = replace("replaced.bin", largeAltered) && ok;
        ok = link("linked.txt", "as sent") && link("linked.bin", large) && ok;
        hashes = co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });

    std::map<QString, QString> byPath;
    for (const auto& hash : hashes)
        byPath[hash.filePath] = hash.sha256Hash;
    // One answer for each of the fourteen files, the linked ones included.
    ASSERT_EQ(byPath.size(), files.size());
    const std::map<QString, QByteArray> changed{
        {"~/changed.txt", altered}, {"~/changed.bin", largeAltered}, {"~/replaced.bin", largeAltered}};
    // Unchanged files must hash to what was sent and the three changed ones to their new content.
    // The linked ones are checked separately below.
    for (const auto& [path, content] : files) {
        if (path.startsWith("~/linked"))
            continue;
        const auto now = changed.find(path);
        EXPECT_EQ(byPath[path], Sha256::hex(now == changed.end() ? content : now->second)) << path.toStdString();
    }
    // A link is not read through, whatever it points at: the file is not there, a mismatch.
    EXPECT_EQ(byPath["~/linked.txt"], QString());
    // The link replaced a large file whose hash had already been taken in the background. The
    // empty answer shows that the stored hash was not reused for what now stands there.
    EXPECT_EQ(byPath["~/linked.bin"], QString()) << "not answered by the hash taken before the link came";
    EXPECT_TRUE(engine->progress().isComplete());
}

TEST_F(DestinationTransfer, AnswersPreFlightQuestionsUntilTheManifestAndLeavesRefusedPathsOut)
{
    // Ten bytes: the destSize that the answer reports for ~/a.
    home.write("a", "0123456789");
    // What this application keeps or leaves in a home is no file of the account's.
    home.write(".b.txt.zuvo-00000000deadbeef", "part of an earlier transfer");
    // Each of the three leftovers written here is asked about below, and none of them comes back
    // as a conflict, though each exists on disk.
    home.write(".local/share/zuvo/logs/earlier.json", "{}");
    home.write(".zuvo-staged-prefs/org.example.App/bundle.json", "{}");
    // A request is the compact JSON of a PreFlightConflictRequest: the paths asked about and the
    // ID that the answer must echo.
    const auto request = [](const QString& id, const QStringList& paths) {
        return json::encode(PreFlightConflictRequest{paths, id}, json::Format::Compact);
    };
    // Of the nine paths, only ~/a and ~ are reported. ~/missing has nothing at its place; the
    // paths that climb out of the home, are absolute or name another account are refused; and the
    // three leftovers are left out. That leaves the two conflicts expected below.
    const QByteArray first = request("R1", {"~/a", "~/missing", "~", "~/../etc/passwd", "/etc/passwd", "~root",
                                            "~/.b.txt.zuvo-00000000deadbeef", "~/.local/share/zuvo/logs/earlier.json",
                                            "~/.zuvo-staged-prefs/org.example.App/bundle.json"});
    // A request with no paths still gets an answer, with no conflicts.
    const QByteArray second = request("R2", {});
    std::vector<PreFlightConflictResponse> answers;
    // Every question has an answer, so that its asker's wait ends: one that cannot be answered
    // (no payload, or the transfer already runs) is refused, and the run goes on.
    std::vector<ReceivedMessage> refusals;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        // Both questions come before the manifest, while the destination still answers them.
        for (const QByteArray* payload : {&first, &second}) {
            const auto answer = co_await source.exchange(ScriptedSource::header(MessageType::preFlightConflictRequest),
                                                         *payload);
            answers.push_back(json::decode<PreFlightConflictResponse>(*answer.payload));
        }
        // A question with no payload cannot be read. It gets an error back, with a code and reason
        // checked below, rather than no answer at all.
        refusals.push_back(co_await source.exchange(ScriptedSource::header(MessageType::preFlightConflictRequest)));
        const TransferManifest empty = test::manifestOf(kTransferID, {});
        const auto ack = co_await source.sendManifest(empty);
        // The same question as R1, asked after the manifest was acknowledged, is refused this
        // time.
        refusals.push_back(
            co_await source.exchange(ScriptedSource::header(MessageType::preFlightConflictRequest), first));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ack.header.type == MessageType::manifestAck;
    });

    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].requestID, "R1");
    ASSERT_EQ(answers[0].conflicts.size(), 2);
    EXPECT_EQ(answers[0].conflicts[0].path, "~/a");
    // destSize is the existing file's size. sourceSize is 0 because the request carries paths
    // only.
    EXPECT_EQ(answers[0].conflicts[0].destSize, 10);
    EXPECT_EQ(answers[0].conflicts[0].sourceSize, 0);
    EXPECT_FALSE(answers[0].conflicts[0].perFilePolicy);
    EXPECT_EQ(answers[0].conflicts[1].path, "~");
    EXPECT_EQ(answers[1].requestID, "R2");
    EXPECT_TRUE(answers[1].conflicts.isEmpty());
    // The destination home's file system, for the source's space check.
    const auto capacity = VolumeCapacity::of(home.path());
    ASSERT_TRUE(capacity);
    EXPECT_EQ(answers[0].totalBytes, capacity->totalBytes);
    ASSERT_TRUE(answers[0].freeBytes);
    EXPECT_GT(*answers[0].freeBytes, 0u);
    // The first answer carries 0, and the manifestAck, fourth in the list, carries 1. Pre-flight
    // answers and refusals take no number from the run's sequence.
    EXPECT_EQ(source->received()[0].header.sequenceNumber, 0u);
    EXPECT_EQ(source->received()[3].header.sequenceNumber, 1u) << "the answers leave the numbering alone";
    EXPECT_EQ(source->receivedTypes(), QStringList({"preFlightConflictResponse", "preFlightConflictResponse", "error",
                                                    "manifestAck", "error"}));
    ASSERT_EQ(refusals.size(), 2u);
    for (const ReceivedMessage& refusal : refusals) {
        // Both refusals share one code and, like the answers, carry sequence number 0.
        EXPECT_EQ(refusal.header.errorCode, "question_unanswered");
        EXPECT_EQ(refusal.header.sequenceNumber, 0u);
    }
    EXPECT_EQ(refusals[0].header.errorMessage, "Invalid protocol message: preFlightConflictRequest missing payload");
    EXPECT_EQ(refusals[1].header.errorMessage, "The transfer has started");
    EXPECT_TRUE(engine->progress().isComplete());
}

TEST_F(DestinationTransfer, AnswersBeforeItsRunForTheAccountChosenSoFarAndKeepsWhatElseComesForTheRun)
{
    home.write("a", "0123456789");
    const test::TempDir other;
    other.write("a", "x");
    // The account chosen on this side so far; its user changes it while the source asks.
    QString chosen = home.path();
    // The callback runs for each question and reads chosen by reference. Reassigning chosen below
    // therefore changes which home the next answer describes.
    engine->answerPreFlightQuestions([&] { return ReceivedPathRule(chosen); });
    const auto question = [](const char* id) {
        return json::encode(PreFlightConflictRequest{{QStringLiteral("~/a")}, QString::fromLatin1(id)},
                            json::Format::Compact);
    };
    // Sent with no receive loop running, since start has not been called: the engine answers
    // questions before its run. An answer without a payload becomes an empty response, which fails
    // the checks below.
    const auto ask = [&](const char* id) {
        const auto answer =
            test::run(source->exchange(ScriptedSource::header(MessageType::preFlightConflictRequest), question(id)));
        return answer && answer->payload ? json::decode<PreFlightConflictResponse>(*answer->payload)
                                         : PreFlightConflictResponse{};
    };

    const PreFlightConflictResponse first = ask("R1");
    EXPECT_EQ(first.requestID, QStringLiteral("R1"));
    ASSERT_EQ(first.conflicts.size(), 1);
    EXPECT_EQ(first.conflicts.first().destSize, 10);
    // awaitingUser is true because no receive loop runs yet.
    EXPECT_EQ(first.awaitingUser, true) << "no run yet: this side's user has not started";
    // From here on, questions are answered against the other folder, whose a holds one byte.
    chosen = other.path();
    // A question without payload is refused; the next one is answered.
    const auto refusal = test::run(source->exchange(ScriptedSource::header(MessageType::preFlightConflictRequest)));
    // The refusal still arrives as a frame, so the source's exchange returns instead of waiting.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->header.type, MessageType::error);
    EXPECT_EQ(refusal->header.errorCode, "question_unanswered");
    const PreFlightConflictResponse second = ask("R2");
    EXPECT_EQ(second.requestID, QStringLiteral("R2"));
    ASSERT_EQ(second.conflicts.size(), 1);
    EXPECT_EQ(second.conflicts.first().destSize, 1) << "the account chosen at the time of the question";

    // A manifest sent before the run starts waits for it.
    ASSERT_TRUE(test::run(source->send(ScriptedSource::header(MessageType::manifest),
                                       json::encode(test::manifestOf(kTransferID, {}), json::Format::Compact))));
    // Gives the engine time to act on the manifest. The received types still end at the second
    // answer, which shows the manifest is not acknowledged before the run starts.
    test::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(source->receivedTypes(),
              QStringList({"preFlightConflictResponse", "error", "preFlightConflictResponse"}));
    // The run starts now and acknowledges the manifest that was waiting; the script only has to
    // read that acknowledgement.
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        const auto ack = co_await source.receive();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ack.header.type == MessageType::manifestAck;
    });
    EXPECT_TRUE(engine->progress().isComplete());

    // Once the run reads, it answers, and nobody waits for a user any more.
    restart();
    engine->answerPreFlightQuestions([&] { return ReceivedPathRule(other.path()); });
    // The expected destSize of 10 is home's a, not the one-byte a in other that the callback
    // names. Once the loop is reading, the question is answered by the run and not through the
    // callback, and awaitingUser is false.
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        const auto answer =
            co_await source.exchange(ScriptedSource::header(MessageType::preFlightConflictRequest), question("R3"));
        const auto response = json::decode<PreFlightConflictResponse>(*answer.payload);
        const TransferManifest empty = test::manifestOf(kTransferID, {});
        const auto ack = co_await source.sendManifest(empty);
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return !response.awaitingUser && response.conflicts.size() == 1 && response.conflicts.first().destSize == 10
            && ack.header.type == MessageType::manifestAck;
    });
    EXPECT_TRUE(engine->progress().isComplete());
}

// One way a run can fail before any manifest is accepted: a label for the trace, the frames the
// source sends, and the exact error text the destination's progress must show.
struct FailedStart {
    const char* name;
    std::function<QCoro::Task<>(ScriptedSource&)> script;
    QString error;
};

TEST_F(DestinationTransfer, ARunThatFailsBeforeTheManifestIsAcceptedSaysWhyAndClosesTheSession)
{
    const std::vector<FailedStart> cases{
        {"a chunk first",
         [](ScriptedSource& source) -> QCoro::Task<> {
             // A chunk with no manifest before it.
             co_await source.send(ScriptedSource::chunkHeader("~/a", 0, "x"), "x");
         },
         "Invalid protocol message: Expected manifest or pre-flight conflict request, got chunkData"},
        {"a manifest without data",
         [](ScriptedSource& source) -> QCoro::Task<> {
             // A manifest header with no JSON body.
             co_await source.send(ScriptedSource::header(MessageType::manifest));
         },
         "Invalid protocol message: Manifest message missing payload"},
        {"a transfer identifier that could name another file",
         [](ScriptedSource& source) -> QCoro::Task<> {
             // The checkpoint's file name is built from the transfer identifier, as checkpointPath
             // shows, so an identifier with ".." is refused before anything is saved under it.
             const QByteArray manifest = json::encode(test::manifestOf("../../x", {}), json::Format::Compact);
             co_await source.send(ScriptedSource::header(MessageType::manifest), manifest);
         },
         "Invalid protocol message: Invalid transfer identifier"},
    };
    for (const FailedStart& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own engine and connection, and finish confirms that its loop
        // returned.
        restart();
        start();
        ASSERT_TRUE(test::run(c.script(*source)));
        ASSERT_TRUE(finish());
        EXPECT_EQ(engine->progress().error(), c.error);
        EXPECT_FALSE(engine->progress().isTransferring());
        // The source's wait for an answer ends instead of hanging.
        EXPECT_THROW(test::run(source->receive()), TransferError);
        // No frame at all was sent back: no acknowledgement and no error.
        EXPECT_TRUE(source->received().empty());
    }
    // None of the three runs left a checkpoint or a hidden save file.
    EXPECT_TRUE(QDir(ResumeState::transfersDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(DestinationTransfer, RefusesAManifestLargerThanTheFreeSpaceAfterShowingItsTotals)
{
    // Two runs against a 100-byte manifest: with exactly 100 bytes free the manifest is accepted,
    // and with 99 it is refused.
    for (const quint64 free : {quint64(100), quint64(99)}) {
        restart();
        // Replaces the engine's free-space probe, so the test sets the figure rather than the real
        // disk.
        TransferEngineTestAccess::setFreeSpace(*engine, [free] { return free; });
        const auto manifest = test::manifestOf(kTransferID, {{"~/a", pattern(100, 'x')}});
        start();
        const QByteArray bytes = json::encode(manifest, json::Format::Compact);
        // The accepted case only needs its acknowledgement. Disconnecting the source then ends the
        // waiting loop so that finish returns.
        if (free == 100) {
            const auto answer = test::run(source->exchange(ScriptedSource::header(MessageType::manifest), bytes));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->header.type, MessageType::manifestAck) << "equal is enough";
            sourceConnection->disconnect();
            finish();
            continue;
        }
        // No acknowledgement: the source is told why, in this side's figures, and the session
        // closes.
        const auto answer = test::run(source->exchange(ScriptedSource::header(MessageType::manifest), bytes));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.type, MessageType::error);
        EXPECT_EQ(answer->header.errorCode, "disk_full");
        EXPECT_EQ(answer->header.spaceNeeded, 100u);
        EXPECT_EQ(answer->header.spaceAvailable, 99u);
        EXPECT_EQ(answer->header.spaceFolder, "~") << "the home's own disk";
        // After the refusal nothing more comes, and the connection is closed.
        EXPECT_THROW(test::run(source->receive()), TransferError);
        finish();
        // The totals were taken from the manifest before the space check refused it.
        EXPECT_EQ(engine->progress().totalBytes(), 100u);
        EXPECT_EQ(engine->progress().error(), TransferError::insufficientDiskSpace(100, 99, "~").description());
    }
}

TEST_F(DestinationTransfer, RefusesIncompleteAndDamagedChunksWithoutPlacingAnything)
{
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "abc"}});
    std::vector<ReceivedMessage> answers;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        MessageHeader noPath = ScriptedSource::chunkHeader("~/a", 3, "abc");
        // Each variant starts from a valid chunk header and damages one field: the path is
        // removed, the index is removed, or the hash is put in upper case.
        noPath.filePath.reset();
        MessageHeader noIndex = ScriptedSource::chunkHeader("~/a", 0, "abc");
        noIndex.chunkIndex.reset();
        MessageHeader upperCase = ScriptedSource::chunkHeader("~/a", 0, "abc");
        // Upper-case hex of the correct hash is refused, so the hash is compared as exact
        // lower-case text.
        upperCase.chunkHash = upperCase.chunkHash->toUpper();
        answers.push_back(co_await source.exchange(noPath, "abc"));
        answers.push_back(co_await source.exchange(noIndex, "abc"));
        // A valid header with no payload.
        answers.push_back(co_await source.exchange(ScriptedSource::chunkHeader("~/a", 0, "abc")));
        answers.push_back(co_await source.exchange(upperCase, "abc"));
        // A payload of "abd" under the hash of "abc".
        answers.push_back(co_await source.exchange(ScriptedSource::chunkHeader("~/a", 0, "abc"), "abd"));
        // An error frame from the source ends the run, and the progress then shows the source's
        // unknown error.
        co_await source.send(ScriptedSource::header(MessageType::error));
        co_return true;
    });
    ASSERT_EQ(answers.size(), 5u);
    const std::vector<std::pair<QString, std::optional<quint32>>> expected{
        {"", 3}, {"~/a", 0}, {"~/a", 0}, {"~/a", 0}, {"~/a", 0}};
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].header.type, MessageType::chunkNack);
        EXPECT_EQ(answers[i].header.filePath, expected[i].first);
        EXPECT_EQ(answers[i].header.chunkIndex, expected[i].second);
        // The first three (no path, no index, no payload) all count as missing chunk data; the
        // last two as a hash mismatch.
        EXPECT_EQ(answers[i].header.errorMessage, i < 3 ? "Missing chunk data" : "Hash mismatch");
    }
    // Not even a temporary file was made for ~/a.
    EXPECT_TRUE(homeEntries().isEmpty()) << "nothing is written";
    EXPECT_EQ(engine->progress().error(), "Unknown error from source");
    EXPECT_EQ(engine->progress().bytesTransferred(), 0u);
}

TEST_F(DestinationTransfer, AFullDiskIsToldToTheSourceAndEndsTheRun)
{
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "abcd"}});
    // Room enough when the manifest comes. The lambda captures free by reference so that the
    // script can lower it later.
    quint64 free = 1'000;
    TransferEngineTestAccess::setFreeSpace(*engine, [&free] { return free; });
    std::optional<ReceivedMessage> answer;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // Three bytes are left when the first chunk of the four-byte file arrives.
        free = 3;
        answer = co_await source.sendChunk("~/a", 0, "abcd");
        co_return true;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.type, MessageType::error);
    EXPECT_EQ(answer->header.errorCode, "disk_full");
    EXPECT_EQ(answer->header.errorMessage, "Insufficient disk space");
    EXPECT_EQ(answer->header.spaceNeeded, 4u) << "the file's size";
    EXPECT_EQ(answer->header.spaceAvailable, 3u);
    EXPECT_EQ(answer->header.spaceFolder, "~");
    const QString text = TransferError::insufficientDiskSpace(4, 3, "~").description();
    EXPECT_EQ(engine->progress().error(), text);
    EXPECT_TRUE(engine->progress().isOutOfSpace());
    ASSERT_EQ(engine->progress().fileErrors().size(), 1) << "the file the disk had no room for failed";
    EXPECT_EQ(engine->progress().fileErrors().front().filePath, "~/a");
    EXPECT_EQ(engine->progress().fileErrors().front().error, text);
    EXPECT_FALSE(QFile::exists(home.file("a")));
}

TEST_F(DestinationTransfer, AppliesTheConflictPolicyToTheFirstChunkOfEachFile)
{
    struct Case {
        ConflictPolicy policy;
        std::optional<QDateTime> sourceModified;
        bool replaced;
    };
    const QDateTime past(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // One day after now, so the existing file, written just before, is older than the source's.
    // past lies well before it.
    const QDateTime future = QDateTime::currentDateTimeUtc().addDays(1);
    // Skip and ask keep the file, and overwrite replaces it. Keep-newer replaces it only when the
    // source's time is later than the existing file's; with no source time it keeps the file.
    const std::vector<Case> cases{{ConflictPolicy::skip, std::nullopt, false},
                                  {ConflictPolicy::ask, std::nullopt, false},
                                  {ConflictPolicy::overwrite, std::nullopt, true},
                                  {ConflictPolicy::keepNewer, future, true},
                                  {ConflictPolicy::keepNewer, past, false},
                                  {ConflictPolicy::keepNewer, std::nullopt, false}};
    // Two chunks, so each case gets two chunkAcks, each with a kept flag to compare.
    const QByteArray content = pattern(kMiB + 10, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(enumToString(c.policy).toStdString());
        restart();
        // No checkpoint from the previous case may turn this one into a resumed run.
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        // The existing file that every case meets. It is written again each time, so a case that
        // overwrote it does not change the next.
        home.write("doc.txt", "old");
        engine->setConflictPolicy(c.policy);
        auto manifest = test::manifestOf(kTransferID, {{"~/doc.txt", content}});
        manifest.modifyItem(0, [&](auto& item) { item.sourceModified = c.sourceModified; });
        bool acknowledged = false;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            acknowledged = co_await source.sendFile("~/doc.txt", content);
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
        EXPECT_TRUE(acknowledged) << "skipped chunks are acknowledged too";
        std::vector<bool> toldKept;
        // Collects the fileKept flag of each chunkAck; a missing flag counts as not kept.
        for (const ReceivedMessage& frame : source->received()) {
            if (frame.header.type == MessageType::chunkAck)
                toldKept.push_back(frame.header.fileKept.value_or(false));
        }
        EXPECT_EQ(toldKept, std::vector<bool>(2, !c.replaced)) << "each answer says whether the file is kept";
        EXPECT_EQ(home.read("doc.txt"), c.replaced ? content : QByteArray("old"));
        EXPECT_EQ(engine->progress().filesCompleted(), c.replaced ? 1 : 0);
        ASSERT_EQ(engine->progress().conflictsResolved().size(), 1) << "kept or replaced, it met an existing file";
        EXPECT_EQ(engine->progress().conflictsResolved().front().resolution,
                  c.replaced ? ConflictOutcome::kOverwritten : ConflictOutcome::kSkipped);
        // The engine lists the path in conflictSkippedPaths only when it kept the file.
        EXPECT_EQ(engine->conflictSkippedPaths().contains("~/doc.txt"), !c.replaced);
        EXPECT_EQ(engine->manifest()->item(0).transferStatus, c.replaced
                                                                  ? TransferManifest::FileTransferStatus::completed
                                                                  : TransferManifest::FileTransferStatus::skipped);
        EXPECT_EQ(homeEntries(), QStringList({"doc.txt"})) << "no temporary file is left";
    }
}

// The policy decides when a file's first chunk comes, and again when the file is put in place
// with what is there then: a file the person (or a program) made, or made newer, in between is
// never replaced but by the policy's word. What became of it is in the account both sides log,
// and the source hears at once that the file was kept.
TEST_F(DestinationTransfer, PlacingDecidesAgainWithWhatIsThereWhenTheFileArrives)
{
    // The source's time. Each case's file made in the middle is one day before or after it.
    const QDateTime sourceTime(QDate(2023, 3, 4), QTime(5, 6, 7), Qt::UTC);
    struct Case {
        const char* name;
        ConflictPolicy policy;
        // What is at the place when the first chunk comes: nothing, or a file older than the
        // source's.
        bool olderThere;
        // What the person's file's time is as the file arrives.
        QDateTime madeAt;
        bool replaced;
    };
    // Under keep-newer, the file made in the middle is replaced only if its time is before the
    // source's. Under skip and ask it is never replaced, and under overwrite it always is.
    const std::vector<Case> cases{
        {"skip, a file made meanwhile", ConflictPolicy::skip, false, sourceTime.addDays(-1), false},
        {"ask, a file made meanwhile", ConflictPolicy::ask, false, sourceTime.addDays(-1), false},
        {"keep newer, a newer file made meanwhile", ConflictPolicy::keepNewer, false, sourceTime.addDays(1), false},
        {"keep newer, an older file made newer meanwhile", ConflictPolicy::keepNewer, true, sourceTime.addDays(1),
         false},
        {"keep newer, an older file made meanwhile", ConflictPolicy::keepNewer, false, sourceTime.addDays(-1), true},
        {"overwrite, a file made meanwhile", ConflictPolicy::overwrite, false, sourceTime.addDays(1), true},
    };
    const QByteArray content = pattern(kMiB + 10, 's');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        // Nothing is at the place unless the case puts an older file there.
        QFile::remove(home.file("doc.txt"));
        if (c.olderThere)
            home.write("doc.txt", "older");
        engine->setConflictPolicy(c.policy);
        auto manifest = test::manifestOf(kTransferID, {{"~/doc.txt", content}});
        manifest.modifyItem(0, [&](auto& item) { item.sourceModified = sourceTime; });
        // Two days before the source's time, so keep-newer lets the first chunk through.
        if (c.olderThere) {
            QFile older(home.file("doc.txt"));
            ASSERT_TRUE(older.open(QIODevice::ReadWrite));
            ASSERT_TRUE(older.setFileTime(sourceTime.addDays(-2), QFileDevice::FileModificationTime));
        }
        std::optional<ReceivedMessage> firstAnswer;
        std::optional<ReceivedMessage> completed;
        std::optional<TransferAccount> told;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
            // The first MiB arrives while the place is empty or holds only an older file.
            firstAnswer = co_await source.sendChunk("~/doc.txt", 0, content.left(kMiB));
            // The person writes the file while the rest of it arrives.
            home.write("doc.txt", "the person's");
            // Sets the new file's time to the case's madeAt, before or after the source's time.
            QFile made(home.file("doc.txt"));
            made.open(QIODevice::ReadWrite);
            made.setFileTime(c.madeAt, QFileDevice::FileModificationTime);
            made.close();
            // The last ten bytes. The policy is applied again when the file is completed next.
            co_await source.sendChunk("~/doc.txt", 1, content.mid(kMiB));
            completed = co_await source.completeFile("~/doc.txt", content);
            co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
            MessageHeader request = ScriptedSource::header(MessageType::verificationRequest);
            // Asks for the account's entry lists in the verification answer, which are then read
            // from its payload.
            request.accountEntries = true;
            const ReceivedMessage answer = co_await source.exchange(request);
            // Without a payload, told stays empty, and the assertion on told below fails.
            if (answer.payload)
                told = json::decode<VerificationRecord>(*answer.payload).account;
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
        ASSERT_TRUE(firstAnswer && completed);
        // When the first chunk came, the place was empty or held only an older file, so the answer
        // to it did not say kept.
        EXPECT_FALSE(firstAnswer->header.fileKept.value_or(false)) << "received at first";
        EXPECT_EQ(completed->header.type, MessageType::fileAck);
        EXPECT_EQ(completed->header.fileKept.value_or(false), !c.replaced);
        // Kept means the bytes written during the transfer stay; replaced means the source's bytes
        // are there.
        EXPECT_EQ(home.read("doc.txt"), c.replaced ? content : QByteArray("the person's"));
        EXPECT_EQ(homeEntries(), QStringList({"doc.txt"})) << "no temporary file is left";

        const TransferProgress& progress = engine->progress();
        EXPECT_TRUE(progress.isComplete());
        EXPECT_TRUE(progress.fileErrors().isEmpty());
        EXPECT_EQ(progress.filesCompleted(), c.replaced ? 1 : 0);
        EXPECT_EQ(engine->manifest()->item(0).transferStatus, c.replaced
                                                                  ? TransferManifest::FileTransferStatus::completed
                                                                  : TransferManifest::FileTransferStatus::skipped);
        // The conflict is recorded once, under its category, as either overwritten or skipped.
        const QList<TransferAccount::Conflict> expected{
            {"~/doc.txt", "userFiles", c.replaced ? ConflictOutcome::kOverwritten : ConflictOutcome::kSkipped}};
        ASSERT_TRUE(told && told->entries) << "the account the source settles and both sides log";
        EXPECT_EQ(told->entries->conflicts, expected);
        EXPECT_EQ(told->conflictsResolved, 1);
        // A kept file counts as skipped, not completed.
        EXPECT_EQ(told->filesSkipped, c.replaced ? 0 : 1);
        EXPECT_EQ(told->filesCompleted, c.replaced ? 1 : 0);
        // The engine's own account shows the same conflict list as the one it told the source.
        EXPECT_EQ(progress.account().entries->conflicts, expected);
    }
}

// A source that hears the file is kept here sends none of its other chunks and no "fileComplete",
// nor any of the files whose turns come straight after it that the answer names as kept too: each
// counts as skipped all the same, and nothing of them stays. A file past one that is sent is
// decided at its own turn, so that one whose copy here went meanwhile is received, not missing.
TEST_F(DestinationTransfer, AKeptFileNeedsNoMoreOfItsChunksNorItsCompletionNorDoKeptFilesStraightAfterIt)
{
    // Three files the account already has; under skip, each of them meets a conflict.
    home.write("doc.txt", "old");
    home.write("also.txt", "mine too");
    home.write("later.txt", "mine, then gone");
    engine->setConflictPolicy(ConflictPolicy::skip);
    // Three chunks. The test sends only the first, since the answer to it says kept.
    const QByteArray content = pattern(3 * kMiB, 'k');
    // Order matters here. also.txt follows doc.txt directly and exists; new.txt does not exist;
    // later.txt comes after new.txt.
    const auto manifest = test::manifestOf(kTransferID, {{"~/doc.txt", content},
                                                         {"~/also.txt", "theirs"},
                                                         {"~/new.txt", "new"},
                                                         {"~/later.txt", "theirs later"}});
    MessageHeader answer;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // The answer to this first chunk carries both the kept flag for doc.txt and keptAhead, the
        // run of kept files that follows it.
        const ReceivedMessage reply = co_await source.sendChunk("~/doc.txt", 0, content.left(kMiB));
        answer = reply.header;
        // Its copy goes while another file is received.
        QFile::remove(home.file("later.txt"));
        // also.txt is never sent, while new.txt and later.txt are. The "&&" skips later.txt if
        // new.txt fails.
        bool sent = co_await source.sendFile("~/new.txt", "new");
        sent = sent && co_await source.sendFile("~/later.txt", "theirs later");
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return sent;
    });
    EXPECT_EQ(answer.type, MessageType::chunkAck);
    EXPECT_EQ(answer.fileKept, true);
    EXPECT_EQ(answer.keptAhead, QStringList({"~/also.txt"})) << "up to the first file to be sent";
    EXPECT_EQ(home.read("doc.txt"), "old");
    EXPECT_EQ(home.read("also.txt"), "mine too");
    EXPECT_EQ(home.read("new.txt"), "new");
    EXPECT_EQ(home.read("later.txt"), "theirs later");
    EXPECT_EQ(engine->manifest()->item(0).transferStatus, TransferManifest::FileTransferStatus::skipped);
    EXPECT_EQ(engine->manifest()->item(1).transferStatus, TransferManifest::FileTransferStatus::skipped);
    // doc.txt and also.txt count as skipped, although a chunk was sent for doc.txt only.
    EXPECT_EQ(engine->progress().ownAccount().filesSkipped, 2);
    // new.txt and later.txt.
    EXPECT_EQ(engine->progress().filesCompleted(), 2);
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(homeEntries(), QStringList({"also.txt", "doc.txt", "later.txt", "new.txt"}))
        << "no temporary file is left";
}

// The destination tells what landed with its verification answer, a file it kept counted as
// skipped; it then shows the account the source settled, or its own when an earlier source
// settles none.
TEST_F(DestinationTransfer, TellsWhatLandedAndTakesTheAccountTheSourceSettles)
{
    // The start and end times of the sample account are what the agreed account must show.
    const TransferAccount settled = test::sampleAccount();
    // Runs once with a source that settles an account on transferComplete and once with a source
    // that sends none.
    for (const std::optional<TransferAccount>& fromSource : {std::optional<TransferAccount>(settled),
                                                             std::optional<TransferAccount>()}) {
        SCOPED_TRACE(fromSource ? "a source that settles the account" : "an earlier source");
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        // kept.txt exists and skip is in force. new.txt is removed so that the second run does not
        // find the first run's copy.
        home.write("kept.txt", "mine");
        QFile::remove(home.file("new.txt"));
        engine->setConflictPolicy(ConflictPolicy::skip);
        // The first name is this machine's and the second the source's, as the expected hostnames
        // below show; the third is the connection type.
        engine->setSides({QStringLiteral("new-desktop"), QStringLiteral("old-laptop"), QStringLiteral("Wi-Fi")});
        const auto manifest = test::manifestOf(kTransferID, {{"~/kept.txt", "theirs"}, {"~/new.txt", "new"}});
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            bool ok = co_await source.sendFile("~/kept.txt", "theirs");
            ok = co_await source.sendFile("~/new.txt", "new") && ok;
            // The destination tells its own account in the verification answer.
            co_await source.verify();
            MessageHeader complete = ScriptedSource::header(MessageType::transferComplete);
            // Empty in the second run, as from a source that settles nothing.
            complete.account = fromSource;
            co_await source.send(complete);
            co_return ok;
        });

        std::optional<TransferAccount> told;
        // The account the destination sent in its verificationResponse; if several were sent, the
        // last one counts.
        for (const ReceivedMessage& frame : source->received()) {
            if (frame.header.type == MessageType::verificationResponse)
                told = frame.header.account;
        }
        ASSERT_TRUE(told);
        EXPECT_EQ(told->bytesTransferred, 3u) << "the bytes of the file written, not of the one kept";
        EXPECT_EQ(told->filesCompleted, 1);
        EXPECT_EQ(told->filesSkipped, 1);
        EXPECT_EQ(told->conflictsResolved, 1);
        EXPECT_EQ(told->filesFailed, 0);
        // Both files count toward totalFiles, the kept one included.
        EXPECT_EQ(told->totalFiles, 2);
        EXPECT_EQ(told->sourceHostname, "old-laptop");
        EXPECT_EQ(told->destinationHostname, "new-desktop");
        EXPECT_EQ(told->connectionType, "Wi-Fi");

        const TransferProgress& progress = engine->progress();
        const TransferAccount own = progress.ownAccount();
        EXPECT_EQ(own.filesSkipped, 1) << "its own count has the kept file as skipped";
        if (!fromSource) {
            // When the source settled nothing, there is no agreed account, and account() is the
            // destination's own.
            EXPECT_FALSE(progress.agreedAccount());
            EXPECT_EQ(progress.account(), own) << "this side's own figures stand";
        } else {
            // What landed is this side's to count, whatever the source says; the run's start and
            // end are the source's, and the link the slower of the two.
            const std::optional<TransferAccount>& agreed = progress.agreedAccount();
            ASSERT_TRUE(agreed);
            EXPECT_EQ(agreed->bytesTransferred, 3u);
            EXPECT_EQ(agreed->filesCompleted, 1);
            EXPECT_EQ(agreed->filesSkipped, 1);
            EXPECT_EQ(agreed->conflictsResolved, 1);
            EXPECT_EQ(agreed->totalFiles, 2);
            EXPECT_EQ(agreed->startedAt, settled.startedAt);
            EXPECT_EQ(agreed->endedAt, settled.endedAt);
            EXPECT_EQ(agreed->sourceHostname, "old-laptop");
            EXPECT_EQ(agreed->destinationHostname, "new-desktop");
            EXPECT_EQ(agreed->connectionType, "Wi-Fi");
            // The entry lists are this side's.
            EXPECT_EQ(agreed->entries, own.entries);
            EXPECT_EQ(progress.account(), *agreed);
        }
        EXPECT_EQ(home.read("kept.txt"), "mine");
    }
}

// A source whose settled account names this computer as another, counts beyond the transfer,
// lists paths it does not hold and more differing files than there are: this side keeps its own
// name, counts and lists, and of the files found different only those it placed, each once.
TEST_F(DestinationTransfer, TheAccountASourceSettlesKeepsThisSidesNameCountsAndListsAndOnlyItsOwnFiles)
{
    // The real names, which this side must keep whatever the source claims.
    engine->setSides({QStringLiteral("new-desktop"), QStringLiteral("old-laptop"), QStringLiteral("Ethernet")});
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "aaaaaaa"}, {"~/b", "bbbbbbb"}});
    TransferAccount told = test::sampleAccount();
    // Every figure set from here on lies beyond or outside what this transfer could produce:
    // another destination name, the largest 64-bit byte count, a million files, and entries that
    // name paths outside the home or missing from the manifest.
    told.destinationHostname = QStringLiteral("/etc/ZZEVIL-dst");
    told.bytesTransferred = std::numeric_limits<std::uint64_t>::max();
    told.filesCompleted = 1'000'000;
    told.totalFiles = 1'000'000;
    told.filesFailed = 1'000'000;
    TransferAccount::Entries& lists = told.entries.emplace();
    lists.categories = {{QStringLiteral("userFiles"), QStringLiteral("User Files"),
                         std::numeric_limits<std::uint64_t>::max(), 1'000'000, 0, 0, 0, 1'000'000, 0}};
    lists.fileIssues = {{QStringLiteral("/etc/shadow"), QStringLiteral("userFiles"), QStringLiteral("told"), true}};
    lists.conflicts = {{QStringLiteral("/etc/hosts"), QStringLiteral("userFiles"), QStringLiteral("overwritten")}};
    lists.sharedPlaces = {{QStringLiteral("~/a"), QStringLiteral("userFiles"), QStringLiteral("/etc/x"),
                           QStringLiteral("/etc/passwd"), std::nullopt}};
    // ~/a appears twice and ~/nowhere is not in the manifest; only one ~/a may remain.
    lists.verificationMismatches = {QStringLiteral("/etc/passwd"), QStringLiteral("~/a"), QStringLiteral("~/nowhere"),
                                    QStringLiteral("~/a")};
    lists.changedSinceLanding = {QStringLiteral("/etc/passwd"), QStringLiteral("~/a")};
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        bool ok = co_await source.sendFile("~/a", "aaaaaaa");
        ok = co_await source.sendFile("~/b", "bbbbbbb") && ok;
        co_await source.verify();
        MessageHeader complete = ScriptedSource::header(MessageType::transferComplete);
        // A mismatch count far above the two files, which the progress must not take as it is.
        complete.mismatchCount = 4'000'000'000u;
        // The header carries the account without its entries. The full account, entries included,
        // goes as the JSON payload.
        complete.account = told.withoutEntries();
        co_await source.send(complete, json::encode(told));
        co_return ok;
    });

    const TransferProgress& progress = engine->progress();
    ASSERT_TRUE(progress.isComplete());
    const TransferAccount account = progress.account();
    EXPECT_EQ(account.destinationHostname, "new-desktop");
    EXPECT_EQ(account.sourceHostname, "old-laptop");
    EXPECT_EQ(account.startedAt, told.startedAt) << "the run as the source measured it";
    // Seven bytes each for a and b, counted on this side, not the source's maximum.
    EXPECT_EQ(account.bytesTransferred, 14u);
    EXPECT_EQ(account.filesCompleted, 2);
    EXPECT_EQ(account.totalFiles, 2);
    EXPECT_EQ(account.filesFailed, 0);
    ASSERT_TRUE(account.entries);
    const TransferAccount::Entries& kept = *account.entries;
    // The issues, conflicts and shared places the source names are dropped, since this side
    // recorded none.
    EXPECT_EQ(kept.fileIssues, QList<AccountedEntry>());
    EXPECT_EQ(kept.conflicts, QList<TransferAccount::Conflict>());
    EXPECT_EQ(kept.sharedPlaces, QList<SharedPlace>());
    ASSERT_EQ(kept.categories.size(), 1);
    EXPECT_EQ(kept.categories.first().filesCompleted, 2);
    EXPECT_EQ(kept.categories.first().bytesTransferred, 14u);
    // /etc/passwd is not a placed file, ~/nowhere is not in the transfer and the second ~/a is a
    // repeat, which leaves ~/a once.
    EXPECT_EQ(kept.verificationMismatches, QStringList{"~/a"});
    EXPECT_EQ(kept.changedSinceLanding, QStringList{"~/a"});
    EXPECT_EQ(progress.verificationMismatches(), QStringList{"~/a"});
    EXPECT_EQ(progress.mismatchCount(), 1) << "no more than it names of the files placed here";
}

// The policy that decides is the source's, within what this machine's user was promised, unless
// this machine's profile fixes one; the source hears which in the answer to its manifest.
TEST_F(DestinationTransfer, TheSourcesPolicyAppliesUnlessThisMachinesProfileFixedOneAndTheSourceHearsWhich)
{
    // For each case: the policy in the manifest, the one promised to this machine's user, whether
    // this machine's profile fixed its own, whether doc.txt is replaced, and the policy the
    // destination reports as applied.
    const struct {
        const char* name;
        std::optional<ConflictPolicy> sent;
        std::optional<ConflictPolicy> promised;
        bool fixedHere;
        bool replaced;
        ConflictPolicy applied;
    } cases[] = {
        {"the source's overwrite", ConflictPolicy::overwrite, std::nullopt, false, true, ConflictPolicy::overwrite},
        {"the source's skip", ConflictPolicy::skip, std::nullopt, false, false, ConflictPolicy::skip},
        {"fixed here to skip", ConflictPolicy::overwrite, std::nullopt, true, false, ConflictPolicy::skip},
        {"none sent: this machine's", std::nullopt, std::nullopt, false, false, ConflictPolicy::skip},
        {"keep newer within the skip promised here", ConflictPolicy::keepNewer, ConflictPolicy::skip, false, false,
         ConflictPolicy::skip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        home.write("doc.txt", "old");
        // This machine's own policy is skip in every case. It applies when the source sends no
        // policy or when it is fixed here.
        engine->setConflictPolicy(ConflictPolicy::skip);
        // Whether skip is fixed, and what was promised, vary from case to case.
        engine->setConflictPolicyFixed(c.fixedHere);
        engine->setPromisedConflictPolicy(c.promised);
        auto manifest = test::manifestOf(kTransferID, {{"~/doc.txt", "new"}});
        // Overwrite sent while skip is fixed here still keeps the file. Keep-newer sent with skip
        // promised is narrowed to skip.
        manifest.conflictPolicy = c.sent;
        std::optional<ConflictPolicy> told;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            const ReceivedMessage ack = co_await source.sendManifest(manifest);
            // The manifestAck names the policy that will apply.
            told = ack.header.conflictPolicy;
            const bool ok = co_await source.sendFile("~/doc.txt", "new");
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return ok;
        });
        EXPECT_EQ(home.read("doc.txt"), c.replaced ? "new" : "old");
        EXPECT_EQ(told, c.applied);
        EXPECT_EQ(engine->progress().appliedConflictPolicy(), c.applied);
    }
}

// The source sends again a file an earlier run completed, its copy there having changed since.
// Under "Skip existing files" the copy that run placed still gives way, as long as it is as it
// was placed: it is the transfer's own, no conflict, and the file counts once. A copy changed
// here since it landed is the person's: the policy keeps it.
TEST_F(DestinationTransfer, AFileSentAgainReplacesTheCopyAnEarlierRunPlacedWhileItIsAsPlaced)
{
    const QDateTime then(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC);
    // The stamp the source gives with the file's completion: size 5, the length of "first", and a
    // whole-second time. The checkpoint must keep its text form.
    DiskState sentThen;
    sentThen.size = 5;
    sentThen.modifiedSeconds = then.toSecsSinceEpoch();
    // As placed, the file sent again replaces the earlier copy despite skip. Changed here, skip
    // keeps the changed copy.
    for (const bool changedHere : {false, true}) {
        SCOPED_TRACE(changedHere ? "changed here since it landed" : "as placed");
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        QFile::remove(home.file("doc.txt"));
        engine->setConflictPolicy(ConflictPolicy::skip);
        TransferManifest first = test::manifestOf(kTransferID, {{"~/doc.txt", "first"}});
        first.modifyItem(0, [&](TransferManifest::FileItem& item) { item.sourceModified = then; });
        // First run: the manifest, the single chunk, and a fileComplete carrying the whole-file
        // hash and the sentAs stamp; then the connection drops.
        start();
        ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
            co_await source->sendManifest(first);
            co_await source->sendChunk("~/doc.txt", 0, "first");
            MessageHeader done = ScriptedSource::header(MessageType::fileComplete, "~/doc.txt");
            done.chunkHash = Sha256::hex("first");
            done.sentAs = FileStamp::text(sentThen);
            co_await source->exchange(done);
        }()));
        // Ends the loop while the transfer is unfinished, so its checkpoint stays.
        sourceConnection->disconnect();
        ASSERT_TRUE(finish());
        const auto saved = checkpointOnDisk();
        ASSERT_TRUE(saved);
        // The checkpoint maps each completed path to the stamp the source sent with its
        // completion.
        EXPECT_EQ(saved->sentAs, (std::map<QString, QString>{{"~/doc.txt", FileStamp::text(sentThen)}}));
        // A local write makes the placed copy differ from the one recorded.
        if (changedHere)
            home.write("doc.txt", "mine now");

        restart();
        engine->setConflictPolicy(ConflictPolicy::skip);
        TransferManifest second = test::manifestOf(kTransferID, {{"~/doc.txt", "second!"}});
        // Sixty seconds newer, with the seven bytes "second!", as for a file changed at the source
        // since the first run.
        second.modifyItem(0, [&](TransferManifest::FileItem& item) { item.sourceModified = then.addSecs(60); });
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(second);
            co_await source.sendFile("~/doc.txt", "second!");
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });

        const TransferProgress& progress = engine->progress();
        EXPECT_EQ(home.read("doc.txt"), changedHere ? "mine now" : "second!");
        // As placed: one completed file, the replacement, with 7 bytes. Changed: nothing completed
        // and nothing counted.
        EXPECT_EQ(progress.filesCompleted(), changedHere ? 0 : 1);
        EXPECT_EQ(progress.bytesTransferred(), changedHere ? 0u : 7u);
        // Replacing the transfer's own copy is no conflict; keeping the person's copy is one.
        EXPECT_EQ(progress.conflictsResolved().size(), changedHere ? 1 : 0);
        EXPECT_EQ(homeEntries(), QStringList({"doc.txt"}));
    }
}

// What an earlier run received of a file counts with its checkpoint: the file it completed, or
// the part of the one it was receiving. When the resumed source gives that file up (its copy
// changed and can no longer move), that counts no more, and the file counts once: not moved.
TEST_F(DestinationTransfer, AFileAnEarlierRunReceivedThatTheSourceGivesUpCountsOnce)
{
    const QByteArray big = pattern(3 * kMiB, 'g');
    DiskState sentThen;
    sentThen.size = 5;
    // A fixed stamp of 5 bytes; its time only needs to be a whole second.
    sentThen.modifiedSeconds = 1'750'000'000;
    // Two cases: the earlier run completed a five-byte file, or it received one MiB of a three-MiB
    // file.
    for (const bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "a file the earlier run completed" : "the file the earlier run was receiving");
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        QFile::remove(home.file("doc.txt"));
        const TransferManifest manifest =
            test::manifestOf(kTransferID, {{"~/doc.txt", completed ? QByteArray("first") : big}});
        start();
        ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
            co_await source->sendManifest(manifest);
            if (!completed) {
                // Only the first MiB arrives before the disconnect.
                co_await source->sendChunk("~/doc.txt", 0, big.left(kMiB));
                co_return;
            }
            co_await source->sendChunk("~/doc.txt", 0, "first");
            MessageHeader done = ScriptedSource::header(MessageType::fileComplete, "~/doc.txt");
            done.chunkHash = Sha256::hex("first");
            done.sentAs = FileStamp::text(sentThen);
            co_await source->exchange(done);
        }()));
        sourceConnection->disconnect();
        ASSERT_TRUE(finish());

        restart();
        std::vector<quint64> countedBeforeTheSkip;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            // Read right after the manifest: the earlier run's bytes already count, either five or
            // 1,048,576.
            countedBeforeTheSkip.push_back(engine->progress().bytesTransferred());
            // The source gives the file up with the notMoved code and a reason.
            MessageHeader skip = ScriptedSource::header(MessageType::fileSkip, "~/doc.txt");
            skip.errorCode = QString::fromLatin1(ErrorCode::notMoved);
            skip.errorMessage = QStringLiteral("No longer a regular file");
            co_await source.send(skip);
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });

        EXPECT_EQ(countedBeforeTheSkip, std::vector<quint64>{completed ? 5u : quint64(kMiB)});
        const TransferProgress& progress = engine->progress();
        EXPECT_EQ(progress.filesCompleted(), 0);
        // After the skip, nothing of the file counts: neither the earlier five bytes or MiB nor a
        // completed file.
        EXPECT_EQ(progress.bytesTransferred(), 0u);
        EXPECT_EQ(progress.notMoved().size(), 1);
        // The file given up leaves the total as well, so the run counts zero files.
        EXPECT_EQ(progress.totalFiles(), 0);
    }
}

// The part of a file an earlier run received counts with the checkpoint until the file is sent
// from its start again: kept then by the policy, what arrived of it earlier counts no more, as
// the source counts it no more.
TEST_F(DestinationTransfer, APartAnEarlierRunReceivedOfAFileKeptWhenSentAgainCountsNoMore)
{
    const QByteArray big = pattern(3 * kMiB, 'p');
    const auto manifest = test::manifestOf(kTransferID, {{"~/part.bin", big}});
    // First run: one MiB of the file arrives, then the connection drops, leaving a checkpoint that
    // names the partial file.
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->sendChunk("~/part.bin", 0, big.left(kMiB));
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    // The person puts a file of their own there meanwhile.
    home.write("part.bin", "mine");

    restart();
    // Under skip, the person's file is kept when the chunk arrives.
    engine->setConflictPolicy(ConflictPolicy::skip);
    std::vector<quint64> countedBeforeTheChunk;
    MessageHeader answer;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // Before the chunk, the earlier run's MiB still counts.
        countedBeforeTheChunk.push_back(engine->progress().bytesTransferred());
        // Chunk 0 again: the file is sent from its start, not continued.
        const ReceivedMessage reply = co_await source.sendChunk("~/part.bin", 0, big.left(kMiB));
        answer = reply.header;
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return true;
    });
    EXPECT_EQ(countedBeforeTheChunk, std::vector<quint64>{quint64(kMiB)});
    EXPECT_EQ(answer.fileKept, true);
    EXPECT_EQ(home.read("part.bin"), "mine");
    // Once the file is kept, that MiB no longer counts.
    EXPECT_EQ(engine->progress().bytesTransferred(), 0u);
    // The kept file counts as skipped.
    EXPECT_EQ(engine->progress().ownAccount().filesSkipped, 1);
}

TEST_F(DestinationTransfer, AnInterruptedOverwriteKeepsTheOldFileAndTheResumedRunFinishesIt)
{
    const QByteArray content = pattern(3 * kMiB, 'r');
    // An existing file that the three-MiB content will overwrite.
    home.write("big.bin", "the old content");
    const auto manifest = test::manifestOf(kTransferID, {{"~/big.bin", content}});

    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        // Two of the three chunks, then the connection drops.
        co_await source->sendChunk("~/big.bin", 0, content.left(kMiB));
        co_await source->sendChunk("~/big.bin", 1, content.mid(kMiB, kMiB));
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    // The old content is untouched: the chunks were not written over the file itself.
    EXPECT_EQ(home.read("big.bin"), "the old content");
    EXPECT_EQ(engine->progress().error(), TransferError::connectionLost().description());
    // A lost connection leaves the run resumable.
    EXPECT_TRUE(engine->progress().isResumable());
    const auto saved = checkpointOnDisk();
    ASSERT_TRUE(saved) << "the loop saves what it had when it stops";
    ASSERT_TRUE(saved->inProgressFile);
    // Chunk 1 was the last acknowledged, and two MiB were received.
    EXPECT_EQ(saved->inProgressFile->lastAcknowledgedChunk, 1u);
    EXPECT_EQ(saved->totalBytesReceived, quint64(2 * kMiB));

    restart();
    std::optional<ResumeState> offered;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        const auto ack = co_await source.sendManifest(manifest);
        // With a checkpoint on disk, the manifestAck's payload is the ResumeState on offer.
        if (ack.payload)
            offered = json::decode<ResumeState>(*ack.payload);
        // Resumes at chunk 2, the one after the last acknowledged.
        const bool ok = co_await source.sendFile("~/big.bin", content, 2);
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->inProgressFile->lastAcknowledgedChunk, 1u);
    EXPECT_EQ(home.read("big.bin"), content);
    // The run finished, so the checkpoint is gone, and the entry list below shows no temporary
    // sibling.
    EXPECT_FALSE(QFile::exists(checkpointPath()));
    EXPECT_EQ(homeEntries(), QStringList({"big.bin"}));
}

// A process killed while it saved a checkpoint or rewrote its journal leaves a hidden copy
// beside it: the transfer's next run removes its own, the program's next start every one.
TEST_F(DestinationTransfer, SavesAKilledProcessLeftHalfMadeAreGoneAtTheNextStart)
{
    // The folder where the checkpoints and journals and their half-made copies live.
    const QString folder = ResumeState::transfersDirectory();
    // Writes a small checkpoint-like body, as a save cut short could leave.
    const auto write = [&](const QString& name) {
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"completedFiles\": [\"~/a\"]}");
    };
    // Half-made copies are named after the file being saved, with a dot in front and a suffix
    // after it.
    const QString own = QStringLiteral(".") + kTransferID;
    // This transfer's half-made checkpoint and journal copies, followed by three copies named
    // otherwise.
    write(own + ".json.Ab12Cd");
    write(own + ".temporaries.x9Y8z7");
    write(".OTHER-TRANSFER.json.Qw3rTy");
    write("notes.json.Qw3rTy");
    write(".OTHER-TRANSFER.json.toolong1");

    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "a"}});
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        const bool ok = co_await source.sendFile("~/a", "a");
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    const auto left = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    // After the run, only the two copies named after this transfer are gone; the other three stay.
    EXPECT_EQ(left(), QStringList({".OTHER-TRANSFER.json.Qw3rTy", ".OTHER-TRANSFER.json.toolong1", "notes.json.Qw3rTy"}))
        << "the run removes its own";

    // At program start, every transfer's copy of that form is removed. A name without the leading
    // dot and one with a longer suffix are not, as the expected list shows.
    TransferLeftovers::removeInterruptedSaves();
    EXPECT_EQ(left(), QStringList({".OTHER-TRANSFER.json.toolong1", "notes.json.Qw3rTy"}))
        << "the start removes every transfer's, and nothing named otherwise";
}

// Discarding an unfinished transfer takes its checkpoint, its journal and the temporary file of
// the file it had not finished; what it put in place stays.
TEST_F(DestinationTransfer, ADiscardedTransferLeavesNoJournalAndNoTemporaryFile)
{
    const QByteArray big = pattern(3 * kMiB, 'd');
    const auto manifest = test::manifestOf(kTransferID, {{"~/a.txt", "a"}, {"~/big.bin", big}});
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        // a.txt is placed whole; big.bin has one of its three chunks in a temporary file when the
        // connection drops.
        co_await source->sendFile("~/a.txt", "a");
        co_await source->sendChunk("~/big.bin", 0, big.left(kMiB));
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    // The journal that lists this transfer's temporary files.
    const QString journal = ResumeState::transfersDirectory() + "/" + kTransferID + ".temporaries";
    ASSERT_TRUE(checkpointOnDisk());
    ASSERT_TRUE(QFile::exists(journal));
    ASSERT_EQ(homeEntries().size(), 2) << "the file put in place and the temporary file";
    // While its checkpoint is present the transfer can be resumed, so it is not listed as a
    // leftover.
    EXPECT_TRUE(TransferLeftovers::withoutCheckpoint().isEmpty()) << "it is offered to go on from";
    // Killed before its first save, it could not be taken up: only its journal tells of it.
    QFile::rename(checkpointPath(), checkpointPath() + ".kept");
    // Without the checkpoint, only the journal shows the transfer, and it is listed.
    EXPECT_EQ(TransferLeftovers::withoutCheckpoint(), QStringList{kTransferID});
    // Restored so that discard, below, finds both files.
    QFile::rename(checkpointPath() + ".kept", checkpointPath());

    // A default-constructed HelperInstaller, passed to discard.
    HelperInstaller noHelper;
    // Removes the checkpoint, the journal and the temporary file; a.txt, already placed, stays.
    ASSERT_TRUE(test::run(TransferLeftovers::discard(kTransferID, noHelper)));

    EXPECT_FALSE(QFile::exists(checkpointPath()));
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_EQ(homeEntries(), QStringList({"a.txt"}));
    // No checkpoint of any transfer remains.
    EXPECT_TRUE(ResumeState::listAll().isEmpty());
}

// Sets or clears the immutable flag, which keeps even root from removing what is in a folder;
// false where the file system or the process may not.
bool setImmutable(const QString& path, bool on)
{
    // A directory can be opened read-only, which is all the flag ioctls need.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // Reads the current flags first, so that only the immutable bit changes.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // Writes the flags only if reading them succeeded. The descriptor is closed in either case.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// A run killed right after making a temporary file that no checkpoint lists yet, and a
// temporary file whose removal failed because its folder could not be written: the next run
// of the transfer and the end of the transfer remove them, and nothing not named as this
// transfer's temporary files is touched.
TEST_F(DestinationTransfer, NoTemporaryFileOfTheTransferOutlivesIt)
{
    const QByteArray big = pattern(3 * kMiB, 'k');
    const auto manifest = test::manifestOf(kTransferID, {{"~/d/big.bin", big}, {"~/d/small.txt", "small"}});
    // A file in d whose name has the temporary-file form but which this transfer never made; it
    // must survive everything below.
    home.write("d/.own.zuvo-0123456789abcdef", "the destination's own");
    const QStringList expected{"d", "d/.own.zuvo-0123456789abcdef", "d/big.bin", "d/small.txt"};
    // Anything in the home beyond the expected entries counts as a temporary file.
    const auto temporaries = [&] {
        QStringList found;
        for (const QString& entry : homeEntries()) {
            if (!expected.contains(entry))
                found.append(entry);
        }
        return found;
    };

    // Killed right after the first chunk: no checkpoint on disk names the file.
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->sendChunk("~/d/big.bin", 0, big.left(kMiB));
    }()));
    ASSERT_EQ(temporaries().size(), 1) << "the file arrives in a temporary sibling";
    // Without a checkpoint, the next run cannot continue the file; only the journal names its
    // temporary file.
    QFile::remove(checkpointPath());
    restart();
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // small.txt is sent only if big.bin succeeded.
        const bool ok = co_await source.sendFile("~/d/big.bin", big) && co_await source.sendFile("~/d/small.txt", "small");
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(temporaries(), QStringList()) << "the killed run's temporary file is gone";
    EXPECT_EQ(home.read("d/.own.zuvo-0123456789abcdef"), "the destination's own");

    // A file the source gives up while its folder cannot be changed, then a kill: the
    // temporary file stays until the next run, which removes it; so does the end of a run.
    if (::geteuid() != 0 || !setImmutable(home.file("d"), true) || !setImmutable(home.file("d"), false))
        GTEST_SKIP() << "needs root and a file system with an immutable flag";
    // Each case leaves a temporary file that the skip could not remove. In one case a new run
    // removes it, in the other the end of the same run does.
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "removed by the next run" : "removed at the end of the run");
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        start();
        ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
            co_await source->sendManifest(manifest);
            co_await source->sendChunk("~/d/big.bin", 0, big.left(kMiB));
            // d is made unchangeable after big.bin's temporary file exists in it, so removing that
            // file on the skip fails.
            setImmutable(home.file("d"), true);
            co_await source->send(ScriptedSource::header(MessageType::fileSkip, "~/d/big.bin"));
            co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        }()));
        EXPECT_EQ(temporaries().size(), 1) << "its removal failed";
        // Cleared before any removal is tried again.
        ASSERT_TRUE(setImmutable(home.file("d"), false));
        // restart drops the old loop without finishing it, as a kill would, and the new run sends
        // the manifest again.
        if (killed) {
            restart();
            start();
            ASSERT_TRUE(test::run(source->sendManifest(manifest)));
        }
        // Either way the transfer completes here, which must remove the temporary file.
        ASSERT_TRUE(test::run(source->send(ScriptedSource::header(MessageType::transferComplete))));
        ASSERT_TRUE(finish());
        EXPECT_TRUE(engine->progress().isComplete());
        EXPECT_EQ(temporaries(), QStringList());
        // The big.bin placed earlier in the test is still whole; the skipped attempt did not touch
        // it.
        EXPECT_EQ(home.read("d/big.bin"), big);
        EXPECT_FALSE(QFile::exists(ResumeState::transfersDirectory() + "/" + kTransferID + ".temporaries"))
            << "the journal of temporary files ends with the transfer";
    }
}

TEST_F(DestinationTransfer, OffersNoResumePointForAFileThatChangedOrWhoseTemporaryFileIsGoneOrShort)
{
    const QByteArray content = pattern(3 * kMiB, 's');
    const QDateTime modified(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC);
    // A fixed name of the temporary-file form that the checkpoint may or may not record.
    const QString temporaryName = ".big.bin.zuvo-00000000000000aa";
    // written is the byte count in the temporary file, with -1 for none. recordedSize and
    // recordedTime describe the source file as the checkpoint saw it. offered says whether the
    // resume point must be offered.
    const struct {
        const char* name;
        qsizetype written;
        std::optional<quint64> recordedSize;
        std::optional<QDateTime> recordedTime;
        bool offered;
    } cases[] = {
        {"the file as recorded", 2 * kMiB, 3 * kMiB, modified, true},
        {"no temporary file", -1, 3 * kMiB, modified, false},
        {"a short temporary file", kMiB, 3 * kMiB, modified, false},
        {"the source's file has another size now", 2 * kMiB, 4 * kMiB, modified, false},
        {"the source's file has another time now", 2 * kMiB, 3 * kMiB, modified.addSecs(-1), false},
        {"a checkpoint that names no temporary file", 2 * kMiB, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        // A checkpoint written directly, with one completed file and big.bin in progress.
        ResumeState state;
        state.transferID = kTransferID;
        state.createdAt = state.updatedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        state.completedFiles = {"~/done.txt"};
        state.inProgressFile = ResumeState::InProgressFile{"~/big.bin", "userFiles", 1, 2 * kMiB};
        // The checkpoint names the temporary file, with its recorded size and time, only when a
        // size is recorded.
        if (c.recordedSize) {
            state.inProgressFile->temporaryName = temporaryName;
            state.inProgressFile->size = c.recordedSize;
            state.inProgressFile->sourceModified = c.recordedTime;
        }
        ASSERT_TRUE(state.save());
        // Any temporary file from the previous case is removed before this case's is written.
        QFile::remove(home.file(temporaryName));
        if (c.written >= 0)
            home.write(temporaryName, content.left(c.written));
        std::optional<ResumeState> offered;
        auto manifest = test::manifestOf(kTransferID, {{"~/big.bin", content}});
        // The manifest's time matches the recorded one except in the case that records one second
        // earlier, and the recorded 3 MiB matches except in the 4 MiB case.
        manifest.modifyItem(0, [&](auto& item) { item.sourceModified = modified; });
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            const auto ack = co_await source.sendManifest(manifest);
            // A checkpoint exists in every case, so the ack always has a payload.
            offered = json::decode<ResumeState>(*ack.payload);
            // The source ends the run with an error; only the offer matters here.
            co_await source.send(ScriptedSource::header(MessageType::error));
            co_return true;
        });
        ASSERT_TRUE(offered);
        // Completed files are offered in every case; only the file in progress can be left out.
        EXPECT_EQ(offered->completedFiles, QStringList({"~/done.txt"}));
        EXPECT_EQ(offered->inProgressFile.has_value(), c.offered) << "otherwise the file starts again";
        // A temporary file the checkpoint does not name is no file of this transfer's.
        EXPECT_EQ(QFile::exists(home.file(temporaryName)), c.offered || (c.written >= 0 && !c.recordedSize))
            << "a temporary file not continued goes";
        // Waits for saves in flight before the next case clears the transfers folder.
        test::run(TransferEngineTestAccess::flushCheckpoints(*engine));
    }
}

TEST_F(DestinationTransfer, SavesTheCheckpointBySizeAndTimeAndAtEveryCategoryEnd)
{
    // 66 MiB: chunks 0 to 65.
    const QByteArray big = pattern(66 * kMiB, 'b');
    std::vector<std::pair<QString, QByteArray>> files{{"~/big.bin", big}};
    // Thirty one-byte files, all completed while the fake clock stands still.
    for (int i = 0; i < 30; ++i)
        files.push_back({QStringLiteral("~/small/%1").arg(i), "x"});
    const auto manifest = test::manifestOf(kTransferID, files);

    start();
    std::optional<ResumeState> afterSmallFiles, afterBigChunk, afterTimePassed;
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        for (int i = 0; i < 30; ++i)
            co_await source->sendFile(QStringLiteral("~/small/%1").arg(i), "x");
        // No save yet: thirty files, no time passed, and far less than 64 MiB written.
        afterSmallFiles = co_await savedCheckpoint();
        // Chunks 0 to 63, 64 MiB in all, still with no time passed.
        for (quint32 chunk = 0; chunk < 64; ++chunk)
            co_await source->sendChunk("~/big.bin", chunk, big.mid(qsizetype(chunk) * kMiB, kMiB));
        afterBigChunk = co_await savedCheckpoint();
        // One second later, a single chunk is enough for another save.
        clock.advance(1s);
        co_await source->sendChunk("~/big.bin", 64, big.mid(64 * kMiB, kMiB));
        afterTimePassed = co_await savedCheckpoint();
        co_await source->sendChunk("~/big.bin", 65, big.mid(65 * kMiB, kMiB));
        // A category's end also saves, though neither a second nor 64 MiB has passed since the
        // last save.
        co_await source->send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source->verify();
    }()));
    // Read before the disconnect, so the save the loop makes when it stops cannot be what is
    // found.
    const auto afterCategory = checkpointOnDisk();
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());

    EXPECT_FALSE(afterSmallFiles) << "thirty small files within a second make no save";
    ASSERT_TRUE(afterBigChunk);
    EXPECT_EQ(afterBigChunk->completedFiles.size(), 30);
    EXPECT_EQ(afterBigChunk->inProgressFile->lastAcknowledgedChunk, 63u) << "saved once 64 MiB were written";
    ASSERT_TRUE(afterTimePassed);
    EXPECT_EQ(afterTimePassed->inProgressFile->lastAcknowledgedChunk, 64u) << "saved once a second passed";
    ASSERT_TRUE(afterCategory);
    EXPECT_EQ(afterCategory->completedCategories, QStringList({"userFiles"}));
    EXPECT_EQ(afterCategory->inProgressFile->lastAcknowledgedChunk, 65u);
}

TEST_F(DestinationTransfer, RecordsSkippedFilesAndFollowsTheSourcesOtherMessages)
{
    // Both files belong to applicationData.
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "a"}, {"~/b", "b"}}, "applicationData");
    std::vector<bool> pausedSeen;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // A category missing from the manifest still becomes the current one.
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "mysteryCategory"));
        // A categoryStart with no name leaves the current category as it was.
        co_await source.send(ScriptedSource::header(MessageType::categoryStart));
        // Recorded as a file error, "Skipped by source", under the file's own category.
        co_await source.send(ScriptedSource::header(MessageType::fileSkip, "~/a"));
        // A path the manifest does not list, with the source's reason; its issue goes under the
        // current category.
        MessageHeader denied = ScriptedSource::header(MessageType::fileSkip, "~/not-in-manifest");
        denied.errorMessage = QStringLiteral("Permission denied");
        co_await source.send(denied);
        // Message types that travel the other way or do not belong here; none of them gets an
        // answer, as the received types show.
        for (const MessageType type : {MessageType::chunkAck, MessageType::fileAck, MessageType::manifest,
                                       MessageType::pairingConfirm, MessageType::verificationResponse})
            co_await source.send(ScriptedSource::header(type));
        // Pause does not stop the loop; the file after it is still received.
        co_await source.send(ScriptedSource::header(MessageType::pause));
        // The loop goes on receiving while paused.
        const bool ok = co_await source.sendFile("~/b", "b");
        pausedSeen.push_back(engine->progress().isPaused());
        co_await source.send(ScriptedSource::header(MessageType::resume));
        // A fileComplete with no path is not answered.
        co_await source.send(ScriptedSource::header(MessageType::fileComplete));
        // An error ends the run without completing it.
        co_await source.send(ScriptedSource::header(MessageType::error));
        co_return ok;
    });
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.currentCategoryName(), "mysteryCategory");
    ASSERT_EQ(progress.fileErrors().size(), 2);
    EXPECT_EQ(progress.fileErrors()[0].filePath, "~/a");
    EXPECT_EQ(progress.fileErrors()[0].error, "Skipped by source");
    EXPECT_EQ(progress.fileErrors()[0].categoryID, "applicationData");
    EXPECT_EQ(progress.fileErrors()[1].error, "Permission denied");
    EXPECT_EQ(progress.fileErrors()[1].categoryID, "mysteryCategory") << "a path not listed: the category in progress";
    EXPECT_EQ(pausedSeen, std::vector<bool>{true});
    EXPECT_FALSE(progress.isPaused());
    EXPECT_FALSE(engine->isPaused());
    EXPECT_EQ(home.read("b"), "b");
    EXPECT_EQ(progress.error(), "Unknown error from source");
    EXPECT_FALSE(progress.isComplete());
    // The manifestAck plus b's chunkAck and fileAck, and nothing for the other frames.
    EXPECT_EQ(source->receivedTypes(), QStringList({"manifestAck", "chunkAck", "fileAck"}));
    EXPECT_TRUE(checkpointOnDisk()) << "a run the source ended can be resumed";
}

// The folders of a category arrive, empty ones too, private from the start when the source
// keeps them so, and get the source's modes and times once the category's files are in place.
TEST_F(DestinationTransfer, FoldersArriveWithTheSourcesModesAndTimesAndEmptyOnesToo)
{
    using Folder = TransferManifest::FolderItem;
    const QDateTime t1(QDate(2021, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QDateTime t2(QDate(2022, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const QDateTime t3(QDate(2023, 3, 4), QTime(5, 6, 7), Qt::UTC);
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/Locked/inside.txt", "inside"},
                                                   {"~/Documents/notes.txt", "notes"}});
    // ~ is listed, but the home keeps its own mode. Sticky carries special bits, Plain has neither
    // mode nor time, and ~/../escape climbs out of the home.
    manifest.folders = {
        Folder{"~", "userFiles", quint16(0700), t1},
        Folder{"~/Documents", "userFiles", quint16(0700), t1},
        Folder{"~/Documents/Empty", "userFiles", quint16(0750), t2},
        Folder{"~/Documents/Locked", "userFiles", quint16(0555), t3},
        Folder{"~/Documents/Sticky", "userFiles", quint16(01777), std::nullopt},
        Folder{"~/Music/Plain", "userFiles", std::nullopt, std::nullopt},
        Folder{"~/../escape", "userFiles", quint16(0755), t1},
    };
    // Recorded before the run, to show that the 0700 listed for ~ is not applied.
    const unsigned homeMode = modeOf(home.path());
    unsigned documentsWhileReceiving = 0;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        // Read just after the category starts, before any file lands.
        documentsWhileReceiving = modeOf(home.file("Documents"));
        bool ok = co_await source.sendFile("~/Documents/Locked/inside.txt", "inside");
        ok = co_await source.sendFile("~/Documents/notes.txt", "notes") && ok;
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(documentsWhileReceiving & 077, 0u) << "private from the moment it is made";

    const auto timeOf = [&](const QString& path) { return QFileInfo(home.file(path)).lastModified().toUTC(); };
    EXPECT_EQ(modeOf(home.file("Documents")), 0700u);
    EXPECT_EQ(timeOf("Documents"), t1) << "set after everything inside it";
    EXPECT_EQ(modeOf(home.file("Documents/Empty")), 0750u);
    EXPECT_EQ(timeOf("Documents/Empty"), t2);
    EXPECT_EQ(modeOf(home.file("Documents/Locked")), 0555u);
    EXPECT_EQ(timeOf("Documents/Locked"), t3);
    EXPECT_EQ(home.read("Documents/Locked/inside.txt"), "inside") << "a read-only folder does not keep out its files";
    EXPECT_EQ(modeOf(home.file("Documents/Sticky")), 0777u) << "no sticky, setuid or setgid bit from the peer";
    EXPECT_TRUE(QFileInfo(home.file("Music/Plain")).isDir());
    EXPECT_EQ(modeOf(home.path()), homeMode) << "the home keeps its own mode";
    // The escaping folder is not made.
    EXPECT_FALSE(QFileInfo::exists(home.file("../escape")));
    // A folder is no file: what could not be made of it is an issue of its category.
    EXPECT_TRUE(engine->progress().fileErrors().isEmpty());
    ASSERT_EQ(engine->progress().categoryIssues().size(), 1);
    EXPECT_EQ(engine->progress().categoryIssues().front().path, "~/../escape");
    // Its issue is recorded with the reason "Protected path".
    EXPECT_EQ(engine->progress().categoryIssues().front().reason, "Protected path");
    ::chmod(QFile::encodeName(home.file("Documents/Locked")).constData(), 0755);
}

// Folders the account already had keep their own modes and times, however the source's were and
// whatever lands in them, even across a run stopped in the middle; only a folder the transfer
// made takes the source's, and one made by an earlier run of it counts as the transfer's.
TEST_F(DestinationTransfer, FoldersTheAccountHadKeepTheirOwnModesAndTimesAcrossARestart)
{
    using Folder = TransferManifest::FolderItem;
    const QDateTime sourceTime(QDate(2021, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QDateTime newTime(QDate(2022, 2, 3), QTime(4, 5, 6), Qt::UTC);
    // .config exists at 0700. Documents exists with a file in it and is then made 0500, so its
    // owner cannot write to it.
    home.mkdir(".config", 0700);
    home.write("Documents/mine.txt", "mine");
    ASSERT_EQ(::chmod(QFile::encodeName(home.file("Documents")).constData(), 0500), 0);
    // A fixed past time, set on both folders before the transfer.
    const struct timespec was[2] = {{1'400'000'000, 123}, {1'400'000'000, 123}};
    const auto setTime = [&](const QString& folder, const struct timespec* times) {
        return ::utimensat(AT_FDCWD, QFile::encodeName(home.file(folder)).constData(), times, 0) == 0;
    };
    ASSERT_TRUE(setTime(".config", was) && setTime("Documents", was));
    const auto stateOf = [&](const QString& folder) {
        struct stat info {};
        ::stat(QFile::encodeName(home.file(folder)).constData(), &info);
        // FolderState::of reads the stat result, so the states compared below come from the same
        // fields each time.
        return FolderState::of(info);
    };
    const FolderState config = stateOf(".config");
    const FolderState documents = stateOf("Documents");

    auto manifest = test::manifestOf(kTransferID, {{"~/.config/app.conf", "settings"},
                                                   {"~/Documents/mine.txt", "theirs"},
                                                   {"~/Documents/new/a.txt", "a"}});
    // The source lists both existing folders with its own 0755 and time, and one new folder with
    // 0750 and another time.
    manifest.folders = {
        Folder{"~/.config", "userFiles", quint16(0755), sourceTime},
        Folder{"~/Documents", "userFiles", quint16(0755), sourceTime},
        Folder{"~/Documents/new", "userFiles", quint16(0750), newTime},
    };
    // Skip keeps mine.txt in the second run.
    engine->setConflictPolicy(ConflictPolicy::skip);
    // The first run stops in the middle of the category.
    unsigned documentsWhileReceiving = 0;
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        // Landing new/a.txt requires making Documents/new inside the 0500 Documents.
        co_await source->sendFile("~/Documents/new/a.txt", "a");
        documentsWhileReceiving = modeOf(home.file("Documents"));
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    EXPECT_EQ(documentsWhileReceiving, 0700u) << "writable for its owner while files are placed in it";
    EXPECT_EQ(stateOf("Documents"), documents) << "given back when the run ends";
    EXPECT_EQ(stateOf(".config"), config);
    const auto saved = checkpointOnDisk();
    ASSERT_TRUE(saved);
    // The checkpoint records the folder this run made and the states of the folders that were
    // already there.
    EXPECT_EQ(saved->madeFolders, QStringList({"~/Documents/new"}));
    EXPECT_EQ(saved->foundFolders,
              (std::map<QString, FolderState>{{"~/.config", config}, {"~/Documents", documents}}));

    // As a run killed in the middle leaves them: opened, with the times of what landed.
    ASSERT_EQ(::chmod(QFile::encodeName(home.file("Documents")).constData(), 0700), 0);
    // UTIME_NOW stamps both folders with the current time, as files landing in them would.
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_TRUE(setTime("Documents", now) && setTime(".config", now));

    restart();
    engine->setConflictPolicy(ConflictPolicy::skip);
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        bool ok = co_await source.sendFile("~/.config/app.conf", "settings");
        ok = co_await source.sendFile("~/Documents/mine.txt", "theirs") && ok;
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(home.read(".config/app.conf"), "settings");
    EXPECT_EQ(home.read("Documents/mine.txt"), "mine");
    EXPECT_EQ(stateOf(".config"), config) << "its own mode and time, though a file landed in it";
    EXPECT_EQ(stateOf("Documents"), documents) << "its own, as before the first run opened it";
    EXPECT_EQ(modeOf(home.file("Documents/new")), 0750u) << "made by the transfer's first run";
    EXPECT_EQ(QFileInfo(home.file("Documents/new")).lastModified().toUTC(), newTime);
    ::chmod(QFile::encodeName(home.file("Documents")).constData(), 0755);
}

// A file whose place holds the very bytes the source sends is that file: nothing new lands
// there. Under Overwrite it counts as moved; under Skip it is kept, as any file there; in a later
// run of the transfer, which may have placed it before its checkpoint said so, it counts as
// moved whatever the policy. A different file there of the same length is never taken for it.
TEST_F(DestinationTransfer, AFileWhosePlaceHoldsItsBytesAlreadyIsNotPlacedAgain)
{
    // Two chunks. other differs from content by one byte in the second chunk, so the two have the
    // same first chunk and the same length.
    const QByteArray content = pattern(kMiB + 10, 'x');
    QByteArray other = content;
    other[kMiB + 5] = 'O';
    // A two-chunk file sent first; in the resumed cases, the earlier run received its first chunk.
    const QByteArray big = pattern(2 * kMiB, 'g');
    struct Case {
        const char* what;
        ConflictPolicy policy;
        // A run of the transfer stopped before this one.
        bool resumed;
        QByteArray there;
        // The file there stays the very file it was.
        bool stays;
        bool kept;
    };
    // stays means the inode and bytes at the place are unchanged; kept is the last fileKept the
    // source hears. The same bytes stay in every case, but they count as kept only under skip in a
    // first run.
    const std::vector<Case> cases{
        {"same bytes under Overwrite", ConflictPolicy::overwrite, false, content, true, false},
        {"other bytes under Overwrite", ConflictPolicy::overwrite, false, other, false, false},
        {"same bytes under Skip", ConflictPolicy::skip, false, content, true, true},
        {"same bytes under Skip in a later run", ConflictPolicy::skip, true, content, true, false},
        {"other bytes under Skip in a later run", ConflictPolicy::skip, true, other, true, true},
        {"same bytes under Overwrite in a later run", ConflictPolicy::overwrite, true, content, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        // Each case starts without Documents and without big.bin.
        QDir(home.file("Documents")).removeRecursively();
        QFile::remove(home.file("big.bin"));
        engine->setConflictPolicy(c.policy);
        const auto manifest = test::manifestOf(kTransferID, {{"~/big.bin", big}, {"~/Documents/x.txt", content}});
        // A first run receives chunk 0 of big.bin and disconnects, leaving a checkpoint, so that
        // the next run is a later run of the same transfer.
        if (c.resumed) {
            start();
            ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
                co_await source->sendManifest(manifest);
                co_await source->sendChunk("~/big.bin", 0, big.left(kMiB));
            }()));
            sourceConnection->disconnect();
            ASSERT_TRUE(finish());
            ASSERT_TRUE(checkpointOnDisk());
            restart();
            engine->setConflictPolicy(c.policy);
        }
        // Written after any earlier run, so the transfer did not place it.
        const QString path = home.write("Documents/x.txt", c.there);
        // The inode before the run. An unchanged inode afterwards shows that nothing new was moved
        // into the place.
        const struct stat before = [&] {
            struct stat info {};
            ::stat(QFile::encodeName(path).constData(), &info);
            return info;
        }();
        std::vector<bool> toldKept;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            // A resumed run continues big.bin from chunk 1.
            const int firstChunk = c.resumed ? 1 : 0;
            co_await source.sendFile("~/big.bin", big, firstChunk);
            const ReceivedMessage first = co_await source.sendChunk("~/Documents/x.txt", 0, content.left(kMiB));
            toldKept.push_back(first.header.fileKept.value_or(false));
            // Only a file not kept at its first chunk gets the rest of its chunks and a
            // completion, whose answer then decides.
            if (!toldKept.back()) {
                co_await source.sendChunk("~/Documents/x.txt", 1, content.mid(kMiB));
                const ReceivedMessage done = co_await source.completeFile("~/Documents/x.txt", content);
                toldKept.push_back(done.header.fileKept.value_or(false));
            }
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.stays) << "nothing new lands over the same bytes";
        EXPECT_EQ(home.read("Documents/x.txt"), c.stays ? c.there : content);
        EXPECT_EQ(toldKept.back(), c.kept);
        EXPECT_EQ(engine->manifest()->item(1).transferStatus, c.kept ? TransferManifest::FileTransferStatus::skipped
                                                                     : TransferManifest::FileTransferStatus::completed);
        EXPECT_EQ(engine->progress().conflictsResolved().isEmpty(), !c.kept && c.stays)
            << "a file that is this one met no other";
        EXPECT_EQ(QDir(home.file("Documents")).entryList(QDir::Files | QDir::Hidden), QStringList({"x.txt"}))
            << "no copy and no temporary file is left";
    }
}

TEST_F(DestinationTransfer, WhatTheSourceDidNotTakeIsAFileIssueOfItsCategoryWhenTheCategoryStarts)
{
    auto manifest = test::manifestOf(kTransferID, {{"~/a", "a"}});
    // Two categories, in that order.
    manifest.categoryIDs = manifest.categoryOrder = {"userFiles", "applicationData"};
    // Entries the source did not take, each with its category and its reason.
    manifest.unlisted = {{"~/Documents/link", "userFiles", "A symbolic link: not moved"},
                         {"~/.config/app/socket", "applicationData", "A socket: not moved"},
                         {"~/Music/fifo", "userFiles", "A named pipe: not moved"}};
    std::vector<qsizetype> issuesAtStart;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // Zero right after the manifest: nothing is reported before its category starts.
        issuesAtStart.push_back(engine->progress().fileErrors().size());
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        const bool ok = co_await source.sendFile("~/a", "a");
        // Two after userFiles starts: that category's link and pipe, but not the socket.
        issuesAtStart.push_back(engine->progress().fileErrors().size());
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "applicationData"));
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "applicationData"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    EXPECT_EQ(issuesAtStart, (std::vector<qsizetype>{0, 2}));
    QStringList issues;
    for (const FileError& error : engine->progress().fileErrors())
        issues.append(error.categoryID + " " + error.filePath + ": " + error.error);
    // userFiles' two issues come first, in listed order, then applicationData's socket once its
    // category starts.
    EXPECT_EQ(issues, QStringList({"userFiles ~/Documents/link: A symbolic link: not moved",
                                   "userFiles ~/Music/fifo: A named pipe: not moved",
                                   "applicationData ~/.config/app/socket: A socket: not moved"}));
    EXPECT_EQ(homeEntries(), QStringList{"a"}) << "nothing is made for them";
    EXPECT_TRUE(engine->progress().isComplete());
}

TEST_F(DestinationTransfer, HowTheSourceEndsTheTransferIsWhatThisSideShows)
{
    // Every case's last frame carries the same message text; only the type, the code and the
    // mismatch count differ.
    const auto frame = [](MessageType type, std::optional<QString> code, std::optional<quint32> mismatches) {
        MessageHeader header = ScriptedSource::header(type);
        header.errorCode = std::move(code);
        header.errorMessage = QStringLiteral("The transfer was cancelled on the other Mac");
        header.mismatchCount = mismatches;
        return header;
    };
    // The code "cancelled" ends the run cancelled, with no error and no checkpoint. Another code
    // is an error that keeps the checkpoint for a resume. transferComplete completes the run, with
    // its mismatch count capped.
    const struct {
        const char* name;
        MessageHeader last;
        bool cancelled;
        std::optional<QString> error;
        bool complete;
        qint64 mismatches;
        bool checkpointKept;
    } cases[] = {
        {"cancelled there", frame(MessageType::error, "cancelled", std::nullopt), true, std::nullopt, false, 0, false},
        {"failed there", frame(MessageType::error, "other", std::nullopt), false,
         "The transfer was cancelled on the other Mac", false, 0, true},
        {"complete with mismatches", frame(MessageType::transferComplete, std::nullopt, 1), false, std::nullopt, true,
         1, false},
        {"complete with more mismatches than files answered for", frame(MessageType::transferComplete, std::nullopt, 3),
         false, std::nullopt, true, 1, false},
        {"complete", frame(MessageType::transferComplete, std::nullopt, std::nullopt), false, std::nullopt, true, 0,
         false},
    };
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "a"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            const bool ok = co_await source.sendFile("~/a", "a");
            // Only a run that completes is verified first, so the destination has answered for ~/a
            // before the mismatch count arrives.
            if (c.last.type == MessageType::transferComplete)
                co_await source.verify();
            co_await source.send(c.last);
            co_return ok;
        });
        const TransferProgress& progress = engine->progress();
        EXPECT_EQ(progress.isCancelled(), c.cancelled);
        EXPECT_EQ(progress.error(), c.error);
        EXPECT_EQ(progress.isComplete(), c.complete);
        // Three mismatches reported for the single file answered for count as one.
        EXPECT_EQ(progress.mismatchCount(), c.mismatches);
        EXPECT_FALSE(progress.isTransferring());
        EXPECT_EQ(checkpointOnDisk().has_value(), c.checkpointKept)
            << "a failed transfer can be resumed; a cancelled one leaves nothing to go on from";
    }
}

// The source's user cancels: this side answers with what landed here under the source's start
// and end, then removes it again, after which the account both show counts none of it as moved.
TEST_F(DestinationTransfer, TheSourcesCancelIsAnsweredWithTheAccountBothShow)
{
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "a"}, {"~/b", "bb"}});
    TransferAccount sent;
    // The source's start and end, 69 seconds apart, and a filesCompleted of 7 that must not be
    // taken over.
    sent.startedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 0), Qt::UTC);
    sent.endedAt = sent.startedAt->addSecs(69);
    sent.sourceHostname = QStringLiteral("old-laptop");
    sent.filesCompleted = 7;
    std::optional<MessageHeader> answer;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        const bool ok = co_await source.sendFile("~/a", "a");
        MessageHeader cancel = ScriptedSource::header(MessageType::error);
        cancel.errorCode = QStringLiteral("cancelled");
        cancel.account = sent;
        co_await source.send(cancel);
        // The destination answers the cancel; the header of that answer is read here.
        answer = (co_await source.receive()).header;
        co_return ok;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->errorCode, "cancelled");
    const std::optional<TransferAccount>& agreed = engine->progress().agreedAccount();
    ASSERT_TRUE(agreed);
    ASSERT_TRUE(answer->account);
    EXPECT_FALSE(answer->account->entries) << "its entries stay here";
    EXPECT_EQ(answer->account->filesCompleted, 1) << "what landed here when it answered";
    EXPECT_EQ(agreed->filesCompleted, 0) << "what landed was removed again";
    EXPECT_EQ(agreed->bytesTransferred, 0u);
    EXPECT_EQ(agreed->totalFiles, 2);
    EXPECT_EQ(agreed->startedAt, sent.startedAt) << "the run as the source measured it";
    EXPECT_EQ(agreed->endedAt, sent.endedAt);
    EXPECT_EQ(agreed->sourceHostname, QStringLiteral("old-laptop"));
    EXPECT_TRUE(engine->progress().isCancelled());
    EXPECT_FALSE(checkpointOnDisk()) << "ended as this side's own cancel ends";
    // a.txt, placed before the cancel, was removed again.
    EXPECT_EQ(homeEntries(), QStringList()) << "what landed goes";
}

// A cancel removes the folders the transfer made that it leaves empty, the deepest first: those
// a file's placing made on the way to it, and a listed empty folder with the one above it and
// the folders of a file's temporary part that an earlier run of the transfer made, which its
// checkpoint keeps. A folder that was there before stays, empty as it is, and so does one the
// person made while the run went on, though it was missing when the manifest came. Where the
// person made a folder of the transfer's unchangeable, the empty folders in it that the cancel
// cannot remove are named, and no other folder is.
TEST_F(DestinationTransfer, ACancelRemovesTheEmptyFoldersTheTransferMadeInThisRunOrAnEarlierOne)
{
    using Folder = TransferManifest::FolderItem;
    const QByteArray big = pattern(3 * kMiB, 'f');
    // A probe folder shows whether the immutable flag can be set and cleared here; it is removed
    // again before the transfer.
    const QString probe = home.mkdir("probe");
    const bool immutable = ::geteuid() == 0 && setImmutable(probe, true) && setImmutable(probe, false);
    ASSERT_TRUE(QDir(probe).removeRecursively());
    // A folder that exists before the transfer and is also listed in the manifest.
    home.mkdir("Documents/Before");
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/a/b/c/deep.txt", "deep"},
                                                   {"~/Documents/a/b/other/other.txt", "other"},
                                                   {"~/Videos/v/big.bin", big},
                                                   {"~/Later/late.txt", "late"}});
    // Before exists already. Pictures/Empty does not, so the first run makes it along with
    // Pictures above it.
    manifest.folders = {Folder{"~/Documents/Before", "userFiles", quint16(0755), std::nullopt},
                        Folder{"~/Pictures/Empty", "userFiles", quint16(0755), std::nullopt}};
    // The first run makes the listed folders and begins the large file, then the connection goes.
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        // One MiB of big.bin lands in a temporary file, for which Videos and Videos/v are made.
        co_await source->sendChunk("~/Videos/v/big.bin", 0, big.left(kMiB));
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    const auto saved = checkpointOnDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->madeFolderPlaces, QStringList({"~/Pictures", "~/Pictures/Empty", "~/Videos", "~/Videos/v"}))
        << "the folders it made, whatever made them; not the one that was there";

    // The next run goes on from there. While it does, the person makes the folder the last file
    // would land in; then the source's user cancels.
    restart();
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // Later is made by the person after the manifest arrives, though late.txt would land in
        // it; it must outlive the cancel.
        home.mkdir("Later");
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        // These place files under folders the second run makes: Documents/a, a/b, a/b/c and
        // a/b/other.
        bool ok = co_await source.sendFile("~/Documents/a/b/c/deep.txt", "deep");
        ok = co_await source.sendFile("~/Documents/a/b/other/other.txt", "other") && ok;
        // When the flag is available, a/b is made unchangeable, so c and other inside it cannot be
        // removed.
        if (immutable) {
            EXPECT_TRUE(setImmutable(home.file("Documents/a/b"), true));
        }
        MessageHeader cancel = ScriptedSource::header(MessageType::error);
        cancel.errorCode = QStringLiteral("cancelled");
        // An empty account, standing for the one the source settles.
        cancel.account = TransferAccount();
        co_await source.send(cancel);
        // Reads the destination's answer to the cancel.
        co_await source.receive();
        co_return ok;
    });
    EXPECT_TRUE(engine->progress().isCancelled());
    EXPECT_FALSE(checkpointOnDisk());
    if (!immutable) {
        // Without the flag, everything the transfer made is gone: only Documents, Before and Later
        // remain.
        EXPECT_EQ(homeEntries(), QStringList({"Documents", "Documents/Before", "Later"}));
        EXPECT_TRUE(engine->progress().categoryIssues().isEmpty()) << "no folder is named";
        return;
    }
    // Cleared so that the folders can be listed now and removed afterwards.
    ASSERT_TRUE(setImmutable(home.file("Documents/a/b"), false));
    EXPECT_EQ(homeEntries(), QStringList({"Documents", "Documents/Before", "Documents/a", "Documents/a/b",
                                          "Documents/a/b/c", "Documents/a/b/other", "Later"}))
        << "the files go; the folders in the unchangeable one stay, and so do those that hold them";
    QStringList named;
    for (const TransferAccount::Entry& issue : engine->progress().categoryIssues())
        named.append(issue.path + " (" + issue.categoryID + "): " + issue.reason);
    const QString left = QStringLiteral(" (userFiles): Left here: the cancel could not remove this folder the "
                                        "transfer made (Operation not permitted). Remove it if it is not wanted.");
    EXPECT_EQ(named, QStringList({"~/Documents/a/b/c" + left, "~/Documents/a/b/other" + left}))
        << "only the empty ones it could not remove are named";
}

TEST_F(DestinationTransfer, ACancelHereEndsAfterTheFrameInHandTellsTheSourceAndTakesItsAccount)
{
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "aaa"}});
    TransferAccount settled;
    // The source's settled account claims three bytes; the agreed account must show zero once the
    // file is removed.
    settled.bytesTransferred = 3;
    settled.totalFiles = 1;
    settled.sourceHostname = QStringLiteral("old-laptop");
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // Sets the cancelled flag before the chunk is sent, so that the cancel comes while that
        // frame is in hand.
        TransferEngineTestAccess::setCancelled(*engine, true);
        // The chunk is still answered with an acknowledgement, and the cancel follows.
        const auto answer = co_await source.sendChunk("~/a", 0, "aaa");
        // The cancel follows the answer to the chunk in hand, with what landed here.
        const ReceivedMessage cancel = co_await source.receive();
        // The source answers the cancel with its settled account.
        MessageHeader reply = ScriptedSource::header(MessageType::error);
        reply.errorCode = QStringLiteral("cancelled");
        reply.account = settled;
        co_await source.send(reply);
        // The cancel reports the three bytes that had landed before they were removed.
        co_return answer.header.type == MessageType::chunkAck && cancel.header.errorCode == "cancelled"
            && cancel.header.account && cancel.header.account->bytesTransferred == 3;
    });
    EXPECT_FALSE(engine->progress().error());
    EXPECT_FALSE(engine->progress().isTransferring());
    EXPECT_TRUE(engine->progress().isCancelled());
    const std::optional<TransferAccount>& agreed = engine->progress().agreedAccount();
    ASSERT_TRUE(agreed);
    EXPECT_EQ(agreed->sourceHostname, settled.sourceHostname) << "the source's answer names the run";
    EXPECT_EQ(agreed->bytesTransferred, 0u) << "what arrived of the file in progress went with it";
    EXPECT_EQ(agreed->totalFiles, 1);
    EXPECT_EQ(source->receivedTypes(), QStringList({"manifestAck", "chunkAck", "error"}))
        << "a source that does not ask hears nothing after its answer";
    EXPECT_FALSE(checkpointOnDisk());
    EXPECT_EQ(homeEntries(), QStringList()) << "the file in progress goes with its temporary file";
}

// Cancelled while it waits for the manifest, the destination has no transfer of the source's to
// hear from: it ends cancelled at once, its clock standing still, and the source reads the cancel
// and then the end of the connection.
TEST_F(DestinationTransfer, ACancelWhileTheManifestIsAwaitedEndsAtOnce)
{
    start();
    // Lets the loop reach its wait for the manifest before the cancel.
    test::spinFor(5ms);
    // Cancelling now ends the loop without any manifest.
    ASSERT_TRUE(test::run(engine->cancelAndCleanup()));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(engine->progress().isCancelled());
    EXPECT_FALSE(engine->progress().error());
    // No manifest was ever taken.
    EXPECT_FALSE(engine->manifest());
    // The destination has closed its end.
    EXPECT_FALSE(destinationConnection->isConnected());
    // The source can still read the cancel frame that was sent before the close.
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        const ReceivedMessage cancel = co_await source->receive();
        EXPECT_EQ(cancel.header.errorCode, "cancelled");
        bool ended = false;
        try {
            co_await source->receive();
        } catch (const TransferError&) {
            ended = true;
        }
        EXPECT_TRUE(ended) << "nothing follows the cancel";
    }()));
}

TEST_F(DestinationTransfer, CancelWithCleanUpRemovesWhatTheTransferCreatedButNeverAnOlderFile)
{
    // A file that exists before the transfer and will be overwritten.
    home.write("kept/replaced.txt", "old");
    const QByteArray partial = pattern(2 * kMiB, 'p');
    // a.txt is new, in a new folder; replaced.txt overwrites an existing file; partial.bin gets
    // one of its two chunks.
    const auto manifest = test::manifestOf(
        kTransferID, {{"~/new/a.txt", "A"}, {"~/kept/replaced.txt", "B"}, {"~/new/partial.bin", partial}});
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->sendFile("~/new/a.txt", "A");
        co_await source->sendFile("~/kept/replaced.txt", "B");
        co_await source->sendChunk("~/new/partial.bin", 0, partial.left(kMiB));
    }()));
    // The cancel is started but not awaited. Its effects on the progress are already visible
    // before it is run to its end, as the next checks show.
    QCoro::Task<> cancelling = engine->cancelAndCleanup();
    EXPECT_TRUE(engine->progress().isCancelled());
    EXPECT_FALSE(engine->progress().isTransferring());

    // The source is told at once; a chunk it sent before it heard is neither written nor
    // answered, and its answer ends the run.
    const int answersBefore = int(source->received().size());
    // The source reads the cancel, then sends a chunk that was already in flight and its own
    // cancelled reply.
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        const ReceivedMessage cancel = co_await source->receive();
        EXPECT_EQ(cancel.header.errorCode, "cancelled");
        co_await source->send(ScriptedSource::chunkHeader("~/new/partial.bin", 1, partial.mid(kMiB)),
                              partial.mid(kMiB));
        MessageHeader reply = ScriptedSource::header(MessageType::error);
        reply.errorCode = QStringLiteral("cancelled");
        co_await source->send(reply);
    }()));
    // The cancel finishes once the source's reply has arrived.
    ASSERT_TRUE(test::run(std::move(cancelling)));
    ASSERT_TRUE(finish());
    EXPECT_EQ(int(source->received().size()), answersBefore + 1) << "the cancel alone";
    // No written path remains recorded.
    EXPECT_TRUE(engine->writtenPaths().isEmpty());
    EXPECT_EQ(homeEntries(), QStringList({"kept", "kept/replaced.txt"}))
        << "new files and the temporary file go, and the folder the run made for them; the one that was there "
           "stays";
    EXPECT_EQ(home.read("kept/replaced.txt"), "B") << "the replaced file keeps its new content";
    EXPECT_FALSE(engine->progress().error());
    EXPECT_FALSE(QFile::exists(checkpointPath())) << "it would name files that are gone";
    // A second cancel after the first leaves the replaced file as it is.
    ASSERT_TRUE(test::run(engine->cancelAndCleanup()));
    EXPECT_EQ(home.read("kept/replaced.txt"), "B");
}

// A cancel of a transfer an earlier run began removes what this run placed, the file that run
// left partly received among it: only the earlier run's whole files stay, and they alone count
// as moved.
TEST_F(DestinationTransfer, ACancelOfAResumedTransferCountsOnlyWhatEarlierRunsLeftAsMoved)
{
    const QByteArray big = pattern(2 * kMiB, 'g');
    const auto manifest = test::manifestOf(kTransferID, {{"~/a.txt", "A"}, {"~/big.bin", big}, {"~/b.txt", "BB"}});
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        // First run: a.txt whole and one MiB of big.bin, then a disconnect.
        co_await source->sendFile("~/a.txt", "A");
        co_await source->sendChunk("~/big.bin", 0, big.left(kMiB));
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());
    ASSERT_TRUE(checkpointOnDisk());

    restart();
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        // Second run: big.bin continues at chunk 1, then b.txt is sent.
        co_await source->sendFile("~/big.bin", big, 1);
        co_await source->sendFile("~/b.txt", "BB");
    }()));
    // a.txt from the earlier run, plus big.bin and b.txt from this one.
    ASSERT_EQ(engine->progress().filesCompleted(), 3);
    // The cancel, which the source's reply then ends.
    QCoro::Task<> cancelling = engine->cancelAndCleanup();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->receive();
        MessageHeader reply = ScriptedSource::header(MessageType::error);
        reply.errorCode = QStringLiteral("cancelled");
        co_await source->send(reply);
    }()));
    ASSERT_TRUE(test::run(std::move(cancelling)));
    ASSERT_TRUE(finish());

    // This run's files and the part the earlier run left are removed; a.txt stays.
    EXPECT_EQ(homeEntries(), QStringList({"a.txt"}));
    const TransferAccount account = engine->progress().account();
    EXPECT_EQ(account.filesCompleted, 1);
    EXPECT_EQ(account.bytesTransferred, 1u) << "neither the earlier part of the large file nor this run's";
    ASSERT_TRUE(account.entries);
    ASSERT_EQ(account.entries->categories.size(), 1);
    EXPECT_EQ(account.entries->categories.first().filesCompleted, 1);
    EXPECT_EQ(account.entries->categories.first().bytesTransferred, 1u);
}

TEST_F(DestinationTransfer, ResumeTellsThePeerAndNeverFails)
{
    // Marks the engine paused without any message from the peer.
    TransferEngineTestAccess::setPaused(*engine, true);
    ASSERT_TRUE(test::run(engine->resumeTransfer()));
    EXPECT_FALSE(engine->isPaused());
    const auto frame = test::run(source->receive());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.type, MessageType::resume);
    // The first frame the engine sends takes number 1.
    EXPECT_EQ(frame->header.sequenceNumber, 1u);
    // Resume applies to the whole transfer, not to one file.
    EXPECT_FALSE(frame->header.filePath);

    // With the connection gone, resume still returns and still unpauses the engine.
    destinationConnection->disconnect();
    ASSERT_TRUE(test::run(engine->resumeTransfer()));
    EXPECT_FALSE(engine->progress().isPaused());
    // The second resume, sent with the connection down, still used number 2.
    EXPECT_EQ(engine->sequenceCounter(), 2u);
}

TEST_F(DestinationTransfer, AHostileSourceWritesNothingOutsideTheHomeAndNoSetuidBit)
{
    // The application's own state lives inside the home here, as it does for a real user.
    std::optional<test::ScopedDataHome> dataHome(std::in_place, home.file(".local/share"));
    // The process ID makes the names outside the home unique, so leftovers from an earlier run are
    // not taken for this run's files.
    const QString unique = QStringLiteral("zuvo-hostile-%1").arg(::getpid());
    // The transfer's own checkpoint, which lies inside the home while the scoped data home points
    // there.
    const QString stateFile = "~/.local/share/zuvo/transfers/" + QString(kTransferID) + ".json";
    // Paths that climb out of the home, are absolute, name another account, target the state file,
    // climb out after a descent, name the home itself, or start with a double slash.
    const QStringList refused{"~/../" + unique,  "/etc/" + unique, "~root/" + unique, stateFile,
                              "~/a/../../" + unique, "~",              "~//etc/" + unique};
    std::vector<std::pair<QString, QByteArray>> files;
    for (const QString& path : refused)
        files.push_back({path, "evil"});
    files.push_back({"~/bin/tool", "#!/bin/sh\n"});
    auto manifest = test::manifestOf(kTransferID, files);
    // The last item, bin/tool, is sent with the setuid bit.
    manifest.modifyItem(manifest.itemCount() - 1, [](auto& item) { item.mode = 04755; });

    std::vector<ReceivedMessage> chunkAnswers;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        for (const QString& path : refused) {
            chunkAnswers.push_back(co_await source.sendChunk(path, 0, "evil"));
            // Each refused file also gets a completion, so the refusal is tested at both steps.
            co_await source.completeFile(path);
        }
        const bool ok = co_await source.sendFile("~/bin/tool", "#!/bin/sh\n");
        const auto hashes = co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok && hashes.size() == 1;
    });
    // The data home is restored before the checks, so the state under the home no longer belongs
    // to the application.
    dataHome.reset();

    for (const auto& answer : chunkAnswers) {
        EXPECT_EQ(answer.header.type, MessageType::chunkNack);
        EXPECT_EQ(answer.header.errorMessage, "Protected path");
    }
    // Each path outside the home must not exist; any that does is removed so that it does not stay
    // behind.
    for (const QString& outside : {QDir(home.path() + "/..").absolutePath() + "/" + unique, "/etc/" + unique,
                                   "/root/" + unique}) {
        EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();
        QFile::remove(outside);
    }
    QStringList entries = homeEntries();
    // Entries under .local are the application's state, not received files.
    entries.removeIf([](const QString& entry) { return entry.startsWith(".local"); });
    EXPECT_EQ(entries, QStringList({"bin", "bin/tool"}));
    EXPECT_EQ(modeOf(home.file("bin/tool")), 0755u);
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(engine->progress().fileErrors().size(), refused.size()) << "each refused file is reported";
    EXPECT_EQ(engine->progress().filesCompleted(), 1);
}

// The answers a file gets when the destination refuses it: which kind, why.
QStringList refusals(const std::vector<ReceivedMessage>& answers)
{
    QStringList out;
    for (const auto& answer : answers) {
        if (answer.header.type == MessageType::error && answer.header.errorCode == "file_refused")
            out.append(answer.header.filePath.value_or("?") + ": " + answer.header.errorMessage.value_or("?"));
    }
    return out;
}

TEST_F(DestinationTransfer, NothingDamagedMisplacedOrIncompleteIsWrittenOrPlacedAndTheTransferGoesOn)
{
    const QByteArray five = "hello";
    // 300 KiB, that is 307,200 bytes, sent as a single chunk.
    const QByteArray large = pattern(300 * 1024, 'L');
    const QByteArray ten = "0123456789";
    const auto manifest = test::manifestOf(kTransferID, {{"~/five", five},
                                                         {"~/large", large},
                                                         {"~/ten", ten},
                                                         {"~/short", ten},
                                                         {"~/other-hash", ten},
                                                         {"~/fine", ten}});
    // The header carries the hash of the bytes with "x" appended, so the chunk fails its own
    // check.
    const auto damaged = [](const QString& path, quint32 index, const QByteArray& bytes) {
        MessageHeader header = ScriptedSource::chunkHeader(path, index, bytes);
        header.chunkHash = Sha256::hex(bytes + "x");
        return header;
    };
    std::vector<ReceivedMessage> answers;
    std::vector<FileVerification> hashes;
    bool fineArrived = false;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "userFiles"));
        // Damaged chunks, small and large, then the source says the files are complete.
        answers.push_back(co_await source.exchange(damaged("~/large", 0, large), large));
        answers.push_back(co_await source.completeFile("~/large", large));
        answers.push_back(co_await source.exchange(damaged("~/five", 0, five), five));
        answers.push_back(co_await source.completeFile("~/five", five));
        // Chunks the file cannot hold, and a path the manifest does not list.
        answers.push_back(co_await source.sendChunk("~/ten", 10, "x"));
        answers.push_back(co_await source.sendChunk("~/ten", 0xFFFFFFFF, "x"));
        answers.push_back(co_await source.completeFile("~/ten", ten));
        // A path the manifest does not list, refused both at its chunk and at its completion.
        answers.push_back(co_await source.sendChunk("~/unlisted", 0, "x"));
        answers.push_back(co_await source.completeFile("~/unlisted", "x"));
        // Sound chunks, but less than the file, or other bytes than the source's file.
        answers.push_back(co_await source.sendChunk("~/short", 0, "01234"));
        answers.push_back(co_await source.completeFile("~/short", ten));
        // Ten bytes that match their own chunk hash but not the source file's whole-file hash.
        answers.push_back(co_await source.sendChunk("~/other-hash", 0, "012345678X"));
        answers.push_back(co_await source.completeFile("~/other-hash", ten));
        fineArrived = co_await source.sendFile("~/fine", ten);
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        hashes = co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return true;
    });

    // Thirteen answers: four for the damaged pair, three for ten, two for unlisted, and two each
    // for short and other-hash.
    ASSERT_EQ(answers.size(), 13u);
    EXPECT_EQ(answers[0].header.type, MessageType::chunkNack);
    EXPECT_EQ(answers[0].header.errorMessage, "Hash mismatch");
    EXPECT_EQ(answers[2].header.errorMessage, "Hash mismatch");
    // Answers 9 and 11 are the sound chunks of short and other-hash, acknowledged before their
    // completions fail.
    EXPECT_EQ(answers[9].header.type, MessageType::chunkAck);
    EXPECT_EQ(answers[11].header.type, MessageType::chunkAck);
    EXPECT_EQ(refusals(answers),
              QStringList({"~/large: Incomplete: 0 of 307200 bytes arrived", "~/five: Incomplete: 0 of 5 bytes arrived",
                           "~/ten: Chunk 10 lies outside the file's 10 bytes",
                           "~/ten: Chunk 10 lies outside the file's 10 bytes",
                           "~/ten: Chunk 10 lies outside the file's 10 bytes",
                           "~/unlisted: Not in the list of files of this transfer",
                           "~/unlisted: Not in the list of files of this transfer",
                           "~/short: Incomplete: 5 of 10 bytes arrived",
                           "~/other-hash: The received file differs from the source's file"}));
    EXPECT_TRUE(fineArrived) << "the transfer goes on after each refusal";

    EXPECT_EQ(homeEntries(), QStringList({"fine"})) << "nothing else is placed, no temporary file stays";
    const TransferProgress& progress = engine->progress();
    EXPECT_TRUE(progress.isComplete());
    EXPECT_EQ(progress.filesCompleted(), 1);
    QStringList errors;
    for (const auto& error : progress.fileErrors())
        errors.append(error.filePath + ": " + error.error);
    EXPECT_EQ(errors, QStringList({"~/large: Incomplete: 0 of 307200 bytes arrived",
                                   "~/five: Incomplete: 0 of 5 bytes arrived",
                                   "~/ten: Chunk 10 lies outside the file's 10 bytes",
                                   "~/unlisted: Not in the list of files of this transfer",
                                   "~/short: Incomplete: 5 of 10 bytes arrived",
                                   "~/other-hash: The received file differs from the source's file"}))
        << "one error per file";
    ASSERT_EQ(hashes.size(), 1u) << "only what was placed is verified";
    EXPECT_EQ(hashes[0].filePath, "~/fine");
    // A refused file is marked as failed in the manifest.
    EXPECT_EQ(engine->manifest()->itemForPath("~/short")->transferStatus, TransferManifest::FileTransferStatus::failed);
}

TEST_F(DestinationTransfer, AFileThatCannotBePlacedFailsAloneAndTheSourceIsToldWhy)
{
    // A folder where the source has a file, and a file where the source has a folder.
    QDir().mkpath(home.file("docs/kept"));
    // A file of the destination's own at ~/notes, where the source has a folder.
    home.write("notes", "a file of the destination's own");
    // ~/docs is a folder here but a file at the source, and ~/notes/inside.txt needs ~/notes to be
    // a folder.
    const auto manifest = test::manifestOf(kTransferID, {{"~/docs", "file"}, {"~/notes/inside.txt", "inner"},
                                                         {"~/after.txt", "goes on"}});
    std::vector<ReceivedMessage> answers;
    bool afterArrived = false;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        // Each small file's chunk is acknowledged, and its completion is refused.
        answers.push_back(co_await source.sendChunk("~/docs", 0, "file"));
        answers.push_back(co_await source.completeFile("~/docs", QByteArray("file")));
        answers.push_back(co_await source.sendChunk("~/notes/inside.txt", 0, "inner"));
        answers.push_back(co_await source.completeFile("~/notes/inside.txt", QByteArray("inner")));
        afterArrived = co_await source.sendFile("~/after.txt", "goes on");
        co_await source.verify();
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return true;
    });
    ASSERT_EQ(answers.size(), 4u);
    // A small file's chunk is answered before its file is made; what failed is told at its end.
    for (const size_t i : {0, 2})
        EXPECT_EQ(answers[i].header.type, MessageType::chunkAck);
    for (const size_t i : {1, 3}) {
        EXPECT_EQ(answers[i].header.type, MessageType::error) << "no acknowledgement for a file that is not there";
        EXPECT_EQ(answers[i].header.errorCode, "file_refused");
    }
    // The refusal carries the system's reason for each failure.
    EXPECT_TRUE(answers[1].header.errorMessage->contains("Is a directory")) << answers[1].header.errorMessage->toStdString();
    EXPECT_TRUE(answers[3].header.errorMessage->contains("Not a directory")) << answers[3].header.errorMessage->toStdString();
    EXPECT_TRUE(afterArrived);
    EXPECT_EQ(home.read("after.txt"), "goes on");
    EXPECT_EQ(home.read("notes"), "a file of the destination's own");
    // docs and notes are untouched.
    EXPECT_EQ(homeEntries(), QStringList({"after.txt", "docs", "docs/kept", "notes"}));
    EXPECT_TRUE(engine->progress().isComplete());
    EXPECT_EQ(engine->progress().fileErrors().size(), 2);
    // Only after.txt was verified.
    EXPECT_EQ(engine->progress().verificationFilesChecked(), 1);
}

TEST_F(DestinationTransfer, AChunkThatFailsToLandAfterItsAnswerFailsItsFileByItsEnd)
{
    // Writes past 1.5 MiB fail: the second chunk of each file is answered before its write fails.
    const test::FileSizeLimit limit(3 * kMiB / 2);
    // The limit must be in place for the failures below to happen.
    ASSERT_TRUE(limit.isSet());

    // Two sizes past the limit, one of two chunks and one of five.
    for (const qsizetype size : {2 * kMiB, 5 * kMiB}) {
        SCOPED_TRACE(size);
        restart();
        const QByteArray content = pattern(size, 'f');
        const auto manifest = test::manifestOf(kTransferID, {{"~/big.bin", content}, {"~/after.txt", "goes on"}});
        std::vector<ReceivedMessage> answers;
        bool afterArrived = false;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            co_await source.sendManifest(manifest);
            // As a source does: on to the next frame of the file while the answers are acknowledgements.
            for (quint32 chunk = 0; qsizetype(chunk) * kMiB < size; ++chunk) {
                // Chunks are sent in order for as long as the answers are acknowledgements.
                answers.push_back(co_await source.sendChunk("~/big.bin", chunk, content.mid(chunk * kMiB, kMiB)));
                // The first answer that is not an acknowledgement ends the file's frames.
                if (answers.back().header.type != MessageType::chunkAck)
                    break;
            }
            // Only a file whose chunks were all acknowledged gets a completion.
            if (answers.back().header.type == MessageType::chunkAck)
                answers.push_back(co_await source.completeFile("~/big.bin", content));
            afterArrived = co_await source.sendFile("~/after.txt", "goes on");
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
        ASSERT_GE(answers.size(), 3u) << "the failed chunk itself was answered";
        // Every answer except the last is an acknowledgement.
        for (size_t i = 0; i + 1 < answers.size(); ++i)
            EXPECT_EQ(answers[i].header.type, MessageType::chunkAck);
        const MessageHeader& told = answers.back().header;
        EXPECT_EQ(told.type, MessageType::error);
        // The refusal names the failed write.
        EXPECT_EQ(told.errorCode, "file_refused");
        EXPECT_TRUE(told.errorMessage.value_or(QString()).contains("File too large"))
            << told.errorMessage.value_or(QString()).toStdString();
        EXPECT_TRUE(afterArrived) << "the transfer goes on";
        EXPECT_EQ(homeEntries(), QStringList({"after.txt"})) << "nothing of the failed file stays";
        ASSERT_EQ(engine->progress().fileErrors().size(), 1);
        EXPECT_EQ(engine->progress().fileErrors().first().filePath, "~/big.bin");
        // Removed so that the next size starts without it.
        QFile::remove(home.file("after.txt"));
    }
}

TEST_F(DestinationTransfer, TemporaryFilesTakeNoNameOfAFileThatArrivesOrIsThere)
{
    // Names the temporary files of earlier versions had, and one of the current form.
    home.write(".a.zuvo-partial", "the destination's own");
    // Files already in the home whose names have the temporary-file form; they must be left as
    // they are.
    home.write(".b.zuvo-0123456789abcdef", "also the destination's own");
    const QByteArray big = pattern(2 * kMiB, 't');
    // Two of the files sent carry those temporary-file names themselves, so the engine's own
    // temporary files must take other names.
    const auto manifest = test::manifestOf(kTransferID, {{"~/.a.zuvo-partial", "sent under that name"},
                                                         {"~/a", "a"},
                                                         {"~/.big.zuvo-0123456789abcdef", "also sent"},
                                                         {"~/big", big}});
    std::optional<ResumeState> midway;
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        bool ok = co_await source.sendFile("~/.a.zuvo-partial", "sent under that name");
        ok = co_await source.sendFile("~/a", "a") && ok;
        ok = co_await source.sendFile("~/.big.zuvo-0123456789abcdef", "also sent") && ok;
        co_await source.sendChunk("~/big", 0, big.left(kMiB));
        // A second passes, so the next chunk causes a save that names big's temporary file.
        clock.advance(1s);
        co_await source.sendChunk("~/big", 1, big.mid(kMiB));
        midway = co_await savedCheckpoint();
        ok = (co_await source.completeFile("~/big", big)).header.type == MessageType::fileAck && ok;
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    ASSERT_TRUE(midway && midway->inProgressFile && midway->inProgressFile->temporaryName);
    const QString temporary = *midway->inProgressFile->temporaryName;
    EXPECT_TRUE(temporary.startsWith(".big.zuvo-")) << "its name is recorded to continue it later";
    // Not the name of the existing file that has the same form.
    EXPECT_NE(temporary, ".big.zuvo-0123456789abcdef");
    // The checkpoint records big's full size.
    EXPECT_EQ(midway->inProgressFile->size, quint64(big.size()));
    EXPECT_EQ(home.read(".a.zuvo-partial"), "sent under that name");
    EXPECT_EQ(home.read("a"), "a");
    EXPECT_EQ(home.read(".big.zuvo-0123456789abcdef"), "also sent");
    EXPECT_EQ(home.read(".b.zuvo-0123456789abcdef"), "also the destination's own");
    EXPECT_EQ(home.read("big"), big);
    EXPECT_EQ(homeEntries(), QStringList({".a.zuvo-partial", ".b.zuvo-0123456789abcdef", ".big.zuvo-0123456789abcdef",
                                          "a", "big"}));
}

TEST_F(DestinationTransfer, AResumedFileIsCheckedWithWhatTheEarlierRunWroteAndCutToWhatWasRecorded)
{
    const QByteArray content = pattern(3 * kMiB, 'r');
    const auto manifest = test::manifestOf(kTransferID, {{"~/big.bin", content}});
    // Two chunks with a second between them, so the checkpoint records chunk 1 and the temporary
    // file's name; then the connection drops.
    const auto interrupted = [&] {
        start();
        test::run([&]() -> QCoro::Task<> {
            co_await source->sendManifest(manifest);
            co_await source->sendChunk("~/big.bin", 0, content.left(kMiB));
            clock.advance(1s);
            co_await source->sendChunk("~/big.bin", 1, content.mid(kMiB, kMiB));
        }());
        sourceConnection->disconnect();
        finish();
        return checkpointOnDisk();
    };
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "the earlier part changed on disk" : "as written");
        restart();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        QFile::remove(home.file("big.bin"));
        const auto saved = interrupted();
        ASSERT_TRUE(saved && saved->inProgressFile && saved->inProgressFile->temporaryName);
        const QString temporary = home.file(*saved->inProgressFile->temporaryName);
        // Bytes past what the checkpoint vouches for, as a run killed after its last save leaves.
        QFile file(temporary);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Bytes after the two MiB the checkpoint vouches for, which the resumed run must cut off.
        file.seek(2 * kMiB);
        file.write(pattern(500, 'z'));
        if (damaged) {
            // In the damaged case, one byte inside the vouched part is changed.
            file.seek(10);
            file.write("?");
        }
        file.close();

        restart();
        std::optional<ReceivedMessage> completed;
        exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
            const auto ack = co_await source.sendManifest(manifest);
            const auto offered = json::decode<ResumeState>(*ack.payload);
            // Resumes at the chunk after the last one acknowledged, sending the final MiB.
            co_await source.sendChunk("~/big.bin", offered.inProgressFile->lastAcknowledgedChunk + 1,
                                      content.mid(2 * kMiB));
            completed = co_await source.completeFile("~/big.bin", content);
            co_await source.send(ScriptedSource::header(MessageType::transferComplete));
            co_return true;
        });
        ASSERT_TRUE(completed);
        // As written, the cut and completed file matches the source. When damaged, the whole-file
        // check fails and nothing is placed.
        if (!damaged) {
            EXPECT_EQ(completed->header.type, MessageType::fileAck);
            EXPECT_EQ(home.read("big.bin"), content);
        } else {
            EXPECT_EQ(completed->header.type, MessageType::error);
            EXPECT_EQ(completed->header.errorMessage, "The received file differs from the source's file");
            EXPECT_FALSE(QFile::exists(home.file("big.bin")));
        }
        // The temporary file is gone in both cases.
        EXPECT_FALSE(QFile::exists(temporary));
    }
}

// A checkpoint lists each file completed since the file system was last flushed with the hash of
// what lies in its place, without waiting for the flush, which covers the files completed before
// it began in the background, at most once a second; once it has, they are listed without it.
TEST_F(DestinationTransfer, FilesCompletedSinceTheLastFlushAreListedWithTheHashOfWhatWasPlaced)
{
    // Shared with the sync callback under a mutex, since the callback may run on another thread
    // than the test.
    struct Flushes {
        QMutex mutex;
        QStringList folders;
    };
    auto flushes = std::make_shared<Flushes>();
    // Records each folder to be flushed instead of flushing the disk.
    TransferEngineTestAccess::setSync(*engine, [flushes](const QString& folder) {
        QMutexLocker lock(&flushes->mutex);
        flushes->folders.append(folder);
    });
    const auto manifest = test::manifestOf(kTransferID, {{"~/a", "a"}, {"~/b", "b"}, {"~/c", "c"}});
    // Waits until the engine's checkpoint in memory, not the file on disk, lists exactly the
    // expected hashes.
    const auto placedHashesAre = [this](const std::map<QString, QString>& expected) {
        return test::waitUntil([&] {
            const ResumeState* now = TransferEngineTestAccess::checkpoint(*engine);
            return now && now->placedHashes == expected;
        });
    };
    const std::map<QString, QString> hashOfC{{"~/c", Sha256::hex("c")}};
    std::optional<ResumeState> afterC;
    std::optional<ResumeState> afterFlushes;
    bool flushedTwoFiles = false;
    bool flushedAll = false;
    start();
    ASSERT_TRUE(test::run([&]() -> QCoro::Task<> {
        co_await source->sendManifest(manifest);
        co_await source->sendFile("~/a", "a");
        co_await source->sendFile("~/b", "b");
        // A second passes with a and b completed.
        clock.advance(1s);
        // A second passed: the save of c's chunk lists a and b, and a flush of them begins.
        co_await source->sendFile("~/c", "c");
        // A category's end saves the checkpoint.
        co_await source->send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        // Read once the destination has handled the message, which a busy machine delays.
        test::waitUntil([&] {
            afterC = checkpointOnDisk();
            return afterC && !afterC->completedCategories.isEmpty();
        });
        // After the first flush, of a and b, only c is still listed with its hash.
        flushedTwoFiles = placedHashesAre(hashOfC);
        clock.advance(1s);
        // Another second passes; this save begins the flush that covers c.
        co_await source->send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        flushedAll = placedHashesAre({});
        // A third save, once the flush has covered everything, so the checkpoint read next lists
        // no hashes.
        co_await source->send(ScriptedSource::header(MessageType::categoryComplete, "userFiles"));
        test::waitUntil([&] {
            afterFlushes = checkpointOnDisk();
            return afterFlushes && afterFlushes->completedCategories.size() == 3;
        });
    }()));
    sourceConnection->disconnect();
    ASSERT_TRUE(finish());

    ASSERT_TRUE(afterC && afterFlushes);
    EXPECT_EQ(afterC->completedFiles, QStringList({"~/a", "~/b", "~/c"}));
    EXPECT_EQ(afterC->placedHashes.at("~/c"), Sha256::hex("c")) << "listed before any flush covered it";
    // Each file's content is its name without "~/", so each hash must be the hash of that name.
    for (const auto& [path, hash] : afterC->placedHashes)
        EXPECT_EQ(hash, Sha256::hex(path.mid(2).toUtf8())) << path.toStdString();
    EXPECT_TRUE(flushedTwoFiles) << "the first flush covered the files completed before it began";
    EXPECT_TRUE(flushedAll) << "a second later, a save began a flush of the last one";
    EXPECT_EQ(afterFlushes->completedFiles, QStringList({"~/a", "~/b", "~/c"}));
    EXPECT_TRUE(afterFlushes->placedHashes.empty());
    QMutexLocker lock(&flushes->mutex);
    EXPECT_EQ(flushes->folders, QStringList({home.path(), home.path()})) << "one flush a second, not one per file";
}

TEST_F(DestinationTransfer, AnOversizedFrameEndsTheRunAndClosesTheSession)
{
    start();
    ASSERT_TRUE(test::run(source->sendManifest(test::manifestOf(kTransferID, {{"~/a", "a"}}))));
    MessageHeader oversized = ScriptedSource::chunkHeader("~/a", 0, "a");
    // A 2 MiB payload announced for a chunk.
    oversized.payloadSize = 2 * 1'048'576;
    // Only the encoded header is sent; no payload follows.
    sourceConnection->sendRaw(WireFormat::encodeHead(oversized));
    ASSERT_TRUE(finish());
    ASSERT_TRUE(engine->progress().error());
    EXPECT_EQ(engine->progress().error(), TransferError::recordTooLarge(2 * 1'048'576).description());
    EXPECT_TRUE(engine->progress().isRefused()) << "a refusal, which starting again meets too";
    EXPECT_FALSE(engine->progress().isResumable()) << "no connection was lost";
    // At least one end of the connection reports itself disconnected.
    EXPECT_FALSE(sourceConnection->isConnected() && destinationConnection->isConnected());
    // Nothing was written to the home.
    EXPECT_TRUE(homeEntries().isEmpty());
}

} // namespace
} // namespace zuvo
