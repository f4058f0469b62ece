#pragma once

#include "App/AccountListing.h"
#include "App/HomeSurvey.h"
#include "App/PeerLink.h"

#include <functional>
#include <memory>

namespace zuvo {

class Session;

// What a session reaches the world through: the other computer, this machine's accounts and this
// home. A migration's are the real ones; a demonstration's are made up, and nothing they do
// reaches the network, this machine's accounts or its home.
struct SessionWorld {
    // Makes a session's world once, while the session is made; it lives as long as the session.
    using Maker = std::function<SessionWorld(Session& session)>;

    std::unique_ptr<PeerLink> peers;
    std::unique_ptr<AccountListing> accounts;
    std::unique_ptr<HomeSurvey> home;
    // Made up: the session is a demonstration, which the screens mark as one.
    bool madeUp = false;
};

} // namespace zuvo
