/*
 * Shows the wizard's discovery screen in one of three faces, picked from PairingController state.
 * The source role gets a face that waits for a connection. The destination role gets a face that
 * lists the computers found. A failure panel replaces either when discovery is unavailable. All
 * three are built once in the constructor and stacked in one column; refresh() chooses which is
 * visible and sets the texts. refreshPeers() swaps the searching placeholder for the list and
 * shows the Thunderbolt banner. ModelRows keeps the list in step with the controller's peer model,
 * making a DeviceRow per row that selects its source on click.
 */
#include "UI/Discovery/DiscoveryView.h"

#include "App/PairingController.h"
#include "UI/Components/BottomBar.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Card.h"
#include "UI/Components/Divider.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Discovery/DeviceRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

DiscoveryView::DiscoveryView(PairingController& pairing, QWidget* parent)
    : QWidget(parent)
    , m_pairing(pairing)
    , m_title(Typography::label(QString(), TextStyle::title, QFont::DemiBold))
    , m_subtitle(Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary))
{
    setObjectName(QStringLiteral("discoveryScreen"));
    // Only top and bottom margins here; the faces and the bottom bar set their own side margins.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 28, 0, 24);
    column->setSpacing(0);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    m_title->setObjectName(QStringLiteral("discoveryTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_subtitle->setAlignment(Qt::AlignCenter);
    heading->addWidget(m_title);
    heading->addWidget(m_subtitle);
    column->addLayout(heading);
    column->addSpacing(20);

    m_sourceFace = buildSourceFace();
    m_destinationFace = buildDestinationFace();
    m_failure = buildFailurePanel();
    // Each face has stretch 1, but only one is ever visible, and hidden widgets take no room. So
    // the visible face fills all the height between the heading and the bar.
    column->addWidget(m_sourceFace, 1);
    column->addWidget(m_destinationFace, 1);
    column->addWidget(m_failure, 1);

    auto* bar = new BottomBar;
    bar->setContentsMargins(40, 0, 40, 0);
    connect(bar->backButton(), &QPushButton::clicked, this, &DiscoveryView::back);
    column->addWidget(bar);

    // Role, failure and departed-destination changes can alter the texts and which face shows, so
    // they redo everything. Thunderbolt availability only touches the banner.
    connect(&m_pairing, &StepController::deviceRoleChanged, this, &DiscoveryView::refresh);
    connect(&m_pairing, &PairingController::discoveryFailureChanged, this, &DiscoveryView::refresh);
    connect(&m_pairing, &PairingController::destinationLeftChanged, this, &DiscoveryView::refresh);
    connect(&m_pairing, &PairingController::isThunderboltAvailableChanged, this, &DiscoveryView::refreshPeers);
    // Only a change counts: a connection that was already there when the screen came up does
    // not move the wizard.
    connect(&m_pairing, &PairingController::isIncomingPeerReadyChanged, this,
            &DiscoveryView::incomingPeerReadyChanged);
    // Sets visibility before the first show; otherwise all three faces would appear at once.
    refresh();
}

QWidget* DiscoveryView::buildSourceFace()
{
    auto* face = new QWidget;
    face->setObjectName(QStringLiteral("waitingFace"));
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    // Decided once, when the face is built; refresh() does not rebuild it.
    if (m_pairing.isPeerMadeUp()) {
        // Nothing is announced and nobody connects: the heading says so, and the user goes on as
        // if a destination had connected.
        QPushButton* next = Buttons::bordered(tr("Continue as if One Had Connected"), Buttons::Size::regular);
        next->setObjectName(QStringLiteral("demonstrationContinueButton"));
        connect(next, &QPushButton::clicked, &m_pairing, &PairingController::actForPeer);
        column->addWidget(next, 0, Qt::AlignHCenter);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        row->addWidget(new BusyIndicator);
        // The host name is read once, here.
        QLabel* broadcasting = Typography::label(tr("Broadcasting as %1\u2026").arg(m_pairing.hostName()),
                                                 TextStyle::callout, QFont::Normal, Tone::secondary);
        broadcasting->setObjectName(QStringLiteral("broadcasting"));
        broadcasting->setWordWrap(false);
        row->addWidget(broadcasting);
        row->addStretch(1);
        column->addLayout(row);
    }
    // Empty at build, so fitWidth only caps its width for now. refresh() fits it again once a text
    // is set.
    m_leftNote = Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary);
    m_leftNote->setObjectName(QStringLiteral("destinationLeftNote"));
    m_leftNote->setAlignment(Qt::AlignCenter);
    Typography::fitWidth(m_leftNote, 420);
    column->addSpacing(12);
    column->addWidget(m_leftNote, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return face;
}

QWidget* DiscoveryView::buildDestinationFace()
{
    auto* face = new QWidget;
    face->setObjectName(QStringLiteral("searchFace"));
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The card sits inside a padded holder, m_banner, so hiding the holder also removes the card's
    // margins.
    auto* banner = new Card;
    banner->setObjectName(QStringLiteral("thunderboltBanner"));
    banner->setFill(SystemColors::withOpacity(SystemColors::orange(), 0.06));
    banner->setRadius(8);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(new SymbolIcon(QStringLiteral("bolt.fill"), 20, SystemColors::orange()));
    auto* bannerText = new QVBoxLayout;
    bannerText->setSpacing(1);
    bannerText->addWidget(Typography::label(tr("Thunderbolt Connected"), TextStyle::callout, QFont::Medium));
    bannerText->addWidget(Typography::label(tr("Direct cable detected \u2014 fastest transfer option."),
                                            TextStyle::caption, QFont::Normal, Tone::secondary));
    bannerRow->addLayout(bannerText, 1);
    m_banner = new QWidget;
    auto* bannerFrame = new QVBoxLayout(m_banner);
    bannerFrame->setContentsMargins(40, 0, 40, 12);
    bannerFrame->addWidget(banner);
    column->addWidget(m_banner);

    // The stretches above and below centre the indicator and texts vertically while no source is
    // listed.
    m_searching = new QWidget;
    m_searching->setObjectName(QStringLiteral("searching"));
    auto* searching = new QVBoxLayout(m_searching);
    searching->setSpacing(12);
    searching->addStretch(1);
    searching->addWidget(new BusyIndicator(BusyIndicator::Size::large), 0, Qt::AlignHCenter);
    QLabel* searchingText = Typography::label(tr("Searching for nearby computers\u2026"), TextStyle::callout,
                                              QFont::Normal, Tone::secondary);
    searchingText->setAlignment(Qt::AlignCenter);
    searching->addWidget(searchingText);
    QLabel* hint = Typography::label(
        tr("Make sure zuvo is open on the source computer and both are on the same network."), TextStyle::caption,
        QFont::Normal, Tone::tertiary);
    hint->setAlignment(Qt::AlignCenter);
    Typography::fitWidth(hint, 360);
    searching->addWidget(hint, 0, Qt::AlignHCenter);
    searching->addStretch(1);
    column->addWidget(m_searching, 1);

    // A long list scrolls; a short one hangs from the top.
    auto* contentColumn = new QVBoxLayout;
    contentColumn->setContentsMargins(40, 0, 40, 12);
    m_list = new Card;
    m_list->setObjectName(QStringLiteral("deviceList"));
    m_list->setFill(SystemColors::controlBackground(palette()));
    m_list->setStroke(SystemColors::separator(palette()), 0.5);
    m_list->setRadius(8);
    auto* rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The lambdas below capture this model by reference, so they rely on it outliving the view.
    const ListModel<PeerRow>& peers = m_pairing.peers();
    // The list shows before its first row comes, so that the row appears laid out.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&peers, signal, this, &DiscoveryView::refreshPeers);
    // ModelRows is given a factory for new rows, an updater for changed ones, and a maker for the
    // dividers between rows.
    m_peerRows = new ModelRows(
        peers, *rows,
        [this, &peers](int row) {
            auto* widget = new DeviceRow(peers.at(row));
            // Reads the widget's peer when clicked, not when created, so a row that setRow() has
            // updated selects the updated source.
            connect(widget, &DeviceRow::clicked, this, [this, widget] { m_pairing.selectPeer(widget->peer()); });
            return widget;
        },
        [&peers](QWidget* widget, int row) { static_cast<DeviceRow*>(widget)->setRow(peers.at(row)); },
        [] { return new Divider; }, this);
    contentColumn->addWidget(m_list);
    contentColumn->addStretch(1);
    // The stretch after the list makes a short list hang from the top of the scroll area.
    m_listArea = new ScrollColumn(contentColumn);
    column->addWidget(m_listArea, 1);
    return face;
}

QWidget* DiscoveryView::buildFailurePanel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("discoveryFailure"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), 40, SystemColors::orange()), 0,
                      Qt::AlignHCenter);
    m_failureTitle = Typography::label(QString(), TextStyle::title3, QFont::DemiBold);
    m_failureTitle->setObjectName(QStringLiteral("discoveryFailureTitle"));
    m_failureTitle->setAlignment(Qt::AlignCenter);
    column->addWidget(m_failureTitle);
    QLabel* explanation = Typography::label(
        tr("The local-network discovery service (avahi-daemon) is not running on this computer, so the two "
           "computers cannot find each other. Start it, make sure both computers are on the same network, then "
           "try again."),
        TextStyle::callout, QFont::Normal, Tone::secondary);
    explanation->setObjectName(QStringLiteral("discoveryFailureText"));
    explanation->setAlignment(Qt::AlignCenter);
    // Fitted once to its fixed text, with a cap of 420.
    Typography::fitWidth(explanation, 420);
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    QPushButton* retry = Buttons::bordered(tr("Try Again"), Buttons::Size::regular);
    retry->setObjectName(QStringLiteral("retryDiscoveryButton"));
    // The panel hides only after the controller emits discoveryFailureChanged and refresh() then
    // finds no failure.
    connect(retry, &QPushButton::clicked, this, [this] { m_pairing.retryDiscovery(); });
    column->addSpacing(4);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return panel;
}

