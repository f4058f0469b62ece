#pragma once

#include "ConnectionManager/DiscoveredPeer.h"

#include "UI/Components/RowButton.h"

#include <optional>

namespace zuvo {

// One source in the discovery list: the first letter of its user, its host and user names and the
// link it was seen over. The whole row is clickable. A source the profile does not let this
// machine reach is shown disabled with the reason.
class DeviceRow : public RowButton {
    Q_OBJECT

public:
    DeviceRow(const DiscoveredPeer& peer, const std::optional<QString>& refusal, QWidget* parent = nullptr);

    const DiscoveredPeer& peer() const { return m_peer; }

private:
    DiscoveredPeer m_peer;
};

} // namespace zuvo
