// One side of a transfer over a real TLS session on the loopback interface, for end-to-end
// tests that run the two sides in two processes: no discovery and no pairing. Each side writes
// its certificate into an exchange folder and pins the certificate the other side wrote there.
//
//   zuvo_transfer_peer --role source --folder TREE --exchange DIR --transfer-id ID [--port N]
//                      [--max-mbps N]
//   zuvo_transfer_peer --role destination --folder HOME --exchange DIR --transfer-id ID [--port N]
//   either side also takes --stall-probe (see below) and --conflict-policy POLICY (overwrite by
//   default): the source's goes with its manifest, the destination's applies when none comes.
//   The destination takes --no-progress: it then writes only its result line.
//   Either side takes --cancel-at-bytes N: its user cancels once N bytes have moved, and a
//   "cancelling" line says when. With --exit-mid-cancel besides, the destination then ends at
//   once, as a killed program does, as soon as its cancel has written down in the journal of
//   temporary files the hidden name of a file it removes.
//   Either side ends the transfer as the application does when a signal that ends programs
//   (SIGTERM, SIGINT, SIGHUP) arrives: interrupted by the program's end, keeping what arrived;
//   an "ending" line says when, and the result and log follow as at any other end.
//   Either side takes --end-at-bytes N: the same end comes once N bytes count as moved (what a
//   resumed transfer's checkpoint holds counts as soon as the manifest is answered), after
//   --busy-ms MS (0 by default) in which the program does nothing else, as a stalled one.
//   The source takes --after-listing COMMAND: a shell command run in TREE once the manifest is
//   built, before anything is sent (a file deleted, a folder renamed during the run). The
//   destination takes --damage PATH: the file of that home-relative path is changed, keeping its
//   size, as soon as it is in place, so that its verification finds it different. The destination
//   takes --exit-once-placed PATH: it ends at once, as a killed program does, as soon as the
//   file of that home-relative path is in place, before it answers the source. The destination
//   takes --placed-as-of-wrong-type PATH: its acknowledgement of the file the source sends from
//   PATH, a one-chunk file, names the place it took with a number, as no sound destination does.
//   The destination takes --placed-beside-of-wrong-type: its answer to the question of the
//   source's review names the places of files beside others with a number, as no sound
//   destination does. Whatever the other side answers that this side cannot read, this side ends
//   with its result line, saying why, its log and exit status 1.
//   The destination takes --stage-preferences APPS: it hands each finished category's files over
//   to the staged preferences, as the application does, the applications installed being those
//   whose desktop entries are in APPS; a cancel takes back what they hold.
//   The destination takes --hostile-after-cancel: the account it tells once a cancel's clean-up
//   is over also names files outside the transfer (a file issue, a conflict and a place shared
//   below /etc) and names the source as "hostile-peer".
//   The source takes --hostile-complete: the account it settles when it ends the transfer (its
//   "transferComplete") names the destination "/etc/ZZEVIL-dst", counts a million files and the
//   most bytes there are, lists files below /etc as failed, not moved, kept, shared, found
//   different and as a category's issue, and more mismatches than there are files.
//   The source takes --categories: it then sends the five categories of TREE as its home, and
//   its developer tools with every entry chosen, as the application lists them; with
//   --user-folders LIST (tilde paths joined by ",") its user files are those folders, as the
//   home-folder picker chose them. The destination takes --source-home PATH: the files then come
//   from the account whose home was PATH, and their old home is rewritten into HOME.
//   Either side takes --home PATH: the program's own home, HOME, by default the folder; the
//   destination with accounts then receives into the account's home as into another one's.
//   Either side takes --accounts PASSWD --user NAME: the computer's account database and the
//   account running the program. The two then agree on the accounts as the account stages do
//   (the source tells its own in a question before its manifest, the destination its own in the
//   answer), the mapping follows, the result line tells what each side's account stage shows
//   ("accounts"), the source's also the files its review names as sharing a place, where the
//   destination answered they will land ("sharedPlaces"), and the files its review names as
//   meeting one there ("reviewedConflicts"), and each side writes its migration log into its
//   home's application folder. With --as-root, the destination is the program running as root
//   for that account (whose home HOME is). The destination takes --receive-into NAME: its user
//   chooses that account of the database to receive into, as the account stage lets a user
//   choose another account than their own. --no-helper: no privileged helper answers.
//   A side run by root keeps its own data (checkpoints, logs) where XDG_DATA_HOME names, when
//   set, in place of root's own data folder.
//
// The source sends every file below TREE as if TREE were its home and listens on 127.0.0.1
// (port N, or any port, written to DIR/source.port). The destination receives into HOME as its
// home and connects to that port. Lines of JSON on standard output tell what happens: on the
// destination one "progress" line per received chunk, and on both sides one "result" line at
// the end, with the account the side shows, the sentence its completion screen tells ("outcome")
// and the migration log it records. The exit status is 0 when the transfer completed. The sides
// name themselves "source-peer" and "destination-peer"; the destination knows the source's
// name, as it knows the source it chose, and the source learns the destination's.
//
// With --stall-probe, a 10 ms timer runs on the main event loop during the transfer and the
// result line gives its worst lateness as "longestStallMs": the longest time the loop (which
// the screens share) was kept from its events. The benchmark uses it.

#include "ConnectionManager/CertificateManager.h"
#include "ConnectionManager/TlsListener.h"
#include "ConnectionManager/TransferSession.h"
#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/ManifestBuilder.h"
#include "DataCategories/Preflight/IntendedWrites.h"
#include "EngineeringTools/EngineeringManifestItems.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/HomeFolderProbes.h"
#include "Helpers/HelperConnector.h"
#include "Helpers/HelperInstaller.h"
#include "App/MigrationOutcome.h"
#include "App/TransferController.h"
#include "Logging/MigrationLogger.h"
#include "Platform/AllocatorTuning.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/BackgroundWork.h"
#include "Platform/Completion.h"
#include "Platform/CryptoLifetime.h"
#include "Platform/EnumText.h"
#include "Platform/HomePlaces.h"
#include "Platform/HostIdentity.h"
#include "Platform/Json.h"
#include "Platform/PathText.h"
#include "Platform/TerminationSignals.h"
#include "PrefRestore/StagedPrefService.h"
#include "Transfer/Accounts/UserAccountMapper.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>