void DiscoveryView::incomingPeerReadyChanged()
{
    // All three must hold. A readiness change in the destination role, or after the wizard has
    // left discovery, moves nothing.
    if (m_pairing.isIncomingPeerReady() && m_pairing.deviceRole() == DeviceRole::source
        && m_pairing.currentStep() == MigrationStep::discovery)
        m_pairing.goToNext();
}

void DiscoveryView::back()
{
    m_pairing.leaveDiscovery();
}

void DiscoveryView::refresh()
{
    const bool source = m_pairing.deviceRole() == DeviceRole::source;
    m_title->setText(source ? tr("Waiting for Connection") : tr("Find Your Source Computer"));
    // The title doubles as the window title.
    setWindowTitle(m_title->text());
    if (!source)
        m_subtitle->setText(tr("Looking for computers running zuvo on your network."));
    else if (m_pairing.isPeerMadeUp())
        m_subtitle->setText(tr("In this demonstration nothing is announced on the network and no other computer "
                               "connects."));
    else
        m_subtitle->setText(tr("The destination computer will find and connect to this computer."));
    // Without the mDNS service nothing will ever be found or find this computer: say so instead
    // of waiting for ever.
    const bool failed = m_pairing.discoveryFailure().has_value();
    // Set even when nothing failed, so the title is already right for the role when a failure
    // shows the panel.
    m_failureTitle->setText(source ? tr("This Computer Cannot Be Announced on the Network")
                                   : tr("Cannot Look for Computers on the Network"));
    m_failure->setVisible(failed);
    // A failure overrides both faces: a destination with a failure shows only the panel.
    m_sourceFace->setVisible(source && !failed);
    const std::optional<ConnectionError>& left = m_pairing.destinationLeft();
    // The note belongs to the source face and shows only when a destination has left.
    m_leftNote->setVisible(source && left.has_value());
    if (left) {
        // Only a lost peer gets the first text; any other error reads as the other computer ending
        // the session.
        m_leftNote->setText(*left == ConnectionError::peerLost()
                                ? tr("The connection to the other computer was lost. It can connect again to pair anew.")
                                : tr("The other computer ended the session. It can connect again to pair anew."));
        // Its width and height for this text: it was fitted to none.
        Typography::fitWidth(m_leftNote, 420);
    }
    m_destinationFace->setVisible(!source && !failed);
    refreshPeers();
}

void DiscoveryView::refreshPeers()
{
    // The banner lives in the destination face, so it shows only when that face is visible.
    m_banner->setVisible(m_pairing.isThunderboltAvailable());
    // With no sources, the placeholder shows. The first inserted row triggers rowsInserted, which
    // runs this again and shows the list.
    const bool none = m_pairing.peers().isEmpty();
    m_searching->setVisible(none);
    m_listArea->setVisible(!none);
}

} // namespace zuvo
