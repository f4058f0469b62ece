#pragma once

#include <QWidget>

class QLabel;

namespace zuvo {

class PairingController;
class Card;
class ModelRows;

// The discovery step. The source waits here, advertised, and moves on by itself when a
// destination connects to it, saying why when it came back here because its destination left;
// the destination lists the sources it finds, with a banner when a
// Thunderbolt link is there, and moves on when its user picks one.
class DiscoveryView : public QWidget {
    Q_OBJECT

public:
    explicit DiscoveryView(PairingController& pairing, QWidget* parent = nullptr);

private:
    QWidget* buildSourceFace();
    QWidget* buildDestinationFace();
    QWidget* buildFailurePanel();
    void incomingPeerReadyChanged();
    void back();
    void refresh();
    void refreshPeers();

    PairingController& m_pairing;
    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_sourceFace;
    QWidget* m_destinationFace;
    QWidget* m_failure;
    QLabel* m_failureTitle = nullptr;
    QLabel* m_leftNote = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_searching = nullptr;
    QWidget* m_listArea = nullptr;
    Card* m_list = nullptr;
    ModelRows* m_peerRows = nullptr;
};

} // namespace zuvo