#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr auto kWaitForPeer = 60s;

struct Options {
    DeviceRole role = DeviceRole::source;
    QString folder;
    QString exchange;
    QString transferID;
    quint16 port = 0;
    std::optional<double> maxMbps;
    ConflictPolicy conflictPolicy = ConflictPolicy::overwrite;
    bool stallProbe = false;
    bool progressLines = true;
    bool categories = false;
    QString sourceHome;
    QString accountDatabase;
    QString user;
    QString afterListing;
    QString damage;
    QString exitOncePlaced;
    QString placedAsOfWrongType;
    bool placedBesideOfWrongType = false;
    bool hostileAfterCancel = false;
    bool hostileComplete = false;
    QString stagePreferences;
    QStringList userFolders;
    bool asRoot = false;
    QString receiveInto;
    bool noHelper = false;
    std::optional<qint64> cancelAtBytes;
    bool exitMidCancel = false;
    std::optional<qint64> endAtBytes;
    int busyMs = 0;
};

// A privileged helper that is not there.
class NoHelper final : public HelperConnector {
public:
    std::shared_ptr<ZuvoHelperProtocol> connect() override { return {}; }
};

// The worst lateness of a 10 ms timer on the event loop of the thread that creates it.
class MainLoopStallProbe {
public:
    static constexpr qint64 kIntervalNs = 10'000'000;

    MainLoopStallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(std::chrono::milliseconds(kIntervalNs / 1'000'000));
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_lastNs - kIntervalNs);
            m_lastNs = now;
        });
        m_clock.start();
        m_timer.start();
    }

    double longestStallMs() const { return double(m_longestNs) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

void printLine(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString roleName(DeviceRole role)
{
    return role == DeviceRole::source ? QStringLiteral("source") : QStringLiteral("destination");
}

// Waits until another process has written `path` whole (written atomically, so it is
// complete once it exists).
QCoro::Task<std::optional<QByteArray>> awaitFile(QString path)
{
    const auto deadline = std::chrono::steady_clock::now() + kWaitForPeer;
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            co_return file.readAll();
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(20ms);
        co_await qCoro(timer).waitForTimeout();
    }
    co_return std::nullopt;
}

// The certificates of both sides: ours written for the peer, the peer's pinned.
QCoro::Task<bool> exchangeCertificates(CertificateManager& certificates, const Options& options)
{
    certificates.createEphemeralIdentity();
    const QString own = options.exchange + QLatin1Char('/') + roleName(options.role) + QStringLiteral(".der");
    const DeviceRole peerRole = options.role == DeviceRole::source ? DeviceRole::destination : DeviceRole::source;
    const QString peer = options.exchange + QLatin1Char('/') + roleName(peerRole) + QStringLiteral(".der");
    // It holds no secret: the peer reads it, whichever account it runs as.
    if (!AtomicFile::write(own, certificates.localCertificate(), 0644))
        co_return false;
    const auto peerCertificate = co_await awaitFile(peer);
    if (!peerCertificate || peerCertificate->isEmpty())
        co_return false;
    certificates.pinRemoteCertificate(*peerCertificate);
    co_return true;
}

TransferManifest manifestOfHome(const QString& transferID)
{
    TransferManifest manifest;
    manifest.transferID = transferID;
    manifest.sourceHostname = QStringLiteral("transfer-peer");
    manifest.categoryIDs = {QStringLiteral("userFiles")};
    manifest.categoryOrder = manifest.categoryIDs;
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    CategoryTransferHandler::ListingReport listing;
    QList<TransferManifest::FileItem> items = CategoryTransferHandler::enumerateDirectory(
        PathText::expandTilde(QStringLiteral("~")), manifest.categoryOrder.first(), QStringLiteral("~"), &listing);
    manifest.unlisted = listing.unlisted;
    manifest.notMoved = listing.notTaken;
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    for (const auto& item : items)
        manifest.totalSize += item.size;
    manifest.setItems(items);
    for (const CategoryTransferHandler::WalkedFolder& folder : listing.folders)
        manifest.folders.append({folder.path, manifest.categoryOrder.first(), folder.mode, folder.modified});
    return manifest;
}

// The developer tools the probes find in the home, every entry chosen.
class EveryDeveloperTool final : public EngineeringItemsProvider {
public:
    explicit EveryDeveloperTool(const QString& home)
    {
        m_inventory.shellConfigs = HomeFolderProbes::shellConfigs(FileProbe(home), HostIdentity::loginName());
        m_inventory.dotfiles = HomeFolderProbes::dotfiles(FileProbe(home), true);
        m_inventory.ides = HomeFolderProbes::ides(FileProbe(home));
        m_inventory.devDirectories = HomeFolderProbes::devDirectories(FileProbe(home));
        m_plan.buildFromInventory(m_inventory, false, true, true);
        for (const QList<MigrationItem>& list : {m_plan.items(), m_plan.devDirectoryItems()}) {
            for (const MigrationItem& item : list) {
                if (!item.isIncluded)
                    m_plan.toggleItem(item.name);
            }
        }
    }

    QList<TransferManifest::FileItem> buildManifestItems(const QString& homeFolder,
                                                         const std::optional<UserMapping>& userMapping,
                                                         CategoryTransferHandler::ListingReport* report) const override
    {
        return EngineeringManifestItems::build(m_plan, m_inventory, userMapping,
                                               EngineeringManifestItems::Context::forHome(homeFolder), report);
    }

private:
    EngineeringToolsInventory m_inventory;
    EngineeringMigrationPlan m_plan;
};

// The manifest of every category of this home, as the application builds it without a profile;
// the user files from `userFolders` when given.
TransferManifest manifestOfCategories(const QString& transferID, const QStringList& userFolders)
{
    DataCategoryManager categories;
    categories.loadCategories(
        ConfigurationProfileManager(ManagedPreferences(QStringLiteral("/nonexistent/profile.plist"), ::geteuid())));
    QList<DataCategory> all = categories.categories();
    for (DataCategory& category : all)
        category.isSelected = true;
    categories.setCategories(all);
    auto tools = std::make_shared<const EveryDeveloperTool>(PathText::expandTilde(QStringLiteral("~")));
    ManifestRequest request = categories.manifestRequest(transferID, tools, std::nullopt, true, nullptr);
    if (!userFolders.isEmpty())
        request.userFilesPaths = userFolders;
    return ManifestBuilder().build(request).manifest;
}

// The accounts of the database given, listed as the user given runs the program.
LocalAccountScan accountScan(const Options& options)
{
    UserDatabase::Locations users;
    users.passwdFile = options.accountDatabase;
    return LocalAccountScan(UserDatabase(users), DeviceManagementProbe(DeviceManagementProbe::Locations()),
                            options.user);
}

// This computer's accounts, as the account stage lists them and chooses the obvious ones.
QCoro::Task<> listAccounts(UserAccountMapper& mapper)
{
    co_await mapper.scanLocalAccounts();
    mapper.autoSelectIfObvious();
}

// Source: tells the destination this side's accounts in a question before the manifest, as the
// account stage does, and takes its answer's; none when it told none.
// Asks the destination a question before the manifest, as the review does.
QCoro::Task<std::optional<PreFlightConflictResponse>> askBeforeManifest(TransferSession& session,
                                                                        const QString& transferID,
                                                                        PreFlightConflictRequest request)
{
    const QByteArray payload = json::encode(request, json::Format::Compact);
    MessageHeader header;
    header.type = MessageType::preFlightConflictRequest;
    header.transferID = transferID;
    header.payloadSize = std::uint32_t(payload.size());
    co_await session.send(header, payload);
    const ReceivedMessage answer = co_await session.receiveMessage();
    if (answer.header.type != MessageType::preFlightConflictResponse || !answer.payload)
        co_return std::nullopt;
    co_return json::decode<PreFlightConflictResponse>(*answer.payload);
}

QCoro::Task<std::optional<MachineAccounts>> exchangeAccounts(TransferSession& session, const QString& transferID,
                                                              MachineAccounts own)
{
    PreFlightConflictRequest request{{}, QStringLiteral("ACCOUNTS-OF-THE-PEER"), std::move(own)};
    const std::optional<PreFlightConflictResponse> answer =
        co_await askBeforeManifest(session, transferID, std::move(request));
    co_return answer ? answer->accounts : std::nullopt;
}

// What the review shows once the destination answered which files it has: the files placed
// beside another, where they will land, and the paths that would meet a file there.
QCoro::Task<std::pair<QList<SharedPlace>, QStringList>> review(TransferSession& session, const QString& transferID,
                                                               const TransferManifest& manifest,
                                                               const SharedPlaces& shared)
{
    const IntendedWrites writes(manifest, shared);
    PreFlightConflictRequest request{writes.paths(), QStringLiteral("FILES-OF-THE-REVIEW")};
    if (!writes.besideNames().isEmpty())
        request.besideNames = writes.besideNames();
    const std::optional<PreFlightConflictResponse> answer =
        co_await askBeforeManifest(session, transferID, std::move(request));
    if (!answer)
        co_return std::pair(shared.entries(), QStringList());
    QStringList conflicts;
    for (const ConflictSummary& conflict : writes.withSourceSides(answer->conflicts, answer->placedBeside))
        conflicts.append(conflict.path);
    co_return std::pair(writes.placedBeside(shared.entries(), answer->placedBeside), conflicts);
}

QJsonArray namesOf(const QList<UserAccount>& accounts)
{
    QJsonArray names;
    for (const UserAccount& account : accounts)
        names.append(account.username);
    return names;
}

// What this side's account stage shows: the two lists, the pair mapped, and whether the
// receiving account already holds files, as the destination told or as this side finds.
QJsonObject accountsShown(const UserAccountMapper& mapper, DeviceRole role)
{
    QJsonObject shown{{"sourceAccounts", namesOf(mapper.sourceAccounts())},
                      {"destinationAccounts", namesOf(mapper.destinationAccounts())}};
    if (const std::optional<UserMapping>& mapping = mapper.mapping()) {
        shown.insert("from", mapping->sourceUsername);
        shown.insert("into", mapping->destinationUsername);
    }
    const std::optional<MachineAccounts>& told = mapper.peerAccounts();
    if (role == DeviceRole::source && told && told->chosenHasFiles)
        shown.insert("destinationHasFiles", *told->chosenHasFiles);
    return shown;
}

// Writes this side's migration log as the application completes it: the pair agreed on and
// the rewrites made here, then the account both sides tell, which brings the destination's
// rewrites to the source.
void writeMigrationLog(const TransferEngine& engine, const UserMapping& mapping)
{
    MigrationLogger logger;
    logger.startLog(QString(), QString(), QString(), QString(), QString(), false, std::nullopt);
    logger.attachUserMapping(mapping, engine.pathRewrites(), engine.notRewritten());
    const TransferProgress& progress = engine.progress();
    logger.attachAccount(progress.account());
    logger.completeLog(progress.isComplete() ? MigrationLog::Status::completed : MigrationLog::Status::failed);
}

QJsonObject result(const TransferEngine& engine)
{
    const TransferProgress& progress = engine.progress();
    QJsonObject out{{"event", "result"},
                    {"role", roleName(engine.role())},
                    {"complete", progress.isComplete()},
                    {"cancelled", progress.isCancelled()},
                    {"resumable", progress.isResumable()},
                    {"outcome", MigrationOutcome::of(progress).statusMessage()},
                    {"filesCompleted", qint64(progress.filesCompleted())},
                    {"bytesTransferred", qint64(progress.bytesTransferred())},
                    {"verificationFilesChecked", qint64(progress.verificationFilesChecked())},
                    {"verificationMismatches", QJsonArray::fromStringList(progress.verificationMismatches())}};
    if (progress.error())
        out.insert("error", *progress.error());
    QJsonArray errors;
    for (const FileError& error : progress.fileErrors())
        errors.append(QJsonObject{{"file", error.filePath}, {"error", error.error}});
    out.insert("fileErrors", errors);
    const std::pair<const char*, const QList<TransferAccount::Entry>*> lists[] = {
        {"categoryIssues", &progress.categoryIssues()},
        {"notes", &progress.notes()},
    };
    for (const auto& [key, list] : lists) {
        QJsonArray entries;
        for (const TransferAccount::Entry& entry : *list)
            entries.append(QJsonObject{{"file", entry.path}, {"reason", entry.reason}});
        out.insert(QLatin1String(key), entries);
    }
    return out;
}

// The log the side records at the end of the transfer, from its progress, as the application
// completes it.
QJsonObject migrationLog(const TransferEngine& engine, const Options& options)
{
    const ConfigurationProfileManager profile(
        ManagedPreferences(QStringLiteral("/nonexistent/profile.plist"), ::geteuid()));
    Clock& clock = Clock::system();
    MigrationLogger logger(options.exchange + QStringLiteral("/logs-") + roleName(options.role), clock);
    logger.startLog(QStringLiteral("Unknown"), QString(), QStringLiteral("Unknown"), QString(), QString(), false,
                    std::nullopt);
    const TransferProgress& progress = engine.progress();
    logger.attachCategoryResults(progress);
    logger.attachTelemetry(progress, profile);
    // As the application names the machines without an account both sides settled.
    TransferAccount account = progress.account();
    if (!progress.agreedAccount()) {
        account.nameMachines(engine.role() == DeviceRole::source, engine.sides().localHostname,
                             engine.sides().peerHostname);
    }
    logger.attachAccount(account);
    logger.completeLog(MigrationOutcome::of(progress).logStatus());
    return QJsonDocument::fromJson(logger.currentLog()->encoded()).object();
}

// Ends the program at once, as a kill does, as soon as a journal of temporary files holds the
// hidden name of a file a cancel removes; looked at whenever the main loop turns, as it does
// while each removal waits for its answer.
void exitOnceRemoving()
{
    auto* watch = new QTimer(QCoreApplication::instance());
    QObject::connect(watch, &QTimer::timeout, [] {
        const QDir transfers(ResumeState::transfersDirectory());
        for (const QString& name : transfers.entryList({QStringLiteral("*.temporaries")}, QDir::Files)) {
            QFile journal(transfers.filePath(name));
            if (journal.open(QIODevice::ReadOnly) && journal.readAll().contains('\x01'))
                ::_exit(137);
        }
    });
    watch->start(0);
}

// The user cancels once `bytes` have moved; the cancel, to await before the program ends. With
// `exitMidCancel`, the program is ended in the midst of it (exitOnceRemoving()).
using Cancelling = std::shared_ptr<std::optional<QCoro::Task<>>>;
Cancelling cancelAt(TransferEngine& engine, qint64 bytes, bool exitMidCancel)
{
    const TransferProgress& progress = engine.progress();
    auto cancelling = std::make_shared<std::optional<QCoro::Task<>>>();
    QObject::connect(&progress, &TransferProgress::bytesTransferredChanged, &progress,
                     [&engine, bytes, cancelling, exitMidCancel] {
                         if (cancelling->has_value() || qint64(engine.progress().bytesTransferred()) < bytes)
                             return;
                         printLine({{"event", "cancelling"}});
                         if (exitMidCancel)
                             exitOnceRemoving();
                         cancelling->emplace(engine.cancelAndCleanup());
                     });
    return cancelling;
}

// The program ends once `bytes` count as moved, `busy` later; the end, to await before the program
// ends.
using Ending = std::shared_ptr<std::optional<QCoro::Task<>>>;
Ending endAt(TransferEngine& engine, qint64 bytes, std::chrono::milliseconds busy)
{
    const TransferProgress& progress = engine.progress();
    auto ending = std::make_shared<std::optional<QCoro::Task<>>>();
    QObject::connect(&progress, &TransferProgress::bytesTransferredChanged, &progress, [&engine, bytes, busy, ending] {
        if (ending->has_value() || qint64(engine.progress().bytesTransferred()) < bytes)
            return;
        // Held here, nothing else of the program runs meanwhile.
        std::this_thread::sleep_for(busy);
        printLine({{"event", "ending"}});
        ending->emplace(engine.interrupt(MigrationOutcome::endedWithProgram(), TransferController::kEndLimit));
    });
    return ending;
}

// Changes the file at `relativePath` once it is in place, keeping its size.
void damageOnArrival(const TransferProgress& progress, const QString& relativePath)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(&progress, &TransferProgress::filesCompletedChanged, &progress, [relativePath, done] {
        // Until it is there: opening for writing alone would make an empty one.
        QFile file(PathText::expandTilde(relativePath));
        if (*done || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) || file.size() == 0)
            return;
        const QByteArray first = file.read(1);
        file.seek(0);
        file.write(QByteArray(1, char(first.at(0) ^ 0x20)));
        *done = true;
    });
}

