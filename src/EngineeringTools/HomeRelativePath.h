#pragma once

#include <QString>

namespace zuvo {

// Paths inside a home folder written with "~" for the home, as manifests and the inventory
// carry them.
class HomeRelativePath {
public:
    // `absolutePath` with a leading `homeFolder` replaced by "~" when the home is followed by
    // "/" or ends the path ("/home/ann/x" gives "~/x", "/home/anne/x" stays); any other path
    // unchanged.
    static QString tilde(const QString& absolutePath, const QString& homeFolder);
};

} // namespace zuvo
