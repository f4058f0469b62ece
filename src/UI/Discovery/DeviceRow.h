#pragma once

#include "App/PeerRow.h"

#include "UI/Components/RowButton.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace zuvo {

class Avatar;
class SymbolIcon;

// One source in the discovery list: the first letter of its user, its host and user names and the
// link it was seen over. The whole row is clickable. A source the profile does not let this
// machine reach is shown disabled with the reason.
class DeviceRow : public RowButton {
    Q_OBJECT

public:
    explicit DeviceRow(const PeerRow& row, QWidget* parent = nullptr);

    // The source as it stands now.
    void setRow(const PeerRow& row);

    const DiscoveredPeer& peer() const { return m_peer; }

private:
    DiscoveredPeer m_peer;
    Avatar* m_avatar;
    QVBoxLayout* m_names;
    QLabel* m_hostname;
    QLabel* m_username;
    QLabel* m_refusal = nullptr;
    SymbolIcon* m_transportIcon;
    QLabel* m_transport;
};

} // namespace zuvo