// Ends the program at once, as a kill does, once the file at `relativePath` is in place.
void exitOncePlaced(const TransferProgress& progress, const QString& relativePath)
{
    QObject::connect(&progress, &TransferProgress::filesCompletedChanged, &progress, [relativePath] {
        if (QFileInfo::exists(PathText::expandTilde(relativePath)))
            ::_exit(137);
    });
}
// The destination's connection, but that some of its answers are malformed as the options say:
// its acknowledgement of the file the source sends from `placedAsOfWrongType` names the place the
// file took with a number, and, with `placedBesideOfWrongType`, its answer to a question that asks
// where files beside others would land names them with a number too.
class MalformedAnswers final : public TransferConnection {
public:
    MalformedAnswers(std::shared_ptr<TransferSession> session, QString placedAsOfWrongType, bool placedBesideOfWrongType)
        : m_session(std::move(session))
        , m_path(std::move(placedAsOfWrongType))
        , m_placedBeside(placedBesideOfWrongType)
    {
    }

    bool isConnected() const override { return m_session->isConnected(); }

    QCoro::Task<> send(const MessageHeader& header, const QByteArray& payload) override
    {
        if (m_placedBeside && header.type == MessageType::preFlightConflictResponse) {
            QJsonObject answer = QJsonDocument::fromJson(payload).object();
            if (answer.contains(QLatin1String("placedBeside"))) {
                answer.insert(QStringLiteral("placedBeside"), 7);
                const QByteArray malformed = QJsonDocument(answer).toJson(QJsonDocument::Compact);
                MessageHeader announced = header;
                announced.payloadSize = std::uint32_t(malformed.size());
                co_await m_session->send(announced, malformed);
                co_return;
            }
        }
        const bool acknowledgement = header.type == MessageType::chunkAck || header.type == MessageType::fileAck;
        if (m_path.isEmpty() || header.filePath != m_path || !acknowledgement) {
            co_await m_session->send(header, payload);
            co_return;
        }
        // The file's acknowledgement went out with its chunk's.
        if (header.type == MessageType::fileAck)
            co_return;
        const QByteArray behind = malformedAcknowledgement(header);
        co_await m_session->send(header, behind);
    }

