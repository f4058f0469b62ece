#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"

#include "Platform/AppPaths.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <system_error>

ZUVO_LOGGING_CATEGORY(lcSystemSettings, "SystemSettings")

namespace zuvo {

namespace {

QString defaultExportFolder()
{
    const QString temporary = AppPaths::privateTempFolder();
    return temporary.isEmpty() ? QString() : temporary + QStringLiteral("/zuvo-settings");
}

// The domain a settings file names: its file name without the last extension.
QString domainOf(const QString& file)
{
    const QString name = QFileInfo(file).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

bool isSameFile(const QString& a, const QString& b)
{
    const QString left = QFileInfo(a).canonicalFilePath();
    return !left.isEmpty() && left == QFileInfo(b).canonicalFilePath();
}

} // namespace

SystemSettingsHandler::SystemSettingsHandler(QString categoryID)
    : SystemSettingsHandler(std::move(categoryID), SettingsDomainStore(), defaultExportFolder())
{
}

SystemSettingsHandler::SystemSettingsHandler(QString categoryID, SettingsDomainStore store, QString exportFolder)
    : m_categoryID(std::move(categoryID))
    , m_store(std::move(store))
    , m_exportFolder(std::move(exportFolder))
{
}

const QStringList& SystemSettingsHandler::transferableDomains()
{
    static const QStringList domains = {
        QStringLiteral("com.apple.dock"),
        QStringLiteral("com.apple.finder"),
        QStringLiteral(".GlobalPreferences"),
        QStringLiteral("com.apple.universalaccess"),
        QStringLiteral("com.apple.menuextra.clock"),
        QStringLiteral("com.apple.menuextra.battery"),
        QStringLiteral("com.apple.screensaver"),
        QStringLiteral("com.apple.screencapture"),
        QStringLiteral("com.apple.desktopservices"),
        QStringLiteral("com.apple.spaces"),
        QStringLiteral("com.apple.keyboard"),
        QStringLiteral("NSGlobalDomain"),
    };
    return domains;
}

const QStringList& SystemSettingsHandler::blockedDomainPrefixes()
{
    static const QStringList prefixes = {
        QStringLiteral("com.apple.security"),
        QStringLiteral("com.apple.mdm"),
        QStringLiteral("com.apple.configurationprofiles"),
        QStringLiteral("com.apple.ManagedClient"),
        QStringLiteral("com.apple.loginwindow"),
    };
    return prefixes;
}

QList<TransferManifest::FileItem> SystemSettingsHandler::enumerateFiles(const QStringList&) const
{
    if (m_exportFolder.isEmpty() || !AppPaths::ensureFolder(m_exportFolder))
        throw std::system_error(errno ? errno : EACCES, std::generic_category(),
                                "Cannot create the settings export folder");

    QList<TransferManifest::FileItem> items;
    for (const QString& domain : transferableDomains()) {
        const QString file = m_exportFolder + QLatin1Char('/') + domain + QStringLiteral(".plist");
        if (!m_store.exportDomain(domain, file))
            continue;
        TransferManifest::FileItem item;
        item.relativePath = QStringLiteral("~/Library/Preferences/") + QLatin1String(kExportedCopiesFolder)
            + QLatin1Char('/') + domain + QStringLiteral(".plist");
        item.absolutePath = file;
        item.size = quint64(std::max<qint64>(QFileInfo(file).size(), 0));
        item.categoryID = m_categoryID;
        items.append(std::move(item));
    }
    return items;
}

QStringList SystemSettingsHandler::validateSourceAccess(const QList<TransferManifest::FileItem>&) const
{
    return {};
}

void SystemSettingsHandler::postImport(const QStringList& receivedFiles) const
{
    for (const QString& file : receivedFiles) {
        if (!QFileInfo(file).isFile())
            continue;
        const QString domain = domainOf(file);
        const bool blocked = std::any_of(blockedDomainPrefixes().begin(), blockedDomainPrefixes().end(),
                                         [&domain](const QString& prefix) { return domain.startsWith(prefix); });
        if (blocked || !transferableDomains().contains(domain))
            continue;
        // A domain's live settings arrived in place; importing them into themselves would
        // gain nothing, and deleting them would lose them.
        if (isSameFile(file, m_store.storePath(domain)))
            continue;
        if (!m_store.importDomain(domain, file)) {
            qCWarning(lcSystemSettings, "Importing the settings domain %s failed; the received file is kept",
                      qUtf8Printable(domain));
            continue;
        }
        if (QFileInfo(file).dir().dirName() == QLatin1String(kExportedCopiesFolder))
            QFile::remove(file);
    }
}

} // namespace zuvo
