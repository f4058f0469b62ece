/*
 * Builds the coordinator's environment and telemetry client, mirrors each state into the
 * application state, posts telemetry events, and runs start(). start() posts the start event,
 * checks the profile's keys, attests this machine when required, applies the categories, then
 * hands over to the role's flow. Every awaited post may outlive the coordinator, so coroutines
 * hold a QPointer to it and stop once it clears. m_programEnding, set once by endWithProgram, is
 * checked after awaits so the run fails with the program's end instead of going on. Each failure
 * goes through fail, which changes the state first and posts afterwards.
 */
#include "Managed/ManagedModeCoordinator.h"

#include "App/AppState.h"
#include "ConnectionManager/ConnectionManager.h"
#include "Managed/ManagedModeLog.h"
#include "Platform/HostIdentity.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/TransferEngine.h"

#include <QSet>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcManagedMode, "ManagedModeCoordinator")

ManagedModeCoordinator::Environment ManagedModeCoordinator::Environment::system()
{
    Environment environment;
    environment.deviceName = TelemetryClient::networkHostName();
    environment.hostName = HostIdentity::hostName();
    environment.loginName = HostIdentity::loginName();
    return environment;
}

ManagedModeCoordinator::ManagedModeCoordinator(ManagedDeploymentConfig config, AppState& appState,
                                               Environment environment, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_appState(&appState)
    , m_environment(std::move(environment))
    , m_attestLocalDevice([] { return SourceAttestation::attestLocalDevice(); })
{
    // The client exists only when the profile names an endpoint; without one, post returns at once
    // and posts nothing.
    if (m_config.telemetryEndpoint)
        m_telemetry = std::make_unique<TelemetryClient>(*m_config.telemetryEndpoint, m_environment.deviceName,
                                                        appState.clock());
}

ManagedModeCoordinator::~ManagedModeCoordinator() = default;

ManagedCoordinatorFactory ManagedModeCoordinator::factory(Environment environment)
{
    // The environment is captured by value, so every coordinator the factory makes gets its own
    // copy.
    return [environment = std::move(environment)](const ManagedDeploymentConfig& config, AppState& appState) {
        return std::make_unique<ManagedModeCoordinator>(config, appState, environment);
    };
}

void ManagedModeCoordinator::setDiscoveryTimeout(std::chrono::milliseconds timeout)
{
    updateProperty(this, m_discoveryTimeout, timeout, &ManagedModeCoordinator::discoveryTimeoutChanged);
}

void ManagedModeCoordinator::setPairingTimeout(std::chrono::milliseconds timeout)
{
    updateProperty(this, m_pairingTimeout, timeout, &ManagedModeCoordinator::pairingTimeoutChanged);
}

void ManagedModeCoordinator::setAttestLocalDevice(AttestLocalDevice attest)
{
    m_attestLocalDevice = std::move(attest);
}

void ManagedModeCoordinator::transition(State state)
{
    // The state is logged and copied into the application state while that still exists, then
    // stored through updateProperty with stateChanged.
    qCInfo(lcManagedMode, "Managed state: %s", qUtf8Printable(state.description()));
    if (m_appState)
        m_appState->setManagedState(state);
    updateProperty(this, m_state, std::move(state), &ManagedModeCoordinator::stateChanged);
}

QCoro::Task<> ManagedModeCoordinator::post(TelemetryEvent event)
{
    if (!m_telemetry)
        co_return;
    co_await m_telemetry->post(std::move(event), m_config.userPrincipal);
}

QCoro::Task<> ManagedModeCoordinator::fail(State state, std::optional<TelemetryEvent> stepEvent)
{
    // Each post suspends, and the coordinator may be destroyed meanwhile; `self` tells whether it
    // still exists.
    const QPointer<ManagedModeCoordinator> self(this);
    // The reason is taken before `state` is moved away. Missing keys {"a","b"} give "…required
    // keys: a, b".
    const QString reason = state.kind == State::Kind::missingKeys
        ? QStringLiteral("The configuration profile is missing required keys: ") + state.keys.join(QStringLiteral(", "))
        : state.reason;
    transition(std::move(state));
    if (stepEvent) {
        co_await post(std::move(*stepEvent));
        if (!self)
            co_return;
    }
    // managed.failed always comes last, after the step's own event, unless the coordinator was
    // destroyed in between.
    co_await post(TelemetryEvent::failed(reason));
}

void ManagedModeCoordinator::endWithProgram()
{
    // Only the first call acts; later calls change nothing and emit nothing again.
    if (m_programEnding)
        return;
    m_programEnding = true;
    qCInfo(lcManagedMode, "The program ends");
    // Before the transfer, nothing the flow waits for on the other computer (a connection, the
    // proof of the secret, an answer) is waited for any more, whatever the other computer does:
    // the end is posted within the program's limit. A running transfer ends by its interruption.
    if (AppState* appState = m_appState; appState && !m_transferRunning)
        appState->pairing().dropConnection(DisconnectionReason::userCancelled);
    // Waits built by eitherOf listen for this signal, so a flow parked on pairing wakes and sees
    // m_programEnding.
    Q_EMIT programEnding();
}

QCoro::Task<> ManagedModeCoordinator::failWithProgram()
{
    // A peer already paired is let go: no transfer will come.
    if (AppState* appState = m_appState; appState && appState->pairing().hasSession())
        appState->pairing().dropConnection(DisconnectionReason::userCancelled);
    // No step event is passed, so only managed.failed is posted for this end.
    co_await fail(State::failed(QStringLiteral("zuvo was closed on this computer before the transfer started.")));
}

QCoro::Task<> ManagedModeCoordinator::start()
{
    const QPointer<ManagedModeCoordinator> self(this);
    // The start event goes out before any check, so even a profile with missing keys posts start
    // and then fails.
    co_await post(TelemetryEvent::start(m_config));
    if (!self)
        co_return;
    // The program may have ended while the start event was awaited.
    if (m_programEnding) {
        co_await failWithProgram();
        co_return;
    }

    const QStringList missing = m_config.missingRequiredKeys();
    if (!missing.isEmpty()) {
        co_await fail(State::missingKeys(missing), TelemetryEvent::missingKeys(missing));
        co_return;
    }

    // The test concerns this machine, whatever its role.
    if (m_config.requireManagedSource) {
        // The enrolment test runs before either role's flow when the profile requires it.
        const SourceAttestation::Outcome outcome = m_attestLocalDevice();
        if (!outcome.isEnrolled()) {
            co_await fail(State::attestationFailed(outcome.reason), TelemetryEvent::attestationFailed(outcome.reason));
            co_return;
        }
        qCInfo(lcManagedMode, "Local MDM attestation: enrolled");
    }

    if (AppState* appState = m_appState) {
        // A managed source sends the profile's categories, so it needs the catalogue that only
        // the interactive screens load otherwise.
        if (m_config.deploymentRole == DeploymentRole::source)
            appState->selection().loadCategoriesUnlessLoaded();
        if (!m_config.migrationCategories.isEmpty())
            applyManagedCategories(*appState);
    }

    // Nobody awaits the managed start: what its flow did not expect ends it here, shown and posted.
    std::optional<QString> unexpected;
    // C++ forbids co_await inside a catch handler, so the exception's text is kept and the failure
    // is awaited after the try.
    try {
        if (m_config.deploymentRole == DeploymentRole::source)
            co_await runSourceFlow();
        else
            co_await runDestinationFlow();
    } catch (...) {
        unexpected = TransferEngine::unexpectedFailureText(std::current_exception());
    }
    // A flow that returned normally has already settled its own state; a destroyed coordinator has
    // nothing left to post.
    if (!unexpected || !self)
        co_return;
    qCCritical(lcManagedMode, "Managed migration failed: %s", Log::privateUtf8(*unexpected).constData());
    co_await fail(State::failed(*unexpected));
}

void ManagedModeCoordinator::applyManagedCategories(AppState& appState)
{
    // The set drops duplicate category names before the selection is narrowed to them.
    const QSet<QString> wanted(m_config.migrationCategories.begin(), m_config.migrationCategories.end());
    appState.selection().selectOnlyCategories(wanted);

    QStringList names(wanted.begin(), wanted.end());
    // The names are sorted so the log line does not depend on the set's hash order.
    names.sort();
    qCInfo(lcManagedMode, "Managed category set: %s", qUtf8Printable(names.join(QLatin1Char(','))));
}

QCoro::Task<> ManagedModeCoordinator::postPreFlightReport(PreFlightReport report)
{
    // With no endpoint, post does nothing and the report is dropped.
    co_await post(TelemetryEvent::preflightScanned(report));
}

} // namespace zuvo
