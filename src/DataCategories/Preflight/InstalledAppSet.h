#pragma once

#include <QSet>
#include <QString>

namespace zuvo {

// What the compatibility list compares against: the installed applications by identifier and
// by name, as the applications layer lists them.
struct InstalledAppSet {
    // The desktop-file identifiers (a Flatpak application's is its application identifier).
    QSet<QString> bundleIdentifiers;
    // Names an application's folder may have, in lower case: each identifier and its last
    // label ("org.gnome.Maps" gives "org.gnome.maps" and "maps").
    QSet<QString> names;
};

} // namespace zuvo
