#pragma once

#include <QSet>
#include <QString>

namespace zuvo {

// What the compatibility list compares against: the installed applications by identifier and
// by name, as the applications layer lists them.
struct InstalledAppSet {
    QSet<QString> bundleIdentifiers;
    // The applications' names as installed (the bundle's name without its extension).
    QSet<QString> names;
};

} // namespace zuvo
