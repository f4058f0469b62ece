/*
 * Builds the warning sheet for a peer that left after the pairing: its title and text both come
 * from comparing the error with ConnectionError::peerLost(), and its accept and reject are wired
 * to the pairing controller.
 */
#include "UI/Components/PeerDepartureSheet.h"

#include "App/PairingController.h"
#include "UI/Components/Buttons.h"

#include <QLabel>
#include <QPushButton>

namespace zuvo {

PeerDepartureSheet::PeerDepartureSheet(const ConnectionError& why, PairingController& pairing, QWidget* parent)
    : WarningSheet(title(why), explanation(why), parent)
{
    setObjectName(QStringLiteral("peerDepartureSheet"));
    message()->setObjectName(QStringLiteral("peerDepartureText"));
    QPushButton* welcome = Buttons::bordered(tr("Back to Welcome"));
    welcome->setObjectName(QStringLiteral("backToWelcomeButton"));
    QPushButton* tryAgain = Buttons::prominent(tr("Try Again"));
    tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    // Try Again is the default button, so the plain answer to the sheet is to pair again.
    tryAgain->setDefault(true);
    addButtons(welcome, tryAgain);
    connect(this, &QDialog::accepted, &pairing, &PairingController::pairAgain);
    connect(this, &QDialog::rejected, &pairing, &StepController::startNewMigration);
}

QString PeerDepartureSheet::title(const ConnectionError& why)
{
    // Any error that is not peerLost gets Session Ended; explanation() splits on the same test, so
    // title and text always agree.
    return why == ConnectionError::peerLost() ? tr("Connection Lost") : tr("Session Ended");
}

QString PeerDepartureSheet::explanation(const ConnectionError& why)
{
    if (why == ConnectionError::peerLost())
        return tr("The other computer can no longer be reached. Make sure zuvo is open on it.");
    return tr("The other computer ended the session.");
}

} // namespace zuvo
