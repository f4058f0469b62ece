/*
 * Constructs the application object. It sets up the session on the real world, or on a world a
 * caller supplies, then builds one controller per stage, each with references to the session and
 * to the controllers it depends on. It also registers how the pairing is left and, when a factory
 * exists, how the managed coordinator is made.
 */
#include "App/AppState.h"

#include "App/AppStateLog.h"
#include "App/LocalAccountListing.h"
#include "App/LocalHomeSurvey.h"
#include "App/NetworkPeerLink.h"
#include "Platform/Log.h"

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcAppState, "AppState")

namespace {

// The real world has three parts: the network peer link on the connection manager, the account
// listing, which uses the mapper, the destination safety check, the running account and the
// helper, and the home survey over the whole session.
SessionWorld realWorld(Session& session)
{
    SessionWorld world;
    world.peers = std::make_unique<NetworkPeerLink>(session.connectionManager());
    world.accounts = std::make_unique<LocalAccountListing>(
        session.userMapper(), session.services().destinationSafetyCheck, session.runningAccount(), session.helper());
    world.home = std::make_unique<LocalHomeSurvey>(session);
    return world;
}

} // namespace

AppState::AppState(AppServices services, QObject* parent)
    : AppState(std::move(services), &realWorld, parent)
{
}

// Members initialise in the header's declaration order, not in the order written here. Each
// controller receives references to earlier ones (the selection receives *m_accounts, the transfer
// receives three), so reordering the header's members would dereference null pointers.
AppState::AppState(AppServices services, SessionWorld::Maker makeWorld, QObject* parent)
    : Session(std::move(services), std::move(makeWorld), parent)
    , m_welcome(std::make_unique<WelcomeController>(*this))
    , m_pairing(std::make_unique<PairingController>(*this))
    , m_accounts(std::make_unique<AccountsController>(*this))
    , m_selection(std::make_unique<SelectionController>(*this, *m_accounts))
    , m_review(std::make_unique<ReviewController>(*this, *m_selection))
    , m_transfer(std::make_unique<TransferController>(*this, *m_pairing, *m_selection, *m_review))
{
    // Back from the accounts ends the pairing on both computers and looks for the other again.
    setPairingLeaver([this] { return m_pairing->leavePairing(); });
    // The coordinator drives the whole application, so it is made with it.
    if (const ManagedCoordinatorFactory& factory = this->services().managedCoordinatorFactory) {
        // The factory is copied into the lambda, so the maker does not depend on the services'
        // copy. No coordinator exists until the maker is called with a deployment configuration.
        setManagedCoordinatorMaker(
            [this, factory](const ManagedDeploymentConfig& config) { return factory(config, *this); });
    }
}

AppState::~AppState() = default;

} // namespace zuvo
