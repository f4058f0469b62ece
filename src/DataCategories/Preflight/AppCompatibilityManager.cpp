#include "DataCategories/Preflight/AppCompatibilityManager.h"

#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "Platform/BackgroundWork.h"
#include "Platform/CodePointOrder.h"
#include "Platform/HomePlaces.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/PathText.h"
#include "Platform/PropertyUpdate.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>


ZUVO_LOGGING_CATEGORY(lcAppCompat, "AppCompat")

namespace zuvo {

namespace appcompat {
namespace {

using Entry = AppCompatibilityEntry;

// Folders of ~/.config and ~/.local/share that the desktop shares, the application's own and
// those of other categories: not an application's.
const std::array kDesktopFolders{
    "_zuvo_settings", "applications", "autostart",   "backgrounds", "dbus-1",   "dconf",
    "desktop-directories", "enchant", "environment.d", "flatpak", "fontconfig", "fonts",
    "gnome-session", "gnome-settings-daemon", "gnome-shell", "goa-1.0", "gtk-2.0", "gtk-3.0",
    "gtk-4.0", "gvfs-metadata", "ibus", "icons", "keyrings", "menus", "mime", "nautilus",
    "pulse", "sounds", "systemd", "themes", "tracker3", "Trash", "xdg-desktop-portal", "zuvo",
};

struct DisplayName {
    const char* key;
    const char* name;
};

constexpr std::array kDisplayNames{
    DisplayName{"VSCode", "Visual Studio Code"},
    DisplayName{"vlc", "VLC"},
    DisplayName{"1password", "1Password"},
};

QString humanReadableName(const QString& bundleID)
{
    const QStringList pieces = bundleID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return bundleID;
    const QString& last = pieces.last();
    for (const DisplayName& row : kDisplayNames) {
        if (last.compare(QLatin1String(row.key), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(row.name);
    }
    return last;
}

QStringList sortedListing(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return codePointLess(a, b); });
    return names;
}

bool isDesktopFolder(const QString& name)
{
    return std::any_of(kDesktopFolders.begin(), kDesktopFolders.end(),
                       [&](const char* shared) { return name == QLatin1String(shared); });
}

// The name and identifier an application's folder stands for: a browser's folder the browser
// (known by its store identifier), a folder named by a reverse-DNS identifier that identifier,
// any other folder its own name.
std::pair<QString, std::optional<QString>> applicationOfFolder(const QString& tildeFolder, const QString& name,
                                                               bool named)
{
    if (const BrowserDataHandler::BrowserInfo* browser = BrowserDataHandler::browserOfFolder(tildeFolder)) {
        const auto storeID = std::find_if(browser->applicationIDs.begin(), browser->applicationIDs.end(),
                                          [](const QString& id) { return HomePlaces::isReverseDNS(id); });
        return {browser->name, storeID == browser->applicationIDs.end() ? browser->identifier : *storeID};
    }
    if (named || HomePlaces::isReverseDNS(name))
        return {humanReadableName(name), name};
    return {name, std::nullopt};
}

// The applications with data in the home at `home`, keyed by display name: the Flatpak
// applications' homes, then the applications' folders of ~/.local/share and ~/.config. A
// browser's folder stands for the browser, a folder named by a reverse-DNS identifier carries
// that identifier; the others are known by name. Entries of the same name become one: the
// first one's name and place, the last identifier, their sizes summed.
QList<Entry> sourceAppDataEntries(const QString& home,
                                  const std::function<quint64(const QString&, const QString&)>& folderSize)
{
    QMap<QString, Entry> found;
    const auto add = [&](const QString& place, const QString& name, bool named) {
        const QString path = PathText::expandTilde(place, home) + QLatin1Char('/') + name;
        if (!QFileInfo(path).isDir() || (!named && isDesktopFolder(name)))
            return;
        const quint64 size = folderSize(home, path);
        if (size == 0)
            return;
        const QString tildeFolder = place + QLatin1Char('/') + name;
        const auto [key, identifier] = applicationOfFolder(tildeFolder, name, named);
        const auto existing = found.find(key);
        if (existing != found.end()) {
            if (identifier)
                existing->bundleID = identifier;
            existing->dataSize += size;
            return;
        }
        found.insert(key, Entry{key, identifier, size, tildeFolder, Entry::Status::installed, std::nullopt,
                                Entry::UserChoice::skip});
    };
    const QString flatpaks = QLatin1String(HomePlaces::kFlatpakAppsFolder);
    for (const QString& name : sortedListing(PathText::expandTilde(flatpaks, home))) {
        if (HomePlaces::isReverseDNS(name))
            add(flatpaks, name, true);
    }
    for (const char* folder : {HomePlaces::kDataFolder, HomePlaces::kConfigFolder}) {
        const QString place = QLatin1String(folder);
        for (const QString& name : sortedListing(PathText::expandTilde(place, home)))
            add(place, name, false);
    }
    return found.values();
}

struct Gathered {
    QList<Entry> entries;
    InstalledAppSet installed;
};

// An application is installed under any identifier it may have: Debian's Firefox is
// "firefox-esr", its Flatpak "org.mozilla.firefox".
bool isInstalled(const QString& applicationID, const InstalledAppSet& installed)
{
    const QStringList ids = BrowserDataHandler::installableIDs(applicationID);
    return std::any_of(ids.begin(), ids.end(),
                       [&](const QString& id) { return installed.bundleIdentifiers.contains(id); });
}

// Missing applications first, then by name in code-point order of the composed form.
bool listsBefore(const Entry& a, const Entry& b)
{
    if (a.status != b.status)
        return a.status == Entry::Status::missing;
    return codePointLess(a.appName.normalized(QString::NormalizationForm_C),
                         b.appName.normalized(QString::NormalizationForm_C));
}

// The store has an application when it answers its identifier with an object; its page is
// then the store's page of that identifier.
std::optional<QUrl> storePage(const Json& answer, const QString& identifier)
{
    if (!answer.is_object())
        return std::nullopt;
    const QUrl url(QStringLiteral("https://flathub.org/apps/") + identifier, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

struct DeleteReplyLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace
} // namespace appcompat

AppCompatibilityManager::AppCompatibilityManager(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

void AppCompatibilityManager::setEntries(QList<AppCompatibilityEntry> entries)
{
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

bool AppCompatibilityManager::hasIncompatibilities() const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const AppCompatibilityEntry& e) { return e.status == AppCompatibilityEntry::Status::missing; });
}

QList<AppCompatibilityEntry> AppCompatibilityManager::missingApps() const
{
    QList<AppCompatibilityEntry> missing;
    for (const AppCompatibilityEntry& entry : m_entries) {
        if (entry.status == AppCompatibilityEntry::Status::missing)
            missing.append(entry);
    }
    return missing;
}

QCoro::Task<> AppCompatibilityManager::scan(QString homeFolder)
{
    // Awaited things are made outside the co_await: GCC 12 destroys temporaries of an awaited
    // expression twice.
    if (m_isScanning && homeFolder == m_scanningHome) {
        Completion<> finished;
        m_scanWaiters.push_back(finished);
        co_await finished;
        co_return;
    }
    // What another home's scan finds is no list of this one.
    if (m_isScanning)
        forget();
    m_scanningHome = homeFolder;
    setScanning(true);

    // Folder sizes can take a while: the home is read on the pool.
    QPointer<AppCompatibilityManager> self(this);
    const quint64 generation = m_generation;
    QFuture<appcompat::Gathered> gathering =
        QtConcurrent::run(BackgroundWork::pool(),
                          [home = std::move(homeFolder), folderSize = m_environment.folderSize,
                           installedApplications = m_environment.installedApplications] {
            return appcompat::Gathered{appcompat::sourceAppDataEntries(home, folderSize), installedApplications(home)};
        });
    appcompat::Gathered gathered = co_await gathering;
    if (!self || generation != m_generation)
        co_return;

    for (AppCompatibilityEntry& entry : gathered.entries) {
        const bool installed = entry.bundleID ? appcompat::isInstalled(*entry.bundleID, gathered.installed)
                                              : gathered.installed.names.contains(entry.appName.toLower());
        if (installed)
            continue;
        entry.status = AppCompatibilityEntry::Status::missing;
        if (entry.bundleID) {
            QCoro::Task<std::optional<QUrl>> lookup = lookupStoreURL(*entry.bundleID);
            entry.storeURL = co_await std::move(lookup);
            if (!self || generation != m_generation)
                co_return;
        }
    }

    for (AppCompatibilityEntry& entry : gathered.entries) {
        const auto before = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const AppCompatibilityEntry& old) {
            return old.id() == entry.id() && old.appName == entry.appName && old.status == entry.status;
        });
        if (before != m_entries.cend())
            entry.userChoice = before->userChoice;
    }
    std::stable_sort(gathered.entries.begin(), gathered.entries.end(), appcompat::listsBefore);
    setEntries(std::move(gathered.entries));
    setScanning(false);
    for (const Completion<>& waiter : std::exchange(m_scanWaiters, {}))
        waiter.succeed();
}

void AppCompatibilityManager::forget()
{
    ++m_generation;
    setEntries({});
    setScanning(false);
    for (const Completion<>& waiter : std::exchange(m_scanWaiters, {}))
        waiter.succeed();
}

void AppCompatibilityManager::setChoice(AppCompatibilityEntry::UserChoice choice, const QString& id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const AppCompatibilityEntry& entry) { return entry.id() == id; });
    if (it == m_entries.end() || it->userChoice == choice)
        return;
    it->userChoice = choice;
    Q_EMIT entriesChanged();
}

