#pragma once

#include "App/ManagedCoordinator.h"
#include "ConfigurationProfile/ManagedDeploymentConfig.h"
#include "ConnectionManager/DiscoveredPeer.h"
#include "Managed/SourceAttestation.h"
#include "Managed/TelemetryClient.h"
#include "Managed/TelemetryEvent.h"
#include "Platform/UserDatabase.h"
#include "Transfer/Wire/UserAccount.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

class AppState;
class TransferProgress;

// Runs a managed migration without anyone at the keyboard, as the profile says: checks the
// profile, tests this machine's enrolment when asked to, picks the profile's categories, then
// runs the destination's or the source's flow. Each step is a state the status screen shows
// and, with a telemetry endpoint, an event posted and awaited before the next step.
//
// Both managed machines prove the profile's pairing secret to each other in place of a typed
// code. The destination takes the first eligible source that proves it, derives the account
// mapping, and receives into that account; while discovery lasts, a source that fails the proof
// is passed over, and one it cannot reach is passed over until it is announced again (or for
// kUnreachableRetry), so that neither a stranger nor a stale announcement ends the search. The
// source moves the home it runs in, under its owner's name, which the profile's principal must
// name; once a destination has proved the secret it sends the profile's categories. Nothing here
// writes a migration log.
//
// Lives on the main thread; one per process, owned by the application state, which it holds
// without owning. The waits poll every half second on the application state's clock.
class ManagedModeCoordinator : public QObject, public ManagedCoordinator {
    Q_OBJECT

public:
    using State = ManagedState;

    // What the coordinator takes from the machine; tests give their own.
    struct Environment {
        // The device name telemetry reports; nothing leaves it out.
        std::optional<QString> deviceName;
        // The host name a managed source advertises.
        QString hostName;
        // The user running the application; the account name when the profile has none.
        QString loginName;
        // Where the destination's account is looked up.
        UserDatabase accounts;

        // This machine's own names and accounts.
        static Environment system();
    };

