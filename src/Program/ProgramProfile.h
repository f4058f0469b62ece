#pragma once

#include "Platform/ManagedPreferences.h"

#include <QFile>
#include <QtGlobal>

#include <chrono>
#include <optional>

namespace zuvo {

// The environment variable that names the profile of a test build of the program.
inline constexpr const char* kTestProfileVariable = "ZUVO_TEST_MANAGED_PROFILE";

// The managed preferences the program reads: the system's own file, which only an administrator
// can write. A policy that anyone could point elsewhere would be no policy, so only a build of
// the program made for the end-to-end tests (its entry compiled with
// ZUVO_PROFILE_FROM_ENVIRONMENT; never installed) reads the file that kTestProfileVariable
// names, which lets each simulated machine have a profile of its own. That file must still be
// owned by root and writable by no one else. The entry calls this, so the choice is made per
// program, not per library.
inline ManagedPreferences programManagedPreferences()
{
#ifdef ZUVO_PROFILE_FROM_ENVIRONMENT
    const QByteArray path = qgetenv(kTestProfileVariable);
    if (!path.isEmpty())
        return ManagedPreferences(QFile::decodeName(path));
#endif
    return ManagedPreferences();
}

// The environment variable that shortens, in whole seconds, how soon a test build of the program
// notices a peer gone for good, so that a test that cuts a network need not wait the product's
// thirty seconds. Read only by that build, like its profile.
inline constexpr const char* kTestDeadPeerVariable = "ZUVO_TEST_DEAD_PEER_SECONDS";

inline std::optional<std::chrono::seconds> programDeadPeerLimit()
{
#ifdef ZUVO_PROFILE_FROM_ENVIRONMENT
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(kTestDeadPeerVariable, &ok);
    if (ok && seconds > 0)
        return std::chrono::seconds(seconds);
#endif
    return std::nullopt;
}

} // namespace zuvo
