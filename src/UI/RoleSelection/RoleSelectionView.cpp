/*
 * Builds the screen where the user says whether this computer sends or receives. A centred heading
 * sits above two RoleCards side by side, with a BottomBar at the foot. A card click calls
 * chooseRole with that card's role, and the bar's back button calls goBack on the same controller;
 * the view keeps no state of its own.
 */
#include "UI/RoleSelection/RoleSelectionView.h"

#include "App/PairingController.h"
#include "UI/Components/BottomBar.h"
#include "UI/Components/Typography.h"
#include "UI/RoleSelection/RoleCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

RoleSelectionView::RoleSelectionView(PairingController& pairing, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("roleSelectionScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(28);
    // Stretches above the heading and below the cards centre the content vertically.
    column->addStretch(1);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    QLabel* title = Typography::label(tr("Which computer is this?"), TextStyle::largeTitle, QFont::DemiBold);
    setWindowTitle(title->text());
    title->setAlignment(Qt::AlignCenter);
    heading->addWidget(title);
    QLabel* subtitle = Typography::label(tr("Select this computer's role in the migration."), TextStyle::callout,
                                         QFont::Normal, Tone::secondary);
    subtitle->setAlignment(Qt::AlignCenter);
    heading->addWidget(subtitle);
    column->addLayout(heading);

    auto* cards = new QHBoxLayout;
    cards->setContentsMargins(60, 0, 60, 0);
    cards->setSpacing(20);
    // The helper captures locals by reference and runs only during the constructor. The click
    // lambda keeps the controller by reference and the role by value, so the controller must
    // outlive the view.
    const auto addCard = [&](DeviceRole role, const char* symbol, const QString& cardTitle, const QString& cardText,
                             const char* name) {
        auto* card = new RoleCard(role, QString::fromLatin1(symbol), cardTitle, cardText);
        card->setObjectName(QString::fromLatin1(name));
        // The view is the connection's context, so the connection ends when the view is destroyed.
        connect(card, &RoleCard::clicked, this, [&pairing, role] { pairing.chooseRole(role); });
        // Each card gets stretch 1, so the two share the row's width equally.
        cards->addWidget(card, 1);
    };
    addCard(DeviceRole::source, "arrow.up.doc.fill", tr("Source Computer"), tr("Sending data from this computer"),
            "sourceCard");
    addCard(DeviceRole::destination, "arrow.down.doc.fill", tr("Destination Computer"), tr("Receiving data on this computer"),
            "destinationCard");
    column->addLayout(cards);
    column->addStretch(1);

    auto* bar = new BottomBar;
    bar->setContentsMargins(40, 0, 40, 0);
    // Connecting a StepController member to the controller requires PairingController to derive
    // from StepController.
    connect(bar->backButton(), &QPushButton::clicked, &pairing, &StepController::goBack);
    column->addWidget(bar);
}

} // namespace zuvo
