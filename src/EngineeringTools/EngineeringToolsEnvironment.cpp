#include "EngineeringTools/EngineeringToolsEnvironment.h"

#include "Platform/AppPaths.h"

#include <QSysInfo>

namespace zuvo {

EngineeringToolsEnvironment EngineeringToolsEnvironment::system()
{
    EngineeringToolsEnvironment environment;
    environment.homebrewLocations = {
        {QStringLiteral("/opt/homebrew"), true},
        {QStringLiteral("/usr/local"), false},
        {QStringLiteral("/home/linuxbrew/.linuxbrew"), false},
    };
    environment.applicationsFolder = QStringLiteral("/Applications");
    environment.xcodeSelect = QStringLiteral("/usr/bin/xcode-select");
    environment.env = QStringLiteral("/usr/bin/env");
    environment.rbenv = QStringLiteral("/usr/local/bin/rbenv");
    environment.processHomeFolder = AppPaths::homeFolder();
    // The machine's processor, asked at run time: a build for one architecture may run on
    // another.
    environment.architecture = QSysInfo::currentCpuArchitecture();
    return environment;
}

} // namespace zuvo