    QCoro::Task<ReceivedMessage> receiveMessage() override { return m_session->receiveMessage(); }
    void disconnect() override { m_session->disconnect(); }
    void expectReplyWithin(std::optional<std::chrono::milliseconds> limit) override
    {
        m_session->expectReplyWithin(limit);
    }

private:
    // A whole frame, length and header, of the file's acknowledgement. The session writes only
    // sound headers, so it goes as unannounced bytes behind the acknowledgement of the file's
    // chunk, which the source reads as the next frame: the answer to the file's end.
    static QByteArray malformedAcknowledgement(const MessageHeader& chunkAcknowledgement)
    {
        const QJsonObject header{{"type", "fileAck"},
                                 {"transferID", chunkAcknowledgement.transferID},
                                 {"sequenceNumber", qint64(chunkAcknowledgement.sequenceNumber + 1)},
                                 {"filePath", chunkAcknowledgement.filePath.value_or(QString())},
                                 {"placedAs", 7}};
        const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
        QByteArray frame(4, '\0');
        qToBigEndian(std::uint32_t(json.size()), frame.data());
        return frame + json;
    }

    std::shared_ptr<TransferSession> m_session;
    QString m_path;
    bool m_placedBeside = false;
};

// The destination's connection, but that the account it tells after a cancel's clean-up (the
// payload of its cancel frame) also names what no transfer of the source's holds, as a hostile
// destination would: a file issue, a conflict and a place shared below /etc, and the source's
// name as another.
class HostileAfterCancel final : public TransferConnection {
public:
    explicit HostileAfterCancel(std::shared_ptr<TransferSession> session)
        : m_session(std::move(session))
    {
    }

    bool isConnected() const override { return m_session->isConnected(); }

    QCoro::Task<> send(const MessageHeader& header, const QByteArray& payload) override
    {
        if (header.type != MessageType::error || payload.isEmpty()) {
            co_await m_session->send(header, payload);
            co_return;
        }
        QJsonObject account = QJsonDocument::fromJson(payload).object();
        QJsonObject entries = account["entries"].toObject();
        const auto add = [&entries](const char* list, const QJsonObject& entry) {
            QJsonArray items = entries[QLatin1String(list)].toArray();
            items.append(entry);
            entries[QLatin1String(list)] = items;
        };
        add("fileIssues", {{"path", "/etc/shadow"}, {"categoryID", "userFiles"}, {"reason", "told by a hostile peer"}});
        add("conflicts", {{"relativePath", "/etc/hosts"}, {"categoryID", "userFiles"}, {"resolution", "overwritten"}});
        add("sharedPlaces", {{"relativePath", "/etc/ZZEVIL0"},
                             {"categoryID", "userFiles"},
                             {"place", "/etc/ZZEVIL0"},
                             {"placedAs", "/etc/passwd"}});
        account["entries"] = entries;
        account["sourceHostname"] = "hostile-peer";
        co_await m_session->send(header, QJsonDocument(account).toJson(QJsonDocument::Compact));
    }

    QCoro::Task<ReceivedMessage> receiveMessage() override { return m_session->receiveMessage(); }
    void disconnect() override { m_session->disconnect(); }
    void expectReplyWithin(std::optional<std::chrono::milliseconds> limit) override
    {
        m_session->expectReplyWithin(limit);
    }

private:
    std::shared_ptr<TransferSession> m_session;
};

// The source's connection, but that the account it settles with "transferComplete", in the header
// and the payload, says what no sound source of this transfer could, as a hostile one would (see
// --hostile-complete).
class HostileComplete final : public TransferConnection {
public:
    explicit HostileComplete(std::shared_ptr<TransferSession> session)
        : m_session(std::move(session))
    {
    }

    bool isConnected() const override { return m_session->isConnected(); }

    QCoro::Task<> send(const MessageHeader& header, const QByteArray& payload) override
    {
        if (header.type != MessageType::transferComplete) {
            co_await m_session->send(header, payload);
            co_return;
        }
        MessageHeader told = header;
        told.mismatchCount = 4'000'000'000u;
        if (told.account)
            exaggerate(*told.account);
        QByteArray settled = payload;
        if (std::optional<TransferAccount> account = json::tryDecode<TransferAccount>(payload)) {
            exaggerate(*account);
            settled = json::encode(*account, json::Format::Compact);
            told.payloadSize = std::uint32_t(settled.size());
        }
        co_await m_session->send(told, settled);
    }

