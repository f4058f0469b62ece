// The records a peer sends of a transfer, read as this side reads them. What a record carries that
// no reader asks for costs no memory, however much there is of it; a record larger than a sound
// one of the transfer is refused before its body is read; an account that tells more than the
// transfer holds is kept within it.
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/FrameReader.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/VerificationRecord.h"
#include "Transfer/Wire/WireFormat.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <string>

#include <malloc.h>

namespace {

// What the reading on this thread holds at most at once, counted while asked.
thread_local bool t_counting = false;
thread_local std::int64_t t_held = 0;
thread_local std::int64_t t_most = 0;

} // namespace

// Parsed documents and the standard containers take their memory here.
void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    if (t_counting) {
        t_held += std::int64_t(malloc_usable_size(block));
        t_most = std::max(t_most, t_held);
    }
    return block;
}

void operator delete(void* block) noexcept
{
    if (block && t_counting)
        t_held -= std::int64_t(malloc_usable_size(block));
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace zuvo {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

// The most `read` held at once beyond what there was before it.
std::int64_t mostHeldWhile(const std::function<void()>& read)
{
    t_held = 0;
    t_most = 0;
    t_counting = true;
    read();
    t_counting = false;
    return t_most;
}

QString pathOf(int file, qsizetype length = 0)
{
    QString path = QStringLiteral("~/Documents/project %1/notes %2").arg(file / 10).arg(file);
    if (path.size() < length)
        path += QString(length - path.size(), QLatin1Char('n'));
    return path + QStringLiteral(".txt");
}

const QStringList kCategories{QStringLiteral("userFiles"), QStringLiteral("photos")};

TransferManifest manifestOf(int files, qsizetype pathLength = 0)
{
    TransferManifest manifest;
    manifest.transferID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    manifest.sourceHostname = QStringLiteral("Studio");
    manifest.categoryIDs = kCategories;
    manifest.categoryOrder = kCategories;
    manifest.createdAt = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    QList<TransferManifest::FileItem> items;
    for (int file = 0; file < files; ++file) {
        TransferManifest::FileItem item;
        item.relativePath = pathOf(file, pathLength);
        item.absolutePath = QStringLiteral("/home/ann/") + item.relativePath.mid(2);
        item.size = 1000 + quint64(file);
        item.categoryID = kCategories.at(file % 2);
        manifest.totalSize += item.size;
        items.append(item);
    }
    manifest.setItems(items);
    manifest.folders.append({QStringLiteral("~/Documents"), kCategories.first(), 0755, std::nullopt});
    return manifest;
}

// An account of `manifest` as a sound destination tells it after a cancel, each list naming every
// file it may name: the largest it can be.
TransferAccount accountOf(const TransferManifest& manifest)
{
    TransferAccount account;
    account.bytesTransferred = manifest.totalSize / 2;
    account.filesCompleted = manifest.itemCount() / 2;
    account.totalFiles = manifest.itemCount();
    account.sourceHostname = manifest.sourceHostname;
    account.destinationHostname = QStringLiteral("Laptop");
    account.connectionType = QStringLiteral("Wi-Fi");
    TransferAccount::Entries& entries = account.entries.emplace();
    for (const QString& categoryID : kCategories)
        entries.categories.append({categoryID, categoryID + QStringLiteral(" files"), 100, 1, 0, 0, 0, 2, 0});
    for (const TransferManifest::FileItem& item : manifest.items()) {
        const QString reason = QStringLiteral("The file changed after the transfer began");
        entries.fileIssues.append({item.relativePath, item.categoryID, reason});
        entries.notMoved.append({item.relativePath, item.categoryID, reason});
        entries.conflicts.append({item.relativePath, item.categoryID, QStringLiteral("overwritten")});
        entries.verificationMismatches.append(item.relativePath);
        entries.sharedPlaces.append({item.relativePath, item.categoryID, item.relativePath,
                                     item.relativePath + QStringLiteral(" (from Dokumente)"), item.relativePath});
    }
    return account;
}

// `json` with a key that no reader asks for in each of its records, holding `each` small
// objects: a peer's record that carries many times more than its fields. The keys of a map are
// its data, and stay as they are.
Json withUnread(const Json& json, int each)
{
    static const std::set<std::string> kMaps{"userFolders", "receivedHashes", "placedBeside"};
    if (json.is_array()) {
        Json list = Json::array();
        for (const Json& element : json)
            list.push_back(withUnread(element, each));
        return list;
    }
    if (!json.is_object())
        return json;
    Json object = Json::object();
    for (const auto& [key, value] : json.items())
        object[key] = kMaps.contains(key) ? value : withUnread(value, each);
    Json unread = Json::array();
    for (int i = 0; i < each; ++i)
        unread.push_back(Json::object({{"n", i}, {"t", "x"}}));
    object["unreadByAnyone"] = std::move(unread);
    return object;
}

// A record of a peer, and how this side reads it.
struct Reading {
    const char* record;
    QByteArray sound;
    // What the record became; nothing when it did not decode.
    std::function<std::any(QByteArrayView)> read;
    std::function<QByteArray(const std::any&)> written;
};

template<typename Record>
QByteArray writtenAs(const std::any& read)
{
    const auto* record = std::any_cast<std::optional<Record>>(&read);
    return record && *record ? json::encode(**record) : QByteArray();
}

template<typename Record>
std::optional<Record> orNothing(const std::function<Record()>& decode)
{
    try {
        return decode();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Reading> readings()
{
    const TransferManifest manifest = manifestOf(200);
    const qsizetype entries = manifest.accountableEntries();
    const TransferAccount account = accountOf(manifest);

    VerificationRecord verification;
    verification.account = account;
    for (const TransferManifest::FileItem& item : manifest.items())
        verification.fileHashes.push_back({item.relativePath, QString(64, QLatin1Char('a')), item.size});

    ResumeState checkpoint;
    checkpoint.transferID = manifest.transferID;
    checkpoint.sourceHostname = manifest.sourceHostname;
    checkpoint.createdAt = manifest.createdAt;
    checkpoint.updatedAt = manifest.createdAt;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        checkpoint.completedFiles.append(item.relativePath);
        checkpoint.receivedHashes[item.relativePath] = QString(64, QLatin1Char('b'));
    }
    checkpoint.completedCategories = kCategories;

    const UserAccount ann{QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("/home/ann"), false, false,
                          true, {{QStringLiteral("documents"), QStringLiteral("~/Documents")}}, std::nullopt};
    PreFlightConflictRequest question;
    question.requestID = QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    question.accounts = MachineAccounts{{ann}, QStringLiteral("ann"), std::nullopt, std::nullopt};
    for (const TransferManifest::FileItem& item : manifest.items())
        question.pathsToCheck.append(item.relativePath);

    PreFlightConflictResponse answer;
    answer.requestID = question.requestID;
    answer.hostname = QStringLiteral("Laptop");
    for (const TransferManifest::FileItem& item : manifest.items())
        answer.conflicts.append({item.relativePath, 10, 20, manifest.createdAt, manifest.createdAt, std::nullopt});

    MessageHeader header;
    header.type = MessageType::chunkAck;
    header.transferID = manifest.transferID;
    header.sequenceNumber = 7;
    header.account = account.withoutEntries();
    header.keptAhead = question.pathsToCheck;

    const std::vector<json::ListBound> checkpointBounds{{"completedFiles", std::size_t(manifest.itemCount())},
                                                       {"completedCategories", std::size_t(kCategories.size())}};
    return {
        {"the account after a cancel", json::encode(account),
         [entries](QByteArrayView bytes) { return std::any(TransferAccount::fromPeer(bytes, entries)); },
         &writtenAs<TransferAccount>},
        {"the verification answer", json::encode(verification),
         [entries](QByteArrayView bytes) { return std::any(VerificationRecord::fromPeer(bytes, entries)); },
         &writtenAs<VerificationRecord>},
        {"the checkpoint", json::encode(checkpoint),
         [checkpointBounds](QByteArrayView bytes) {
             return std::any(json::tryDecode<ResumeState>(bytes, checkpointBounds));
         },
         &writtenAs<ResumeState>},
        {"the pre-flight question", json::encode(question),
         [](QByteArrayView bytes) {
             return std::any(orNothing<PreFlightConflictRequest>([&] { return json::decode<PreFlightConflictRequest>(bytes); }));
         },
         &writtenAs<PreFlightConflictRequest>},
        {"the pre-flight answer", json::encode(answer),
         [](QByteArrayView bytes) {
             return std::any(orNothing<PreFlightConflictResponse>([&] { return json::decode<PreFlightConflictResponse>(bytes); }));
         },
         &writtenAs<PreFlightConflictResponse>},
        {"the manifest", manifest.encodedCompact(),
         [](QByteArrayView bytes) {
             return std::any(orNothing<TransferManifest>([&] { return TransferManifest::decodedFromPeer(bytes); }));
         },
         [](const std::any& read) {
             const auto& decoded = std::any_cast<const std::optional<TransferManifest>&>(read);
             return decoded ? decoded->encodedCompact() : QByteArray();
         }},
        {"a frame's header", json::encode(header),
         [](QByteArrayView bytes) {
             return std::any(orNothing<MessageHeader>([&] { return WireFormat::decodeHeader(bytes); }));
         },
         &writtenAs<MessageHeader>},
    };
}

// Each record, padded in every object with a key no reader asks for until it is twenty times its
// size, reads as the record does, and reading it holds no more than reading the record: a small
// multiple of the record's text.
TEST(PeerRecordBounds, WhatNoReaderAsksForCostsNothingHoweverMuchThereIs)
{
    for (const Reading& reading : readings()) {
        SCOPED_TRACE(reading.record);
        const Json sound = json::parse(reading.sound);
        QByteArray padded;
        for (int each = 2; padded.size() < 20 * reading.sound.size(); each *= 2)
            padded = json::dump(withUnread(sound, each));

        std::any read;
        const std::int64_t forRecord = mostHeldWhile([&] { read = reading.read(reading.sound); });
        const QByteArray record = reading.written(read);
        ASSERT_FALSE(record.isEmpty());
        const std::int64_t forPadded = mostHeldWhile([&] { read = reading.read(padded); });
        EXPECT_EQ(reading.written(read), record);

        EXPECT_LE(forRecord, 8 * reading.sound.size() + 256 * KiB) << "what it reads holds a small multiple of it";
        EXPECT_LE(forPadded, forRecord + reading.sound.size() + 256 * KiB)
            << "what no reader asks for holds nothing: " << forPadded / KiB << " KiB for " << padded.size() / KiB
            << " KiB padded, " << forRecord / KiB << " KiB for the " << reading.sound.size() / KiB << " KiB record";
    }
}

// A frame of `type` with a payload of `size` bytes, through a reader that bounds that kind by
// `bound`: the error it fails with, and how many bytes it took; nothing when it was read.
std::optional<QString> refusal(MessageType type, std::uint32_t size, std::uint32_t bound, std::size_t* taken)
{
    FrameReader reader;
    reader.setKindLimit(type, bound);
    MessageHeader header;
    header.type = type;
    header.payloadSize = size;
    const QByteArray head = WireFormat::encodeHead(header);
    // The body, if asked for, is given a mebibyte at a time: a refused one is never read.
    const QByteArray piece(qsizetype(std::min<std::uint32_t>(size, MiB)), 'x');
    std::size_t offset = 0;
    try {
        for (;;) {
            auto target = reader.buffer();
            std::size_t given = 0;
            if (offset < std::size_t(head.size())) {
                given = std::min(target.size(), std::size_t(head.size()) - offset);
                std::memcpy(target.data(), head.constData() + offset, given);
            } else {
                given = std::min(target.size(), std::size_t(piece.size()));
                std::memcpy(target.data(), piece.constData(), given);
            }
            offset += given;
            if (reader.commit(given))
                break;
        }
    } catch (const TransferError& error) {
        *taken = offset;
        return error.description();
    }
    *taken = offset;
    return std::nullopt;
}

// The destination's records of a transfer are no larger than a sound destination's: the largest
// sound one fits, with room to spare, and one larger than the bound, such as an account after a
// cancel that tells fifty-seven megabytes of a small transfer, is refused before its body.
TEST(PeerRecordBounds, ARecordLargerThanASoundOneOfTheTransferIsRefusedBeforeItsBody)
{
    struct Transfer {
        const char* what;
        int files;
        qsizetype pathLength;
    };
    const Transfer transfers[] = {
        {"a few files", 3, 0},
        {"two hundred files", 200, 0},
        {"files with the longest paths", 40, 4000},
    };
    for (const Transfer& transfer : transfers) {
        SCOPED_TRACE(transfer.what);
        const TransferManifest manifest = manifestOf(transfer.files, transfer.pathLength);
        const std::uint32_t bound = manifest.peerRecordLimit();
        EXPECT_LT(bound, WireFormat::maxRecordPayload / 16) << "far tighter than any record's";

        const TransferAccount account = accountOf(manifest);
        VerificationRecord verification{{}, account};
        for (const TransferManifest::FileItem& item : manifest.items())
            verification.fileHashes.push_back({item.relativePath, QString(64, QLatin1Char('a')), item.size});
        const struct {
            MessageType kind;
            QByteArray largest;
        } records[] = {
            {MessageType::error, json::encode(account)},
            {MessageType::verificationResponse, json::encode(verification)},
        };
        for (const auto& record : records) {
            std::size_t taken = 0;
            EXPECT_LT(std::uint32_t(record.largest.size()), bound / 2) << enumToString(record.kind).toStdString();
            EXPECT_FALSE(refusal(record.kind, std::uint32_t(record.largest.size()), bound, &taken));

            const std::uint32_t hostile = std::max<std::uint32_t>(bound + 1, 57'000'000);
            EXPECT_EQ(refusal(record.kind, hostile, bound, &taken), TransferError::recordTooLarge(hostile).description());
            EXPECT_LT(taken, 1024u) << "no byte of its body is read";
        }
    }
}

// An account that tells more than the transfer holds is kept within it, and says what it cut:
// no more bytes than its files hold, no count below zero or beyond its files, only its own
// categories, each once, within its own share.
TEST(PeerRecordBounds, AnAccountBeyondTheTransferIsKeptWithinIt)
{
    const TransferManifest manifest = manifestOf(10);
    const TransferAccount::Bounds bounds = manifest.accountBounds();
    const TransferAccount sound = accountOf(manifest);
    QStringList cut{QStringLiteral("stale")};
    EXPECT_EQ(sound.withinBounds(bounds, &cut), sound);
    EXPECT_TRUE(cut.isEmpty()) << "a sound account keeps every figure";

    struct Case {
        const char* what;
        std::function<void(TransferAccount&)> tell;
        std::function<void(const TransferAccount&)> expect;
    };
    const quint64 userFilesBytes = bounds.categories.at(QStringLiteral("userFiles")).bytes;
    const Case cases[] = {
        {"every byte there is", [](TransferAccount& a) { a.bytesTransferred = std::numeric_limits<quint64>::max(); },
         [&](const TransferAccount& a) { EXPECT_EQ(a.bytesTransferred, manifest.totalSize); }},
        {"more files than it has",
         [](TransferAccount& a) {
             a.filesCompleted = 1'000'000'000'000;
             a.filesSkipped = 11;
             a.conflictsResolved = std::numeric_limits<std::int64_t>::max();
         },
         [](const TransferAccount& a) {
             EXPECT_EQ(a.filesCompleted, 10);
             EXPECT_EQ(a.filesSkipped, 10);
             EXPECT_EQ(a.conflictsResolved, 10);
         }},
        {"counts below zero",
         [](TransferAccount& a) {
             a.filesFailed = -5;
             a.notMoved = std::numeric_limits<std::int64_t>::min();
         },
         [](const TransferAccount& a) {
             EXPECT_EQ(a.filesFailed, 0);
             EXPECT_EQ(a.notMoved, 0);
         }},
        {"a thousand categories it never had",
         [](TransferAccount& a) {
             for (int i = 0; i < 1000; ++i)
                 a.entries->categories.append({QStringLiteral("success%1").arg(i), QStringLiteral("success"),
                                               std::numeric_limits<quint64>::max(), 1, 0, 0, 0, 1, 0});
         },
         [&](const TransferAccount& a) { EXPECT_EQ(a.entries->categories, sound.entries->categories); }},
        {"a category twice, beyond its share",
         [&](TransferAccount& a) {
             TransferAccount::CategoryFigures again = a.entries->categories.first();
             again.filesCompleted = 3;
             a.entries->categories.append(again);
             a.entries->categories.first().bytesTransferred = std::numeric_limits<quint64>::max();
             a.entries->categories.first().totalFiles = 6;
         },
         [&](const TransferAccount& a) {
             ASSERT_EQ(a.entries->categories.size(), 2);
             EXPECT_EQ(a.entries->categories.first().bytesTransferred, userFilesBytes);
             EXPECT_EQ(a.entries->categories.first().totalFiles, 5) << "the category's own files";
             EXPECT_EQ(a.entries->categories.first().filesCompleted, 1) << "the first it told holds";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferAccount told = sound;
        c.tell(told);
        cut.clear();
        const TransferAccount kept = told.withinBounds(bounds, &cut);
        c.expect(kept);
        EXPECT_FALSE(cut.isEmpty()) << "what it cut is named";
    }
}

} // namespace
} // namespace zuvo
