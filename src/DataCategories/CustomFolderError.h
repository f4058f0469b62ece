#pragma once

#include <QString>

namespace zuvo {

// Why a folder the user chose with "Add Folder…" cannot join the user files, with the text
// shown to the user.
enum class CustomFolderError {
    notAFolder,
    outsideHome,
};

QString describe(CustomFolderError error);

} // namespace zuvo