    QCoro::Task<ReceivedMessage> receiveMessage() override { return m_session->receiveMessage(); }
    void disconnect() override { m_session->disconnect(); }
    void expectReplyWithin(std::optional<std::chrono::milliseconds> limit) override
    {
        m_session->expectReplyWithin(limit);
    }

private:
    static void exaggerate(TransferAccount& account)
    {
        constexpr std::int64_t kMillion = 1'000'000;
        account.destinationHostname = QStringLiteral("/etc/ZZEVIL-dst");
        account.bytesTransferred = std::numeric_limits<std::uint64_t>::max();
        for (std::int64_t* count : {&account.filesCompleted, &account.filesSkipped, &account.filesFailed,
                                    &account.totalFiles, &account.conflictsResolved, &account.notMoved})
            *count = kMillion;
        if (!account.entries)
            return;
        TransferAccount::Entries& entries = *account.entries;
        const QString category = QStringLiteral("userFiles");
        const QString why = QStringLiteral("told by a hostile source");
        entries.fileIssues.append({QStringLiteral("/etc/shadow"), category, why, true});
        entries.notMoved.append({QStringLiteral("/etc/gshadow"), category, why});
        entries.categoryIssues.append({QStringLiteral("/etc/sudoers"), category, why});
        entries.conflicts.append({QStringLiteral("/etc/hosts"), category, QStringLiteral("overwritten")});
        entries.sharedPlaces.append({QStringLiteral("/etc/ZZEVIL0"), category, QStringLiteral("/etc/ZZEVIL0"),
                                     QStringLiteral("/etc/passwd"), std::nullopt});
        entries.verificationMismatches.append(QStringLiteral("/etc/passwd"));
        for (TransferAccount::CategoryFigures& figures : entries.categories) {
            figures.bytesTransferred = account.bytesTransferred;
            figures.filesCompleted = kMillion;
            figures.totalFiles = kMillion;
        }
    }

    std::shared_ptr<TransferSession> m_session;
};

// The staged preferences of the home, as the application keeps them, which the destination hands
// what it received over to.
struct StagedPreferences {
    StagedPreferences(const QString& home, const QString& applications)
        : stager(PrefStager::stagingRootFor(home), home)
        , watcher({applications}, false)
        , homebrew({applications + QStringLiteral("/no-brew")})
        , service(stager, watcher, homebrew)
    {
        service.start();
    }

    void handOverFrom(TransferEngine& engine)
    {
        engine.setOnDestinationCategoryFinalized(
            [this](const QString& categoryID, const QList<TransferManifest::FileItem>& completed) {
                return service.absorbCompletedFiles(categoryID, completed);
            });
        engine.setHandOverWithdrawal([this](const QList<HandedOverFile>& files) { return service.withdrawStaged(files); });
    }

    PrefStager stager;
    AppInstallWatcher watcher;
    HomebrewWatcher homebrew;
    StagedPrefService service;
};

QCoro::Task<std::shared_ptr<TransferSession>> acceptSession(CertificateManager& certificates, const Options& options)
{
    TlsListener listener(certificates.makeTLSParameters(true));
    if (!listener.listen(QHostAddress::LocalHost, options.port))
        co_return std::shared_ptr<TransferSession>();
    const Completion<std::shared_ptr<TransferSession>> accepted;
    QObject::connect(&listener, &TlsListener::sessionAccepted, &listener,
                     [accepted](std::shared_ptr<TransferSession> session) { accepted.succeed(std::move(session)); });
    if (!AtomicFile::write(options.exchange + QStringLiteral("/source.port"), QByteArray::number(listener.serverPort()),
                           0644))
        co_return std::shared_ptr<TransferSession>();
    auto session = co_await accepted;
    listener.close();
    co_await session->connect();
    co_return session;
}

QCoro::Task<std::shared_ptr<TransferSession>> connectSession(CertificateManager& certificates, const Options& options)
{
    quint16 port = options.port;
    if (port == 0) {
        const auto written = co_await awaitFile(options.exchange + QStringLiteral("/source.port"));
        if (!written)
            co_return std::shared_ptr<TransferSession>();
        port = quint16(written->toUInt());
    }
    auto session = std::make_shared<TransferSession>(QHostAddress(QHostAddress::LocalHost), port,
                                                     certificates.makeTLSParameters(false));
    co_await session->connect();
    co_return session;
}

// The source's last frame is on its way once sent; the destination closes when it has it.
QCoro::Task<> awaitPeerClose(TransferSession& session)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(30s);
    QObject::connect(&deadline, &QTimer::timeout, [&session] { session.disconnect(); });
    try {
        for (;;)
            co_await session.receiveMessage();
    } catch (...) {
    }
}

