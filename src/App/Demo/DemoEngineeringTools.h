#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"

#include <QDateTime>

namespace zuvo {

// The developer tools a demonstration shows as found, on an ARM64 machine: Homebrew, two shell
// start-up files, five configuration entries (three of them sensitive), two development
// folders, three version managers and global packages. `now` stamps the shell files.
EngineeringToolsInventory demoEngineeringInventory(const QDateTime& now);

} // namespace zuvo
