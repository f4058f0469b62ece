#pragma once

#include "App/AppServices.h"
#include "App/SessionWorld.h"

#include <memory>

namespace zuvo {

class AppState;
class Session;

// A demonstration: the stages of a migration in a session of their own, on a made-up world (the
// other computer, the accounts and the home) and on services that reach nothing of this machine:
// no network, no account database, no home folder, no stored log. Only the configuration
// profile and the clock are the migration's. Thrown away whole when it ends, it leaves nothing
// in the session it came from.
class Demonstration {
public:
    Demonstration() = delete;

    // The made-up name of this computer in the story, whichever part it plays.
    static constexpr const char* kHostName = "Maya's Workstation";

    // A demonstration's session beside `migration`, on the role step, its made-up sources listed
    // over Thunderbolt.
    static std::unique_ptr<AppState> make(const Session& migration);
    // Its services: new ones, sharing the profile and the clock of `migration`.
    static AppServices services(const Session& migration);
    // Its made-up world.
    static SessionWorld world(Session& session);
};

} // namespace zuvo