void AppCompatibilityManager::transferAllMissing()
{
    setChoiceWhere(AppCompatibilityEntry::UserChoice::transferAnyway,
                   [](const AppCompatibilityEntry& e) { return e.status == AppCompatibilityEntry::Status::missing; });
}

void AppCompatibilityManager::skipAllMissing()
{
    setChoiceWhere(AppCompatibilityEntry::UserChoice::skip,
                   [](const AppCompatibilityEntry& e) { return e.status == AppCompatibilityEntry::Status::missing; });
}

bool AppCompatibilityManager::hasStorePage(const AppCompatibilityEntry& entry)
{
    return entry.storeURL && entry.storeURL->scheme() == QLatin1String("https") && !entry.storeURL->host().isEmpty();
}

void AppCompatibilityManager::openInAppStore(const AppCompatibilityEntry& entry) const
{
    if (!hasStorePage(entry) || !m_environment.openURL)
        return;
    m_environment.openURL(*entry.storeURL);
}

void AppCompatibilityManager::setScanning(bool value)
{
    updateProperty(this, m_isScanning, value, &AppCompatibilityManager::isScanningChanged);
}

void AppCompatibilityManager::setChoiceWhere(AppCompatibilityEntry::UserChoice choice,
                                             const std::function<bool(const AppCompatibilityEntry&)>& applies)
{
    bool changed = false;
    for (AppCompatibilityEntry& entry : m_entries) {
        if (applies(entry) && entry.userChoice != choice) {
            entry.userChoice = choice;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT entriesChanged();
}

QCoro::Task<std::optional<QUrl>> AppCompatibilityManager::lookupStoreURL(QString bundleID)
{
    // The store names its applications by reverse-DNS identifiers; nothing else is asked.
    if (!m_environment.storeLookupBase || !HomePlaces::isReverseDNS(bundleID))
        co_return std::nullopt;
    QUrl url = *m_environment.storeLookupBase;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The identifier comes from a folder name: encoded, it stays one component of the path.
    url.setPath(path + QStringLiteral("/api/v2/appstream/") + QString::fromLatin1(QUrl::toPercentEncoding(bundleID)),
                QUrl::StrictMode);
    if (!url.isValid())
        co_return std::nullopt;

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_environment.lookupTimeout.count()));
    QPointer<AppCompatibilityManager> self(this);
    const std::unique_ptr<QNetworkReply, appcompat::DeleteReplyLater> reply(m_network.get(request));
    co_await reply.get();
    if (!self)
        co_return std::nullopt;

    // Only a request that got no answer has failed; the store tells an application it does not
    // have by its status.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        qCDebug(lcAppCompat, "Store lookup failed for %s: %s", Log::privateUtf8(bundleID).constData(),
                Log::privateUtf8(reply->errorString()).constData());
        co_return std::nullopt;
    }
    if (status.toInt() != 200)
        co_return std::nullopt;
    Json answer;
    try {
        answer = json::parse(reply->readAll());
    } catch (const JsonError& error) {
        qCDebug(lcAppCompat, "Store lookup failed for %s: %s", Log::privateUtf8(bundleID).constData(),
                Log::privateUtf8(error.message()).constData());
        co_return std::nullopt;
    }
    co_return appcompat::storePage(answer, bundleID);
}

} // namespace zuvo
