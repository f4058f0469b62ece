#pragma once

#include <QSet>
#include <QString>

namespace zuvo {

// The applications installed on this machine, as the applications layer lists them.
struct InstalledApplications {
    QSet<QString> bundleIdentifiers;
    // The applications' names as installed (the bundle's name without its extension).
    QSet<QString> names;
};

} // namespace zuvo
