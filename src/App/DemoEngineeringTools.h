#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"

#include <QDateTime>

namespace zuvo {

// The developer tools a demonstration shows as found: Homebrew, two shell start-up files, four
// configuration entries (three of them sensitive), two development folders, three version
// managers and Xcode. `now` stamps the shell files.
EngineeringToolsInventory demoEngineeringInventory(const QDateTime& now);

} // namespace zuvo
