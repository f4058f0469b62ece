// The destination's and the source's flows of a managed migration.

#include "App/AppState.h"
#include "App/MigrationOutcome.h"
#include "ConnectionManager/ConnectionError.h"
#include "ConnectionManager/ConnectionManager.h"
#include "Managed/ManagedAccountMapping.h"
#include "Managed/ManagedModeCoordinator.h"
#include "Managed/ManagedModeLog.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/Completion.h"
#include "Platform/CountText.h"
#include "Platform/Log.h"
#include "Transfer/Model/CategoryID.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>

namespace zuvo {

namespace {

// Where a managed source keeps the identifier of the transfer it has not finished: written as the
// transfer starts, so that a program killed or ended meanwhile finds it too, and kept after a run
// the connection cut short. Its next start sends the transfer again under that identifier, and
// the destination goes on from its checkpoint.
QString unfinishedTransferFile()
{
    return AppPaths::applicationSupportFolder() + QStringLiteral("/managed-unfinished-transfer");
}

std::optional<QString> unfinishedTransfer()
{
    QFile file(unfinishedTransferFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString id = QString::fromLatin1(file.read(128)).trimmed();
    return ResumeState::isValidTransferID(id) ? std::optional<QString>(id) : std::nullopt;
}

// Said after the error of a run that a lost connection cut short.
const QString kResumesText = QStringLiteral(
    "The migration goes on from where it stopped once zuvo is started again on both computers.");

// Time-outs are shown as whole seconds, the fraction dropped.
QString wholeSeconds(std::chrono::milliseconds duration)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// The user-facing text of what a connection operation threw. Managed machines type no code:
// what pairing failed on is the proof of the profile's secret.
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionError& error) {
        switch (error.kind()) {
        case ConnectionError::Kind::pairingMismatch:
            return QStringLiteral("The other computer did not prove the managed pairing secret.");
        case ConnectionError::Kind::pairingExpired:
            return QStringLiteral("The pairing session ended before the managed pairing secret was proved.");
        // Refused, reset, unresolved or a failed handshake alike: no secure connection was made.
        case ConnectionError::Kind::tlsHandshakeFailed:
            return QStringLiteral("Could not connect to the source computer.");
        case ConnectionError::Kind::pairingAttemptsUsed:
            return QStringLiteral("The other computer takes no more proofs: too many proofs of the managed pairing "
                                  "secret failed there.");
        default:
            return error.description();
        }
    } catch (const TransferError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// `text` ending as a sentence does.
QString asSentence(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!'))
        && !text.endsWith(QLatin1Char('?')))
        text += QLatin1Char('.');
    return text;
}

// How many paths a reason names before it counts the rest.
constexpr qsizetype kNamed = 3;

// The first of `paths`, and how many more: "~/a, ~/b, ~/c and 2 more".
QString named(const QStringList& paths)
{
    QString text = paths.mid(0, kNamed).join(QStringLiteral(", "));
    if (paths.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(paths.size() - kNamed);
    return text;
}

// Why the files the policy kept here are not the source's, and what to do about them.
QString keptReason(const TransferProgress& progress, const QStringList& kept)
{
    const QString policy = TransferController::conflictPolicyName(
        progress.appliedConflictPolicy().value_or(ConflictPolicy::skip));
    return QStringLiteral("Kept: \u201C%1\u201D kept the new computer's own file where the old computer's differs "
                          "(%2); copy the old computer's over by hand where it is wanted.")
        .arg(policy, named(kept));
}

// What a run that left something behind moved and left: "3 files moved, 1 file failed, 2
// entries not moved, 1 category issue, 1 file kept."
QString tally(const TransferAccount& account, const MigrationOutcome& outcome, qsizetype kept)
{
    QStringList counts{CountText::of(account.filesCompleted, QStringLiteral("file")) + QStringLiteral(" moved")};
    if (outcome.fileIssueCount > 0)
        counts.append(CountText::of(outcome.fileIssueCount, QStringLiteral("file")) + QStringLiteral(" failed"));
    if (outcome.leftBehindCount > 0) {
        counts.append(CountText::of(outcome.leftBehindCount, QStringLiteral("entry"), QStringLiteral("entries"))
                      + QStringLiteral(" not moved"));
    }
    if (outcome.categoryIssueCount > 0)
        counts.append(CountText::of(outcome.categoryIssueCount, QStringLiteral("category issue")));
    if (kept > 0)
        counts.append(CountText::of(kept, QStringLiteral("file")) + QStringLiteral(" kept"));
    return counts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// Which files did not pass verification, and what to do about them. Starting again with the
// policy that replaces files is advised only when no file among them was changed on the new
// computer after it landed: that would replace what the person there wrote.
QString mismatchReason(const TransferProgress& progress, const MigrationOutcome& outcome)
{
    const std::optional<TransferAccount>& settled = progress.agreedAccount();
    const bool settledEntries = settled && settled->entries;
    QStringList mismatches = progress.verificationMismatches();
    if (mismatches.isEmpty() && settledEntries)
        mismatches = settled->entries->verificationMismatches;
    QStringList changed;
    QStringList differing;
    for (const QString& path : std::as_const(mismatches))
        (settledEntries && settled->entries->changedSinceLanding.contains(path) ? changed : differing).append(path);
    QString reason = outcome.statusMessage();
    if (!mismatches.isEmpty()) {
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        reason += QStringLiteral(": ") + named(mismatches) + QLatin1Char('.');
    }
    if (changed.isEmpty()) {
        return reason
            + QStringLiteral(" The copies on the new computer differ from the files on the old computer: copy them "
                             "again from the old computer, or start the migration again with the conflict policy "
                             "\u201C%1\u201D.")
                  .arg(TransferController::conflictPolicyName(ConflictPolicy::overwrite));
    }
    // Named again only when the list above holds others too.
    QString which = changed.size() == 1 ? QStringLiteral("It") : QStringLiteral("They");
    if (!differing.isEmpty()) {
        reason += QStringLiteral(" The copies of %1 on the new computer differ from the files on the old computer: copy "
                                 "them again from the old computer.")
                      .arg(named(differing));
        which = named(changed);
    }
    const QString changedText = changed.size() == 1
        ? QStringLiteral(" %1 was changed on the new computer after it arrived and is kept as it is there: copy the old "
                         "computer's over by hand where it is wanted.")
        : QStringLiteral(" %1 were changed on the new computer after they arrived and are kept as they are there: copy "
                         "the old computer's over by hand where they are wanted.");
    return reason + changedText.arg(which);
}

// Whether the source answered the proof of the secret wrongly, rather than not at all.
bool failedTheProof(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionError& error) {
        return error.kind() == ConnectionError::Kind::pairingMismatch;
    } catch (...) {
        return false;
    }
}

using PairingSignal = void (PairingController::*)();

// Wakes once either signal of the pairing fires, or the program ends; the connections end with
// the wait.
QCoro::Task<> eitherOf(PairingController& pairing, const ManagedModeCoordinator* coordinator, PairingSignal first,
                       PairingSignal second)
{
    const Completion<> changed;
    const auto wake = [changed] { changed.succeed(); };
    const QMetaObject::Connection one = QObject::connect(&pairing, first, coordinator, wake);
    const QMetaObject::Connection other = QObject::connect(&pairing, second, coordinator, wake);
    const QMetaObject::Connection ending =
        QObject::connect(coordinator, &ManagedModeCoordinator::programEnding, coordinator, wake);
    co_await changed;
    QObject::disconnect(one);
    QObject::disconnect(other);
    QObject::disconnect(ending);
}

} // namespace

// ---- Destination.

QCoro::Task<> ManagedModeCoordinator::runDestinationFlow()
{
    const QPointer<ManagedModeCoordinator> self(this);
    AppState* appState = m_appState;
    if (!appState)
        co_return;
    appState->setDeviceRole(DeviceRole::destination);
    // Without the account to receive into nothing can come of a source: no one is asked.
    if (const std::optional<QString> problem =
            ManagedAccountMapping::destinationProblem(destinationName(), m_environment.accounts)) {
        co_await fail(State::failed(*problem), TelemetryEvent::accountMissing(*problem));
        co_return;
    }
    transition(State::awaitingPeer());
    appState->pairing().browse();
    const std::chrono::nanoseconds deadline = appState->clock().monotonic() + m_discoveryTimeout;
    co_await post(TelemetryEvent::awaitingPeer());
    if (!self)
        co_return;
    if (m_programEnding) {
        co_await failWithProgram();
        co_return;
    }

    // A source that cannot prove the secret is passed over, so no machine on the network can
    // keep this one from its own source by advertising first; one that cannot be reached is
    // passed over until it is announced again, so that a stale announcement ends nothing.
    ConnectionManager& connection = appState->connectionManager();
    const QMetaObject::Connection listing =
        connect(&connection, &ConnectionManager::discoveredPeersChanged, this,
                [this, &connection] { forgetUnlistedSources(connection.discoveredPeers()); });
    const auto stopListening = qScopeGuard([listing] { QObject::disconnect(listing); });
    while (true) {
        const std::optional<DiscoveredPeer> peer = co_await awaitFirstEligiblePeer(deadline);
        if (!self || !m_appState)
            co_return;
        if (m_programEnding) {
            co_await failWithProgram();
            co_return;
        }
        if (!peer)
            break;
        const PairingOutcome outcome = co_await pairAndTransfer(*peer);
        if (!self || outcome == PairingOutcome::ended)
            co_return;
        // The search goes on, and is what is shown while it does.
        transition(State::awaitingPeer());
    }

    // Without the network's discovery service no source will ever be seen: that is the reason,
    // not the time the search was given.
    if (const std::optional<QString> failure = m_appState->pairing().discoveryFailure()) {
        co_await fail(State::failed(QStringLiteral("Could not look for the source computer: ") + *failure));
        co_return;
    }
    // Only sources passed over came: why the last one was is what is shown.
    co_await fail(m_passedOverEnd.value_or(State::failed(
                      QStringLiteral("No peer discovered within %1s").arg(wholeSeconds(m_discoveryTimeout)))),
                  TelemetryEvent::discoveryTimeout());
}

void ManagedModeCoordinator::forgetUnlistedSources(const QList<DiscoveredPeer>& listed)
{
    m_unreachableSources.removeIf([&](const auto& source) {
        return std::none_of(listed.begin(), listed.end(),
                            [&](const DiscoveredPeer& peer) { return peer.id == source.key(); });
    });
}

QString ManagedModeCoordinator::destinationName() const
{
    return m_config.shortUsername().value_or(m_environment.loginName);
}

bool ManagedModeCoordinator::isEligible(const DiscoveredPeer& peer, std::chrono::nanoseconds now) const
{
    if (m_rejectedSources.contains(peer.id))
        return false;
    if (const auto unreachable = m_unreachableSources.constFind(peer.id);
        unreachable != m_unreachableSources.cend() && now < *unreachable)
        return false;
    switch (m_config.migrationSource) {
    case ManagedMigrationSource::automatic:
        return true;
    case ManagedMigrationSource::bonjour:
        return peer.transport != ConnectionType::thunderbolt;
    case ManagedMigrationSource::thunderbolt:
        return peer.transport == ConnectionType::thunderbolt;
    }
    return false;
}

QCoro::Task<std::optional<DiscoveredPeer>> ManagedModeCoordinator::awaitFirstEligiblePeer(
    std::chrono::nanoseconds deadline)
{
    const QPointer<ManagedModeCoordinator> self(this);
    while (true) {
        AppState* appState = m_appState;
        if (!appState)
            co_return std::nullopt;
        const std::chrono::nanoseconds now = appState->clock().monotonic();
        if (now >= deadline || appState->pairing().discoveryFailure() || m_programEnding)
            co_return std::nullopt;
        // Read anew at every look: a source that appears meanwhile is taken at the next one.
        for (const PeerRow& row : appState->pairing().peers().rows()) {
            if (isEligible(row.peer, now))
                co_return row.peer;
        }
        co_await appState->clock().sleep(kPollInterval);
        if (!self)
            co_return std::nullopt;
    }
}

QCoro::Task<ManagedModeCoordinator::PairingOutcome> ManagedModeCoordinator::pairAndTransfer(DiscoveredPeer peer)
{
    const QPointer<ManagedModeCoordinator> self(this);
    AppState* appState = m_appState;
    if (!appState)
        co_return PairingOutcome::ended;
    transition(State::attestating(peer.hostname));
    transition(State::pairing(peer.hostname));

    std::exception_ptr failure;
    try {
        co_await appState->pairing().connectTo(peer);
        // The profile's secret takes the place of the code a person would type.
        co_await appState->pairing().proveCode(m_config.managedPairingSecret.value_or(QString()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !(appState = m_appState))
        co_return PairingOutcome::ended;
    if (m_programEnding) {
        co_await failWithProgram();
        co_return PairingOutcome::ended;
    }
    if (failure) {
        const QString text = failureText(failure);
        if (failedTheProof(failure)) {
            qCWarning(lcManagedMode, "The source %s did not prove the pairing secret: %s",
                      Log::privateUtf8(peer.hostname).constData(), qUtf8Printable(text));
            m_rejectedSources.insert(peer.id);
            // No code is typed here: what failed is the proof of the organisation's secret.
            m_passedOverEnd =
                State::sourceRejected(QStringLiteral("It did not prove your organisation's pairing secret."));
            co_await post(TelemetryEvent::pairingFailed(text));
            co_return PairingOutcome::rejected;
        }
        qCWarning(lcManagedMode, "Could not reach the source %s: %s", Log::privateUtf8(peer.hostname).constData(),
                  qUtf8Printable(text));
        const bool firstTime = !m_unreachableSources.contains(peer.id);
        m_unreachableSources.insert(peer.id, appState->clock().monotonic() + kUnreachableRetry);
        m_passedOverEnd = State::failed(
            QStringLiteral("zuvo found %1 on the network but could not connect to it within %2s. Check that zuvo is "
                           "running on %1 and that the network lets this computer reach it, then start zuvo again "
                           "on this computer.")
                .arg(peer.hostname, wholeSeconds(m_discoveryTimeout)));
        // Said once for each time the source is announced, not at every try.
        if (firstTime)
            co_await post(TelemetryEvent::pairingFailed(text));
        co_return PairingOutcome::unreachable;
    }

    const bool session = co_await awaitTransferSession();
    if (!self || !(appState = m_appState))
        co_return PairingOutcome::ended;
    if (m_programEnding) {
        co_await failWithProgram();
        co_return PairingOutcome::ended;
    }
    if (!session) {
        co_await fail(
            State::failed(QStringLiteral("Pairing did not complete in %1s").arg(wholeSeconds(m_pairingTimeout))),
            TelemetryEvent::pairingTimeout());
        co_return PairingOutcome::ended;
    }

    if (const std::optional<QString> problem = autoDeriveUserMapping(*appState, peer)) {
        co_await failAfterPairing(*appState, *problem);
        co_return PairingOutcome::ended;
    }
    // The transfer stage builds this side's engine on the connection handed over.
    if (!appState->pairing().handOverSession() || !appState->transfer().hasTransferEngine()) {
        co_await failAfterPairing(*appState, QStringLiteral("Failed to create transfer engine"));
        co_return PairingOutcome::ended;
    }
    co_await runTransfer(peer.hostname);
    co_return PairingOutcome::ended;
}

QCoro::Task<bool> ManagedModeCoordinator::awaitTransferSession()
{
    const QPointer<ManagedModeCoordinator> self(this);
    AppState* appState = m_appState;
    if (!appState)
        co_return false;
    const std::chrono::nanoseconds deadline = appState->clock().monotonic() + m_pairingTimeout;
    while (true) {
        appState = m_appState;
        if (!appState || appState->clock().monotonic() >= deadline || m_programEnding)
            co_return false;
        if (appState->pairing().hasSession())
            co_return true;
        co_await appState->clock().sleep(kPollInterval);
        if (!self)
            co_return false;
    }
}

std::optional<QString> ManagedModeCoordinator::autoDeriveUserMapping(AppState& appState, const DiscoveredPeer& peer)
{
    const ManagedAccountMapping::Result derived =
        ManagedAccountMapping::derive(peer.username, destinationName(), m_environment.accounts);
    if (!derived.mapping)
        return derived.error;
    appState.accounts().adoptMapping(*derived.mapping);
    return std::nullopt;
}

QCoro::Task<> ManagedModeCoordinator::failAfterPairing(AppState& appState, QString reason)
{
    appState.pairing().dropConnection(DisconnectionReason::userCancelled);
    stopAdvertisingAfterRun();
    co_await fail(State::failed(reason));
}

// ---- Both roles.

QCoro::Task<> ManagedModeCoordinator::runTransfer(QString peerName)
{
    const QPointer<ManagedModeCoordinator> self(this);
    AppState* appState = m_appState;
    if (!appState)
        co_return;
    // Read once the run has ended, whatever became of the engine meanwhile.
    const std::shared_ptr<const TransferProgress> progress = appState->transfer().sharedTransferProgress();
    const auto running = [&] { return self && (appState = m_appState) && appState->transfer().hasTransferEngine(); };

    transition(State::ready(peerName));
    co_await post(TelemetryEvent::ready(peerName));
    if (!running())
        co_return;
    transition(State::transferring());
    co_await post(TelemetryEvent::transferStart());
    if (!running())
        co_return;
    // Ended before the engine ran: the peer is let go, as no transfer will come.
    if (m_programEnding) {
        co_await failWithProgram();
        co_return;
    }

    m_transferRunning = true;
    QCoro::Task<> transferring = appState->transfer().runTransfer();
    co_await std::move(transferring);
    if (!self)
        co_return;
    m_transferRunning = false;

    if ((appState = m_appState) && appState->deviceRole() == DeviceRole::source)
        rememberUnfinishedTransfer(*progress, appState->transfer().transferID());
    // The outcome the interactive screens would tell: files that all failed are no migration.
    // Unattended, a run that left anything behind (files that failed, files still on the source
    // that did not move, settings kept instead of applied, files kept here that the source has
    // otherwise) is no complete one either: telemetry is all anyone reads of it, so it says what
    // was left, by cause, and names it.
    const MigrationOutcome outcome = MigrationOutcome::of(*progress);
    const QStringList& kept = outcome.keptDiffering;
    if (outcome.sentence == MigrationOutcome::Sentence::success) {
        transition(State::complete());
        co_await post(TelemetryEvent::complete(*progress));
    } else if (outcome.wasSuccessful) {
        QStringList parts{tally(progress->account(), outcome, kept.size())};
        if (!outcome.leftBehind.isEmpty())
            parts.append(outcome.leftBehind);
        if (!kept.isEmpty())
            parts.append(keptReason(*progress, kept));
        const QString reason = parts.join(QLatin1Char(' '));
        transition(State::partial(reason));
        co_await post(TelemetryEvent::partial(*progress, outcome, reason, kept.size()));
    } else if (outcome.sentence == MigrationOutcome::Sentence::nothingTransferred) {
        const QString reason = outcome.statusMessage() + QLatin1Char(' ') + outcome.leftBehind;
        transition(State::failed(reason));
        co_await post(TelemetryEvent::failed(reason, progress->verificationMismatches().size()));
    } else if (outcome.sentence == MigrationOutcome::Sentence::verificationFailed) {
        const QString reason = mismatchReason(*progress, outcome);
        transition(State::failed(reason));
        co_await post(TelemetryEvent::failed(reason, outcome.mismatchCount));
    } else if (progress->error() && progress->isResumable()) {
        // Both sides keep what the lost connection cut short, and a managed start takes it up
        // again: whoever reads the failure learns that it is not the end.
        const QString reason = asSentence(*progress->error()) + QLatin1Char(' ') + kResumesText;
        transition(State::failed(reason));
        co_await post(TelemetryEvent::failed(reason, progress->verificationMismatches().size()));
    } else {
        const QString reason = progress->error().value_or(outcome.statusMessage());
        transition(State::failed(reason));
        co_await post(TelemetryEvent::failed(reason, outcome.mismatchCount));
    }
}

// ---- Source.

QCoro::Task<> ManagedModeCoordinator::runSourceFlow()
{
    const QPointer<ManagedModeCoordinator> self(this);
    AppState* appState = m_appState;
    if (!appState)
        co_return;
    appState->setDeviceRole(DeviceRole::source);
    // The account told as the one moved is the owner of the home moved, and the profile names it.
    QCoro::Task<std::optional<UserAccount>> choosing = appState->accounts().chooseOwnerOfRunningHome();
    const std::optional<UserAccount> owner = co_await std::move(choosing);
    if (!self || !(appState = m_appState))
        co_return;
    if (m_programEnding) {
        co_await failWithProgram();
        co_return;
    }
    if (const std::optional<QString> problem = movedAccountProblem(*appState, owner)) {
        co_await fail(State::failed(*problem));
        co_return;
    }
    transition(State::awaitingPeer());
    // Only a destination that proves the profile's secret gets in; the code proves nothing here.
    appState->pairing().requirePairingSecret(m_config.managedPairingSecret);
    advertise(*appState);
    // Told once the network announces this computer, never after advertising failed.
    const bool advertised = co_await awaitAdvertised();
    if (!self || !(appState = m_appState))
        co_return;
    if (m_programEnding) {
        co_await failWithProgram();
        co_return;
    }
    if (!advertised) {
        co_await fail(State::failed(QStringLiteral("Could not advertise this computer: ")
                                    + appState->pairing().discoveryFailure().value_or(QString())));
        co_return;
    }
    co_await post(TelemetryEvent::sourceAdvertising());
    if (!self)
        co_return;

    const bool paired = !m_programEnding && co_await awaitPairedDestination();
    if (!self || !(appState = m_appState))
        co_return;
    if (m_programEnding) {
        co_await failWithProgram();
        co_return;
    }
    if (!paired) {
        // Nothing finds a source the discovery service does not announce: no use waiting.
        if (const std::optional<QString> failure = appState->pairing().discoveryFailure())
            co_await fail(State::failed(QStringLiteral("Could not advertise this computer: ") + *failure));
        co_return;
    }
    const QString peerName = appState->pairing().incomingPeerAddresses().value(0);
    if (const std::optional<QString> unfinished = unfinishedTransfer()) {
        qCInfo(lcManagedMode, "Sending again the transfer the connection cut short");
        appState->transfer().setTransferID(*unfinished);
    }
    // The transfer stage builds this side's engine on the connection handed over.
    if (!appState->pairing().handOverSession() || !appState->transfer().hasTransferEngine()) {
        co_await failAfterPairing(*appState, QStringLiteral("Failed to create transfer engine"));
        co_return;
    }
    // The destination derives the account it receives into; where this account's home is, only
    // this side can tell.
    co_await appState->accounts().tellAccountsOnce();
    if (!self || !(appState = m_appState))
        co_return;
    if (m_programEnding) {
        co_await failWithProgram();
        co_return;
    }
    // No screen shows the developer tools here: their plan is built as the screen would, from
    // the profile, before the manifest is.
    if (m_config.migrationCategories.isEmpty()
        || m_config.migrationCategories.contains(QLatin1String(CategoryID::engineeringTools))) {
        co_await appState->selection().prepareEngineeringTools();
        if (!self || !(appState = m_appState))
            co_return;
        if (m_programEnding) {
            co_await failWithProgram();
            co_return;
        }
    }
    // Whatever ends this program from now on, its next start goes on with this transfer.
    if (!AtomicFile::write(unfinishedTransferFile(), appState->transfer().transferID().toLatin1(), 0600))
        qCWarning(lcManagedMode, "Cannot note the transfer as unfinished: a new start would send it anew");
    co_await runTransfer(peerName);
    stopAdvertisingAfterRun();
}

void ManagedModeCoordinator::stopAdvertisingAfterRun()
{
    // No destination could pair with this computer any more: none finds it, and a destination
    // started again waits for this one's next start rather than being refused by it.
    if (AppState* appState = m_appState; appState && appState->deviceRole() == DeviceRole::source) {
        qCInfo(lcManagedMode, "The run has ended; this computer is no longer advertised");
        appState->connectionManager().stopAdvertising();
    }
}

std::optional<QString> ManagedModeCoordinator::movedAccountProblem(const AppState& appState,
                                                                  const std::optional<UserAccount>& owner) const
{
    const QString home = appState.runningAccount().homeFolder;
    if (!owner) {
        return QStringLiteral("zuvo runs in %1, which is the home of no account on this computer. Start zuvo as the "
                              "account whose home is to move, or as root with that home as its home folder.")
            .arg(home);
    }
    const QString named = m_config.shortUsername().value_or(QString());
    if (named != owner->username) {
        const QList<UserAccount>& accounts = appState.accounts().sourceAccounts();
        const bool exists = std::any_of(accounts.begin(), accounts.end(),
                                        [&](const UserAccount& account) { return account.username == named; });
        const QString principal = named.isEmpty()
            ? QStringLiteral("The profile's user principal names no account")
            : exists ? QStringLiteral("The profile's user principal names %1").arg(named)
                     : QStringLiteral("The profile's user principal names %1, who has no account on this computer")
                           .arg(named);
        return principal
            + QStringLiteral(", but zuvo runs in %1's home, %2. Nothing is moved under another account's name: correct "
                             "zuvo.userPrincipal, or start zuvo in the home of the account it names.")
                  .arg(owner->username, home);
    }
    if (owner->unavailableReason)
        return QStringLiteral("zuvo cannot move %1's home: %2").arg(owner->username, *owner->unavailableReason);
    return std::nullopt;
}

void ManagedModeCoordinator::rememberUnfinishedTransfer(const TransferProgress& progress, const QString& transferID)
{
    if (progress.isResumable())
        AtomicFile::write(unfinishedTransferFile(), transferID.toLatin1(), 0600);
    else
        QFile::remove(unfinishedTransferFile());
}

void ManagedModeCoordinator::advertise(AppState& appState)
{
    appState.pairing().advertise(m_environment.hostName, m_config.shortUsername().value_or(m_environment.loginName));
}

QCoro::Task<bool> ManagedModeCoordinator::awaitAdvertised()
{
    const QPointer<ManagedModeCoordinator> self(this);
    while (true) {
        AppState* appState = m_appState;
        if (!appState)
            co_return false;
        PairingController& pairing = appState->pairing();
        if (m_programEnding)
            co_return false;
        if (pairing.isAdvertised())
            co_return true;
        if (pairing.discoveryFailure())
            co_return false;
        QCoro::Task<> waiting = eitherOf(pairing, this, &PairingController::advertisedChanged,
                                         &PairingController::discoveryFailureChanged);
        co_await std::move(waiting);
        if (!self)
            co_return false;
    }
}

QCoro::Task<bool> ManagedModeCoordinator::awaitPairedDestination()
{
    const QPointer<ManagedModeCoordinator> self(this);
    while (true) {
        AppState* appState = m_appState;
        if (!appState)
            co_return false;
        PairingController& pairing = appState->pairing();
        if (m_programEnding)
            co_return false;
        if (pairing.hasSession() && pairing.isConfirmedByBothSides())
            co_return true;
        if (pairing.discoveryFailure())
            co_return false;
        // A session ends after its minute or its failed attempts; the destination may come later.
        if (pairing.isSessionExpired()) {
            qCInfo(lcManagedMode, "The pairing session ended without a destination; advertising anew");
            advertise(*appState);
            continue;
        }

        QCoro::Task<> waiting = eitherOf(pairing, this, &PairingController::sessionChanged,
                                         &PairingController::discoveryFailureChanged);
        co_await std::move(waiting);
        if (!self)
            co_return false;
    }
}

} // namespace zuvo
