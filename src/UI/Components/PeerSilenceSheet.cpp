/*
 * Builds the No Answer sheet over a StepController: a fixed title and text, and accepting or
 * rejecting it calls keepWaitingForPeer or startNewMigration on that controller.
 */
#include "UI/Components/PeerSilenceSheet.h"

#include "App/StepController.h"
#include "UI/Components/Buttons.h"

#include <QLabel>
#include <QPushButton>

namespace zuvo {

PeerSilenceSheet::PeerSilenceSheet(StepController& stage, QWidget* parent)
    : WarningSheet(tr("No Answer"),
                   tr("The other computer does not answer. It may be busy, or zuvo may have stopped on it."), parent)
{
    setObjectName(QStringLiteral("peerSilenceSheet"));
    message()->setObjectName(QStringLiteral("peerSilenceText"));
    QPushButton* welcome = Buttons::bordered(tr("Back to Welcome"));
    welcome->setObjectName(QStringLiteral("backToWelcomeButton"));
    QPushButton* wait = Buttons::prominent(tr("Keep Waiting"));
    wait->setObjectName(QStringLiteral("keepWaitingButton"));
    // Keep Waiting is the default button, so the plain answer to the sheet is to go on waiting.
    wait->setDefault(true);
    addButtons(welcome, wait);
    connect(this, &QDialog::accepted, &stage, &StepController::keepWaitingForPeer);
    connect(this, &QDialog::rejected, &stage, &StepController::startNewMigration);
}

} // namespace zuvo