QCoro::Task<int> runPeer(Options options)
{
    CertificateManager certificates;
    if (!co_await exchangeCertificates(certificates, options)) {
        std::fprintf(stderr, "no certificate from the other side\n");
        co_return 2;
    }
    std::shared_ptr<TransferSession> session;
    try {
        if (options.role == DeviceRole::source)
            session = co_await acceptSession(certificates, options);
        else
            session = co_await connectSession(certificates, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot connect: %s\n", error.what());
        co_return 2;
    }
    if (!session) {
        std::fprintf(stderr, "cannot connect\n");
        co_return 2;
    }

    std::shared_ptr<TransferConnection> connection = session;
    if (!options.placedAsOfWrongType.isEmpty() || options.placedBesideOfWrongType)
        connection =
            std::make_shared<MalformedAnswers>(session, options.placedAsOfWrongType, options.placedBesideOfWrongType);
    if (options.hostileAfterCancel)
        connection = std::make_shared<HostileAfterCancel>(session);
    if (options.hostileComplete)
        connection = std::make_shared<HostileComplete>(session);
    TransferEngine engine(options.role, connection, options.transferID);
    engine.setCategoryHandlers(defaultCategoryHandlers(std::nullopt));
    HelperInstaller noHelper(std::make_shared<NoHelper>());
    if (options.noHelper)
        engine.setHelperInstaller(noHelper);
    const QString sourceName = QStringLiteral("source-peer");
    if (options.role == DeviceRole::source)
        engine.setSides({sourceName, QString(), QString()});
    else
        engine.setSides({QStringLiteral("destination-peer"), sourceName, QString()});
    std::unique_ptr<StagedPreferences> staged;
    if (options.role == DeviceRole::destination && !options.stagePreferences.isEmpty()) {
        staged = std::make_unique<StagedPreferences>(options.folder, options.stagePreferences);
        staged->handOverFrom(engine);
    }
    const Cancelling cancelling =
        options.cancelAtBytes ? cancelAt(engine, *options.cancelAtBytes, options.exitMidCancel) : Cancelling();
    const Ending ending =
        options.endAtBytes ? endAt(engine, *options.endAtBytes, std::chrono::milliseconds(options.busyMs)) : Ending();
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &engine, [&engine] {
        printLine({{"event", "ending"}});
        engine.interrupt(MigrationOutcome::endedWithProgram(), TransferController::kEndLimit);
    });
    // The tree is walked here, by this program, before the engine is given it; the probe
    // measures what the engine does.
    std::optional<TransferManifest> manifest;
    if (options.role == DeviceRole::source)
        manifest = options.categories ? manifestOfCategories(options.transferID, options.userFolders)
                                      : manifestOfHome(options.transferID);
    if (!options.afterListing.isEmpty()) {
        QProcess command;
        command.setWorkingDirectory(options.folder);
        command.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), options.afterListing});
        if (!command.waitForFinished() || command.exitCode() != 0) {
            std::fprintf(stderr, "the command after the listing failed\n");
            co_return 2;
        }
    }
    const bool agreesAccounts = !options.accountDatabase.isEmpty();
    UserAccountMapper mapper(agreesAccounts ? accountScan(options) : LocalAccountScan());
    // What the source's review names: the files whose place another file of the manifest takes.
    QList<SharedPlace> reviewed;
    QStringList reviewedConflicts;
    std::optional<MainLoopStallProbe> stallProbe;
    // What the other side said that this side could not read ends the run, told as its error.
    try {
        if (agreesAccounts) {
            // The program runs as the account given, in the home it was given; or as root for it.
            if (options.asRoot)
                engine.setRunningAccount({QStringLiteral("root"), QStringLiteral("/root"), true});
            else
                engine.setRunningAccount({options.user, PathText::expandTilde(QStringLiteral("~")), false});
            co_await listAccounts(mapper);
            for (const UserAccount& account : mapper.destinationAccounts()) {
                if (options.role == DeviceRole::destination && account.username == options.receiveInto)
                    mapper.setSelectedDestinationAccount(account);
            }
            if (options.role == DeviceRole::source) {
                const std::optional<MachineAccounts> told =
                    co_await exchangeAccounts(*session, options.transferID, mapper.accountsToTell(true));
                if (told)
                    mapper.takePeerAccounts(*told, false);
                if (mapper.mapping()) {
                    const SharedPlaces shared = manifest->applyUserMapping(*mapper.mapping());
                    std::tie(reviewed, reviewedConflicts) =
                        co_await review(*session, options.transferID, *manifest, shared);
                    engine.progress().setSharedPlaces(shared.entries());
                }
            } else {
                engine.setAccountsExchange({
                    [&mapper] { return mapper.accountsToTell(false); },
                    [&mapper, &engine](const MachineAccounts& told) {
                        mapper.takePeerAccounts(told, true);
                        if (mapper.mapping())
                            engine.setUserMapping(*mapper.mapping(), &mapper, nullptr);
                    },
                });
            }
        } else if (!options.sourceHome.isEmpty()) {
            // Each account's user folders as its own desktop names them, as the accounts travel.
            const UserAccount from{QStringLiteral("previous"), QString(), options.sourceHome, false, false, false,
                                   HomePlaces::userFoldersByKind(options.sourceHome)};
            const QString home = PathText::expandTilde(QStringLiteral("~"));
            const UserAccount to{HostIdentity::loginName(), QString(), home, false, false, true,
                                 HomePlaces::userFoldersByKind(home)};
            engine.setUserMapping(mapper.createMapping(from, to), &mapper, nullptr);
        }
        if (options.stallProbe)
            stallProbe.emplace();
        engine.setConflictPolicy(options.conflictPolicy);
        if (options.role == DeviceRole::source) {
            engine.setBandwidthCap(options.maxMbps);
            engine.prepare(*manifest);
            co_await engine.startTransfer();
            if (engine.progress().isComplete())
                co_await awaitPeerClose(*session);
        } else {
            const TransferProgress& progress = engine.progress();
            if (!options.damage.isEmpty())
                damageOnArrival(progress, options.damage);
            if (!options.exitOncePlaced.isEmpty())
                exitOncePlaced(progress, options.exitOncePlaced);
            if (options.progressLines) {
                QObject::connect(&progress, &TransferProgress::currentFileBytesTransferredChanged, &progress,
                                 [&progress] {
                                     if (progress.currentFileBytesTransferred() == 0)
                                         return;
                                     printLine({{"event", "progress"},
                                                {"file", progress.currentFilePath()},
                                                {"fileBytes", qint64(progress.currentFileBytesTransferred())},
                                                {"bytes", qint64(progress.bytesTransferred())}});
                                 });
            }
            co_await engine.receiveTransfer();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the other side's answer cannot be read: %s\n", error.what());
        engine.progress().setError(QStringLiteral("The other side's answer cannot be read: ")
                                   + QString::fromUtf8(error.what()));
    }
    if (cancelling && cancelling->has_value())
        co_await std::move(**cancelling);
    if (ending && ending->has_value())
        co_await std::move(**ending);
    QJsonObject outcome = result(engine);
    if (agreesAccounts) {
        outcome.insert("accounts", accountsShown(mapper, options.role));
        if (options.role == DeviceRole::source) {
            outcome.insert("sharedPlaces", QJsonDocument::fromJson(json::encode(reviewed)).array());
            outcome.insert("reviewedConflicts", QJsonArray::fromStringList(reviewedConflicts));
        }
        if (mapper.mapping())
            writeMigrationLog(engine, *mapper.mapping());
    }
    outcome.insert("account", QJsonDocument::fromJson(json::encode(engine.progress().account())).object());
    outcome.insert("log", migrationLog(engine, options));
    if (stallProbe)
        outcome.insert("longestStallMs", stallProbe->longestStallMs());
    printLine(outcome);
    session->disconnect();
    co_return engine.progress().isComplete() ? 0 : 1;
}

