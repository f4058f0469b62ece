/*
 * Compares discovery-list rows on every peer field and the refusal, so any change in a peer's
 * details or in its refusal counts as a changed row.
 */
#include "App/PeerRow.h"

namespace zuvo {

bool PeerRow::operator==(const PeerRow& other) const
{
    return peer.id == other.peer.id && peer.hostname == other.peer.hostname && peer.username == other.peer.username
        && peer.endpoint == other.peer.endpoint && peer.transport == other.peer.transport
        && peer.pairingCode == other.peer.pairingCode && refusal == other.refusal;
}

} // namespace zuvo
