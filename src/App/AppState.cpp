#include "App/AppState.h"

#include "App/AppStateLog.h"
#include "Platform/Log.h"

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcAppState, "AppState")

AppState::AppState(AppServices services, QObject* parent)
    : Session(std::move(services), parent)
    , m_welcome(std::make_unique<WelcomeController>(*this))
    , m_pairing(std::make_unique<PairingController>(*this))
    , m_accounts(std::make_unique<AccountsController>(*this))
    , m_selection(std::make_unique<SelectionController>(*this, *m_accounts))
    , m_review(std::make_unique<ReviewController>(*this, *m_selection))
    , m_transfer(std::make_unique<TransferController>(*this, *m_pairing, *m_selection, *m_review))
{
    // The coordinator drives the whole application, so it is made with it.
    if (const ManagedCoordinatorFactory& factory = this->services().managedCoordinatorFactory) {
        setManagedCoordinatorMaker(
            [this, factory](const ManagedDeploymentConfig& config) { return factory(config, *this); });
    }
}

AppState::~AppState() = default;

} // namespace zuvo
