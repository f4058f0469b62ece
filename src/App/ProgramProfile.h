#pragma once

#include "Platform/ManagedPreferences.h"

#include <QFile>
#include <QtGlobal>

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

} // namespace zuvo
