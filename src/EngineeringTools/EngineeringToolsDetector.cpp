#include "EngineeringTools/EngineeringToolsDetector.h"

#include "EngineeringTools/EngineeringManifestItems.h"
#include "EngineeringTools/EngineeringToolsLog.h"
#include "EngineeringTools/FileProbe.h"
#include "EngineeringTools/HomeFolderProbes.h"
#include "EngineeringTools/ToolProbes.h"
#include "EngineeringTools/ToolRunner.h"
#include "Platform/BackgroundWork.h"
#include "Platform/Log.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcEngTools, "EngTools")

EngineeringToolsDetector::EngineeringToolsDetector(EngineeringToolsEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

template<typename Field, typename Value>
void EngineeringToolsDetector::store(Field EngineeringToolsInventory::*field, Value value)
{
    m_inventory.*field = std::move(value);
    Q_EMIT inventoryChanged();
}

QCoro::Task<> EngineeringToolsDetector::scan(QString homeFolder, QString username, bool includeDevDirectories,
                                             bool scanSensitive)
{
    const QPointer<EngineeringToolsDetector> self(this);
    const quint64 generation = m_generation;
    // Gone, or forgotten meanwhile: what it found belongs to no inventory.
    const auto dropped = [&] { return !self || generation != m_generation; };
    if (++m_activeScans == 1)
        Q_EMIT scanningChanged();
    store(&EngineeringToolsInventory::sourceArchitecture, m_environment.architecture);

    const EngineeringToolsEnvironment environment = m_environment;
    // One private folder for the tools of this scan, which run as the account whose home it is.
    // The probes hold it too, so that it outlives them should the detector go first.
    const auto tools = std::make_shared<ToolRunner>(environment, homeFolder);
    // How every probe reaches the home, noting the links it does not follow there.
    const auto probe = std::make_shared<const FileProbe>(homeFolder);
    // All six start at once; each result is stored as soon as it and those before it are in.
    QThreadPool* const pool = BackgroundWork::pool();
    auto homebrew = QtConcurrent::run(pool, [probe, environment, tools] {
        return ToolProbes::homebrew(*probe, environment, *tools);
    });
    auto shellConfigs =
        QtConcurrent::run(pool, [probe, username] { return HomeFolderProbes::shellConfigs(*probe, username); });
    auto dotfiles =
        QtConcurrent::run(pool, [probe, scanSensitive] { return HomeFolderProbes::dotfiles(*probe, scanSensitive); });
    auto versionManagers = QtConcurrent::run(pool, [probe, environment, tools] {
        return HomeFolderProbes::versionManagers(*probe, environment, *tools);
    });
    auto globalPackages =
        QtConcurrent::run(pool, [probe, tools] { return ToolProbes::globalPackages(*probe, *tools); });
    auto ides = QtConcurrent::run(pool, [probe] { return HomeFolderProbes::ides(*probe); });
    auto gitConfiguration =
        QtConcurrent::run(pool, [probe] { return EngineeringManifestItems::gitConfigurationBytes(*probe); });

    auto homebrewResult = co_await homebrew;
    if (dropped())
        co_return;
    store(&EngineeringToolsInventory::homebrew, std::move(homebrewResult));
    auto shellConfigsResult = co_await shellConfigs;
    if (dropped())
        co_return;
    store(&EngineeringToolsInventory::shellConfigs, std::move(shellConfigsResult));
    auto dotfilesResult = co_await dotfiles;
    if (dropped())
        co_return;
    store(&EngineeringToolsInventory::dotfiles, std::move(dotfilesResult));
    auto versionManagersResult = co_await versionManagers;
    if (dropped())
        co_return;
    store(&EngineeringToolsInventory::versionManagers, std::move(versionManagersResult));
    auto globalPackagesResult = co_await globalPackages;
    if (dropped())
        co_return;
    // No tool runs after the last of the three probes that run them, so nothing the tools left
    // outlasts the scan. Why one could not be asked comes with the last of what they told.
    m_inventory.toolsProblem = tools->problem();
    if (!m_inventory.toolsProblem.isEmpty())
        qCWarning(lcEngTools, "Developer tools could not be asked: %s",
                  Log::privateUtf8(m_inventory.toolsProblem).constData());
    tools->close();
    store(&EngineeringToolsInventory::globalPackages, std::optional<GlobalPackages>(globalPackagesResult));
    // Xcode does not exist on this platform: the record says it is not installed.
    store(&EngineeringToolsInventory::xcode, std::optional<XcodeInfo>(XcodeInfo{}));
    auto idesResult = co_await ides;
    if (dropped())
        co_return;
    store(&EngineeringToolsInventory::ides, std::move(idesResult));
    const quint64 gitConfigurationResult = co_await gitConfiguration;
    if (dropped())
        co_return;
    store(&EngineeringToolsInventory::gitConfigurationBytes, gitConfigurationResult);

    // Development folders are walked whole, so they wait until the rest is on screen.
    if (includeDevDirectories) {
        // A named future: this compiler destroys a lambda temporary inside co_await twice.
        auto devDirectories = QtConcurrent::run(pool, [probe] { return HomeFolderProbes::devDirectories(*probe); });
        auto devDirectoriesResult = co_await devDirectories;
        if (dropped())
            co_return;
        store(&EngineeringToolsInventory::devDirectories, std::move(devDirectoriesResult));
    }
    // Every probe has ended: what they did not look at behind a link is all noted.
    QStringList linksNotFollowed = probe->linksNotFollowed();
    if (!linksNotFollowed.isEmpty()) {
        qCInfo(lcEngTools, "Symbolic links of another account's home not followed: %s",
               Log::privateUtf8(linksNotFollowed.join(QStringLiteral(", "))).constData());
    }
    if (linksNotFollowed != m_inventory.linksNotFollowed)
        store(&EngineeringToolsInventory::linksNotFollowed, std::move(linksNotFollowed));

    qCInfo(lcEngTools, "Engineering tools scan complete");
    if (--m_activeScans == 0)
        Q_EMIT scanningChanged();
    markScanned();
}

void EngineeringToolsDetector::forget()
{
    ++m_generation;
    setInventory({});
    if (std::exchange(m_activeScans, 0) > 0)
        Q_EMIT scanningChanged();
    if (std::exchange(m_hasScanned, false))
        Q_EMIT hasScannedChanged();
}

void EngineeringToolsDetector::setInventory(EngineeringToolsInventory inventory)
{
    m_inventory = std::move(inventory);
    Q_EMIT inventoryChanged();
}

void EngineeringToolsDetector::markScanned()
{
    if (m_hasScanned)
        return;
    m_hasScanned = true;
    Q_EMIT hasScannedChanged();
}

} // namespace zuvo
