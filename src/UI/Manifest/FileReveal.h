#pragma once

#include <QString>

namespace zuvo {

// Shows a path in the desktop's file manager: a folder opens itself; a file, or a path where
// nothing exists, opens the folder that holds it.
class FileReveal {
public:
    static void reveal(const QString& path);
};

} // namespace zuvo
