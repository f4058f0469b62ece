#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"

#include <QDateTime>

#include <initializer_list>
#include <utility>

namespace zuvo {

// The pieces the demonstrations' inventories are made of, each at "~/" followed by its name. A
// sensitive entry asks for the user's opt-in.
DotfileEntry demoDotfile(const char* name, quint64 size, bool sensitive, const char* description,
                         const char* reason = nullptr);
// A folder with these repositories, each at the folder's path, a slash and its name.
DevDirectory demoDevDirectory(const char* name, quint64 totalSize, qint64 fileCount,
                              std::initializer_list<std::pair<const char*, quint64>> repositories);

// The developer tools a demonstration shows as found: Homebrew, two shell start-up files, four
// configuration entries (three of them sensitive), two development folders, three version
// managers and Xcode. `now` stamps the shell files.
EngineeringToolsInventory demoEngineeringInventory(const QDateTime& now);

} // namespace zuvo