    static constexpr std::chrono::milliseconds kPollInterval{500};
    // How long a destination passes over a source it could not reach while the browser still
    // lists it: an announcement that only refreshes the old entry may leave it listed as it was.
    static constexpr std::chrono::milliseconds kUnreachableRetry{5'000};
    static constexpr std::chrono::milliseconds kDefaultDiscoveryTimeout{120'000};
    static constexpr std::chrono::milliseconds kDefaultPairingTimeout{60'000};

    ManagedModeCoordinator(ManagedDeploymentConfig config, AppState& appState,
                           Environment environment = Environment::system(), QObject* parent = nullptr);
    ~ManagedModeCoordinator() override;

    // Makes this coordinator for the application state's managed start.
    static ManagedCoordinatorFactory factory(Environment environment = Environment::system());

    const State& state() const { return m_state; }
    const ManagedDeploymentConfig& config() const { return m_config; }
    // Present exactly when the profile names a telemetry endpoint.
    TelemetryClient* telemetry() const { return m_telemetry.get(); }

    // Both bound a wait of the flows; changed before start(), if at all.
    std::chrono::milliseconds discoveryTimeout() const { return m_discoveryTimeout; }
    void setDiscoveryTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds pairingTimeout() const { return m_pairingTimeout; }
    void setPairingTimeout(std::chrono::milliseconds timeout);
    // The enrolment test; this machine's own unless replaced before start().
    using AttestLocalDevice = std::function<SourceAttestation::Outcome()>;
    void setAttestLocalDevice(AttestLocalDevice attest);

    // Runs the whole managed migration; returns once it has stopped or ended. Called once.
    QCoro::Task<> start() override;
    // Posts the totals of a pre-flight scan; changes no state.
    QCoro::Task<> postPreFlightReport(PreFlightReport report) override;
    // Before the transfer, the flow stops at its next step and fails with the program's end,
    // posted; a transfer's end follows from the engine's interruption.
    void endWithProgram() override;

Q_SIGNALS:
    void stateChanged();
    // The program ends: the flow's waits stop.
    void programEnding();
    void discoveryTimeoutChanged();
    void pairingTimeoutChanged();

private:
    // How one attempt at a chosen source ended.
    enum class PairingOutcome {
        // The source failed the secret's proof; another may be tried.
        rejected,
        // The source could not be reached, or the connection to it failed before the proof was
        // settled; another may be tried, and this one again later.
        unreachable,
        // The flow has reached a final state.
        ended,
    };

    void transition(State state);
    QCoro::Task<> post(TelemetryEvent event);
    // The run ends in `state` (failed, sourceRejected, missingKeys or attestationFailed): the
    // step's own event, if it has one, then managed.failed with the reason shown (the missing
    // keys named), so that every failed run ends with that post.
    QCoro::Task<> fail(State state, std::optional<TelemetryEvent> stepEvent = std::nullopt);
    // The program ends before the transfer: failed, and posted.
    QCoro::Task<> failWithProgram();
    void applyManagedCategories(AppState& appState);

    QCoro::Task<> runDestinationFlow();
    // Nothing at the deadline, and at once when browsing has stopped working.
    QCoro::Task<std::optional<DiscoveredPeer>> awaitFirstEligiblePeer(std::chrono::nanoseconds deadline);
    // Allowed by the profile and not passed over now.
    bool isEligible(const DiscoveredPeer& peer, std::chrono::nanoseconds now) const;
    // A source the browser no longer lists is tried afresh once it is announced again.
    void forgetUnlistedSources(const QList<DiscoveredPeer>& listed);
    QCoro::Task<PairingOutcome> pairAndTransfer(DiscoveredPeer peer);
    // True once the connection to the chosen source is there; false at the time-out.
    QCoro::Task<bool> awaitTransferSession();
    // Builds and stores the account mapping; why none can be made, when none can.
    std::optional<QString> autoDeriveUserMapping(AppState& appState, const DiscoveredPeer& peer);
    // The account a destination receives into: the profile's principal's, else this process's.
    QString destinationName() const;

    QCoro::Task<> runSourceFlow();
    // Why a source cannot move the home it runs in under the profile's principal: no account's
    // home, another account's than the principal names, or one it may not read. Nothing when it
    // can.
    std::optional<QString> movedAccountProblem(const AppState& appState, const std::optional<UserAccount>& owner) const;
    // Waits until a destination has proved the secret, advertising anew whenever a pairing
    // session ends unpaired; false when advertising failed or the application state has gone.
    QCoro::Task<bool> awaitPairedDestination();
    // Source: true once the network announces this machine, false when advertising failed or the
    // application state has gone.
    QCoro::Task<bool> awaitAdvertised();
    void advertise(AppState& appState);
    // A source whose transfer the connection cut short keeps its identifier, noted as the
    // transfer started, for its next start; any other end forgets it.
    static void rememberUnfinishedTransfer(const TransferProgress& progress, const QString& transferID);

    // Ready, transferring, the transfer stage's run and its outcome.
    QCoro::Task<> runTransfer(QString peerName);
    // Source: the run has ended, and this computer is advertised no more.
    void stopAdvertisingAfterRun();
    // A set-up failure after pairing: the peer is let go, so it does not wait for a transfer
    // that will not come, and the failure is posted.
    QCoro::Task<> failAfterPairing(AppState& appState, QString reason);

    State m_state;
    const ManagedDeploymentConfig m_config;
    QPointer<AppState> m_appState;
    const Environment m_environment;
    std::unique_ptr<TelemetryClient> m_telemetry;
    std::chrono::milliseconds m_discoveryTimeout = kDefaultDiscoveryTimeout;
    std::chrono::milliseconds m_pairingTimeout = kDefaultPairingTimeout;
    AttestLocalDevice m_attestLocalDevice;
    // Destination: sources that failed the secret's proof, passed over for good, and sources it
    // could not reach, by id, with when they may be tried again.
    QSet<QString> m_rejectedSources;
    QHash<QString, std::chrono::nanoseconds> m_unreachableSources;
    // Why the last source was passed over, shown once discovery ends without another.
    std::optional<State> m_passedOverEnd;
    bool m_programEnding = false;
    // The engine runs the transfer: its interruption ends it.
    bool m_transferRunning = false;
};

} // namespace zuvo
