#pragma once

namespace zuvo {

// What the user does for a made-up other computer, which does nothing by itself: a made-up
// destination connects to this source, whose pairing session then begins, and types the code
// this source shows.
class PeerStandIn {
public:
    virtual ~PeerStandIn() = default;

    virtual void connectDestination() = 0;
    virtual void typeShownCode() = 0;
};

} // namespace zuvo
