#include "EngineeringTools/EngineeringToolsEnvironment.h"

#include "Platform/AccountIdentity.h"
#include "Platform/AppPaths.h"

#include <QSysInfo>

namespace zuvo {

namespace {

const QString kARM64 = QStringLiteral("ARM64");

} // namespace

EngineeringToolsEnvironment EngineeringToolsEnvironment::system()
{
    EngineeringToolsEnvironment environment;
    // The machine's processor, asked at run time: a build for one architecture may run on
    // another.
    environment.architecture = architectureName(QSysInfo::currentCpuArchitecture());
    // Homebrew's one prefix on this platform, whatever the processor.
    environment.homebrewLocations = {
        {QStringLiteral("/home/linuxbrew/.linuxbrew"), environment.architecture == kARM64},
    };
    environment.rbenv = QStringLiteral("/usr/local/bin/rbenv");
    const std::optional<AccountIdentity> running = AccountIdentity::running();
    environment.processHomeFolder = running ? running->homeFolder : AppPaths::ownHomeFolder();
    // Inside the process's own temporary folder, so that the tools' folder goes with it however
    // the process ends, also while a scan still runs; without one, no tool is asked.
    environment.temporaryFolder = AppPaths::privateTempFolder();
    environment.toolEnvironment = QProcessEnvironment::systemEnvironment();
    return environment;
}

QString EngineeringToolsEnvironment::architectureName(const QString& machine)
{
    if (machine == QLatin1String("arm64") || machine == QLatin1String("aarch64"))
        return kARM64;
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return QStringLiteral("x86-64");
    return machine;
}

} // namespace zuvo