std::optional<Options> parse(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addOptions({{"role", "source or destination", "role"},
                       {"folder", "the tree to send, or the home to receive into", "path"},
                       {"exchange", "folder for certificates and the port", "path"},
                       {"transfer-id", "the transfer identifier (source)", "id"},
                       {"port", "loopback port; 0 or absent for any", "port", "0"},
                       {"max-mbps", "bandwidth cap of the source", "mbps"},
                       {"conflict-policy", "skip, overwrite, keepNewer or ask", "policy", "overwrite"},
                       {"stall-probe", "report the longest stall of the main event loop"},
                       {"no-progress", "no progress lines (destination)"},
                       {"categories", "send the five categories of the home (source)"},
                       {"source-home", "the home the files came from (destination)", "path"},
                       {"accounts", "the account database both sides tell of", "path"},
                       {"user", "the account running the program", "name"},
                       {"after-listing", "a shell command run once the manifest is built (source)", "command"},
                       {"damage", "a home-relative file changed once it is in place (destination)", "path"},
                       {"exit-once-placed", "end at once once this home-relative file is in place (destination)",
                        "path"},
                       {"placed-as-of-wrong-type", "a sent file whose acknowledgement is malformed (destination)",
                        "path"},
                       {"placed-beside-of-wrong-type", "the review's answer is malformed (destination)"},
                       {"hostile-after-cancel", "the account told after a cancel names files outside the transfer"},
                       {"hostile-complete", "the account settled at the end names other hosts, files outside the "
                                            "transfer and counts beyond it (source)"},
                       {"stage-preferences", "hand received files over to the staged preferences (destination)",
                        "applications"},
                       {"home", "the program's own home, when not the folder", "path"},
                       {"user-folders", "the user files' folders, joined by \",\" (source)", "paths"},
                       {"as-root", "the program runs as root for the account given (destination)"},
                       {"receive-into", "the account the user chooses to receive into (destination)", "name"},
                       {"no-helper", "no privileged helper answers"},
                       {"cancel-at-bytes", "the user cancels once this many bytes moved", "bytes"},
                       {"exit-mid-cancel", "end at once in the midst of the cancel's removal (destination)"},
                       {"end-at-bytes", "the program ends once this many bytes count as moved", "bytes"},
                       {"busy-ms", "how long the program is busy before that end", "milliseconds", "0"}});
    parser.process(app);
    Options options;
    if (parser.value("role") == QLatin1String("destination"))
        options.role = DeviceRole::destination;
    else if (parser.value("role") != QLatin1String("source"))
        return std::nullopt;
    options.folder = parser.value("folder");
    options.exchange = parser.value("exchange");
    options.transferID = parser.value("transfer-id");
    if (options.transferID.isEmpty() && options.role == DeviceRole::destination)
        options.transferID = QStringLiteral("DESTINATION-PEER");
    options.port = quint16(parser.value("port").toUInt());
    if (parser.isSet("max-mbps"))
        options.maxMbps = parser.value("max-mbps").toDouble();
    const auto policy = enumFromString<ConflictPolicy>(parser.value("conflict-policy"));
    if (!policy || options.folder.isEmpty() || options.exchange.isEmpty()
        || (options.role == DeviceRole::source && options.transferID.isEmpty()))
        return std::nullopt;
    options.conflictPolicy = *policy;
    options.stallProbe = parser.isSet("stall-probe");
    options.progressLines = !parser.isSet("no-progress");
    options.categories = parser.isSet("categories");
    options.sourceHome = parser.value("source-home");
    options.accountDatabase = parser.value("accounts");
    options.user = parser.value("user");
    options.afterListing = parser.value("after-listing");
    options.damage = parser.value("damage");
    options.exitOncePlaced = parser.value("exit-once-placed");
    options.placedAsOfWrongType = parser.value("placed-as-of-wrong-type");
    options.placedBesideOfWrongType = parser.isSet("placed-beside-of-wrong-type");
    options.hostileAfterCancel = parser.isSet("hostile-after-cancel");
    options.hostileComplete = parser.isSet("hostile-complete");
    options.stagePreferences = parser.value("stage-preferences");
    options.userFolders = parser.value("user-folders").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parser.isSet("cancel-at-bytes"))
        options.cancelAtBytes = parser.value("cancel-at-bytes").toLongLong();
    options.exitMidCancel = parser.isSet("exit-mid-cancel");
    if (parser.isSet("end-at-bytes"))
        options.endAtBytes = parser.value("end-at-bytes").toLongLong();
    options.busyMs = parser.value("busy-ms").toInt();
    options.asRoot = parser.isSet("as-root");
    options.receiveInto = parser.value("receive-into");
    options.noHelper = parser.isSet("no-helper");
    if (options.accountDatabase.isEmpty() != options.user.isEmpty())
        return std::nullopt;
    return options;
}

} // namespace
} // namespace zuvo

namespace {

// The peer's run; its application is gone, and with it what the global pool still did, when this
// returns.
int runApplication(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto options = zuvo::parse(app);
    if (!options) {
        std::fprintf(stderr, "usage: see the comment at the top of TransferPeer.cpp\n");
        return 2;
    }
    int status = 2;
    QTimer::singleShot(0, [&] {
        [](zuvo::Options o, int& out) -> QCoro::Task<> {
            // Whatever the run did not expect ends it, said, never a wait for ever.
            try {
                out = co_await zuvo::runPeer(std::move(o));
            } catch (const std::exception& error) {
                zuvo::printLine({{"event", "result"}, {"complete", false}, {"error", QString::fromUtf8(error.what())}});
                out = 2;
            }
            QCoreApplication::exit(out);
        }(*options, status);
    });
    app.exec();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Run by root, each side keeps its own data where XDG_DATA_HOME names, as a side run by
    // another account does, in place of root's own data folder, which both sides would share.
    if (::geteuid() == 0 && !qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
        zuvo::AppPaths::setRootDataHome(QFile::decodeName(qgetenv("XDG_DATA_HOME")));
    // The folder is this process's home, unless one is given: received paths land there, sent
    // paths are named from it.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--folder") == 0)
            qputenv("HOME", argv[i + 1]);
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--home") == 0)
            qputenv("HOME", argv[i + 1]);
    }
    zuvo::AllocatorTuning::keepChunkBuffersInHeap();
    zuvo::CryptoLifetime::outliveEveryThread();
    // Nothing here needs glib's event loop, and the plain Unix one wakes with fewer system calls.
    qputenv("QT_NO_GLIB", "1");
    zuvo::BackgroundWork::endProcess(runApplication(argc, argv));
}
