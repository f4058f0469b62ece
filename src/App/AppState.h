#pragma once

#include "App/AccountsController.h"
#include "App/PairingController.h"
#include "App/ReviewController.h"
#include "App/SelectionController.h"
#include "App/Session.h"
#include "App/TransferController.h"
#include "App/WelcomeController.h"

#include <QObject>

#include <memory>

namespace zuvo {

// The application: the session the stages share (services, role, step and step machine), and one
// controller for each stage the user goes through, which owns that stage's state and operations:
// the welcome, pairing, the accounts, choosing what moves, the checks and review, and the
// transfer and its completion. Each controller is built on the session and on the stages before
// it, which it is handed here; none reaches a stage after it. A demonstration is the same stages
// in a session of their own on a made-up world. Lives on the main thread.
class AppState : public Session {
    Q_OBJECT

public:
    // A migration: the stages on the real world.
    explicit AppState(AppServices services, QObject* parent = nullptr);
    AppState(AppServices services, SessionWorld::Maker makeWorld, QObject* parent = nullptr);
    ~AppState() override;

    WelcomeController& welcome() const { return *m_welcome; }
    PairingController& pairing() const { return *m_pairing; }
    AccountsController& accounts() const { return *m_accounts; }
    SelectionController& selection() const { return *m_selection; }
    ReviewController& review() const { return *m_review; }
    TransferController& transfer() const { return *m_transfer; }

    // This side's engine, which the transfer stage owns and hands to no screen; nothing before
    // the pairing completed.
    TransferEngine* transferEngine() const { return m_transfer->m_transferEngine.get(); }

private:
    std::unique_ptr<WelcomeController> m_welcome;
    std::unique_ptr<PairingController> m_pairing;
    std::unique_ptr<AccountsController> m_accounts;
    std::unique_ptr<SelectionController> m_selection;
    std::unique_ptr<ReviewController> m_review;
    std::unique_ptr<TransferController> m_transfer;
};

} // namespace zuvo
