#include "DataCategories/Preflight/AppCompatibilityManager.h"

#include "Platform/CodePointOrder.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/PropertyUpdate.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <memory>

#include <sys/stat.h>

ZUVO_LOGGING_CATEGORY(lcAppCompat, "AppCompat")

namespace zuvo {

namespace appcompat {
namespace {

using Entry = AppCompatibilityEntry;

// Folders under Application Support that belong to the system, not to an application.
const std::array kSystemFolders{"Apple",          "com.apple",    "AddressBook", "CallHistoryDB",
                                "CrashReporter",  "SyncServices", "Knowledge",   ".CFUserTextEncoding"};

struct DisplayName {
    const char* key;
    const char* name;
};

constexpr std::array kDisplayNames{
    DisplayName{"VSCode", "Visual Studio Code"},
    DisplayName{"vlc", "VLC"},
    DisplayName{"iterm2", "iTerm 2"},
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

bool isSystemFolder(const QString& name)
{
    if (name.startsWith(QLatin1String("com.apple.")))
        return true;
    return std::any_of(kSystemFolders.begin(), kSystemFolders.end(),
                       [&](const char* system) { return name == QLatin1String(system); });
}

quint64 fileSize(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_size < 0)
        return 0;
    return quint64(status.st_size);
}

// The applications with data in the Library of `home`, keyed by display name.
QList<Entry> sourceAppDataEntries(const QString& home, const std::function<quint64(const QString&)>& folderSize)
{
    QMap<QString, Entry> found;
    const QString support = home + QStringLiteral("/Library/Application Support");
    for (const QString& name : sortedListing(support)) {
        const QString path = support + QLatin1Char('/') + name;
        if (!QFileInfo(path).isDir() || isSystemFolder(name))
            continue;
        const quint64 size = folderSize(path);
        if (size == 0)
            continue;
        found.insert(name, Entry{name, std::nullopt, size, QStringLiteral("~/Library/Application Support/") + name,
                                 Entry::Status::installed, std::nullopt, Entry::UserChoice::skip});
    }

    const QString preferences = home + QStringLiteral("/Library/Preferences");
    for (const QString& name : sortedListing(preferences)) {
        if (!name.endsWith(QLatin1String(".plist")))
            continue;
        const QString stem = name.chopped(6);
        if (stem.startsWith(QLatin1String("com.apple.")) || stem.startsWith(QLatin1String(".Global"))
            || !stem.contains(QLatin1Char('.')))
            continue;
        const quint64 size = fileSize(preferences + QLatin1Char('/') + name);
        const QString key = humanReadableName(stem);
        const auto existing = found.find(key);
        if (existing != found.end()) {
            existing->bundleID = stem;
            existing->dataSize += size;
            continue;
        }
        found.insert(key, Entry{key, stem, size, QStringLiteral("~/Library/Preferences/") + name,
                                Entry::Status::installed, std::nullopt, Entry::UserChoice::skip});
    }
    return found.values();
}

struct Gathered {
    QList<Entry> entries;
    InstalledAppSet installed;
};

// Missing applications first, then by name in code-point order of the composed form.
bool listsBefore(const Entry& a, const Entry& b)
{
    if (a.status != b.status)
        return a.status == Entry::Status::missing;
    return codePointLess(a.appName.normalized(QString::NormalizationForm_C),
                         b.appName.normalized(QString::NormalizationForm_C));
}

// Only a secure link to a page on the web is offered to the user.
std::optional<QUrl> storePage(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto results = answer.find("results");
    if (results == answer.end() || !results->is_array() || results->empty())
        return std::nullopt;
    const Json& first = results->front();
    if (!first.is_object())
        return std::nullopt;
    const auto link = first.find("trackViewUrl");
    if (link == first.end() || !link->is_string())
        return std::nullopt;
    const QUrl url(QString::fromStdString(link->get<std::string>()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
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

QCoro::Task<> AppCompatibilityManager::scan()
{
    // Awaited things are made outside the co_await: GCC 12 destroys temporaries of an awaited
    // expression twice.
    if (m_isScanning) {
        auto finished = qCoro(this, &AppCompatibilityManager::isScanningChanged);
        co_await finished;
        co_return;
    }
    setScanning(true);

    // Folder sizes can take a while: the Library is read on the pool.
    QPointer<AppCompatibilityManager> self(this);
    QFuture<appcompat::Gathered> gathering =
        QtConcurrent::run([home = m_environment.homeFolder, folderSize = m_environment.folderSize,
                           installedApplications = m_environment.installedApplications] {
            return appcompat::Gathered{appcompat::sourceAppDataEntries(home, folderSize), installedApplications()};
        });
    appcompat::Gathered gathered = co_await gathering;
    if (!self)
        co_return;

    for (AppCompatibilityEntry& entry : gathered.entries) {
        const bool installed = entry.bundleID ? gathered.installed.bundleIdentifiers.contains(*entry.bundleID)
                                              : gathered.installed.names.contains(entry.appName);
        if (installed)
            continue;
        entry.status = AppCompatibilityEntry::Status::missing;
        if (entry.bundleID) {
            QCoro::Task<std::optional<QUrl>> lookup = lookupStoreURL(*entry.bundleID);
            entry.storeURL = co_await std::move(lookup);
            if (!self)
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
    if (!m_environment.storeLookupBase)
        co_return std::nullopt;
    QUrl url = *m_environment.storeLookupBase;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/lookup"));
    // The identifier comes from a file name: encoded, it cannot add keys to the query.
    url.setQuery(QStringLiteral("bundleId=") + QString::fromLatin1(QUrl::toPercentEncoding(bundleID))
                     + QStringLiteral("&entity=macSoftware"),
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

    // Any answer is read; only a request that got none has failed.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        qCDebug(lcAppCompat, "App Store lookup failed for %s: %s", Log::privateUtf8(bundleID).constData(),
                Log::privateUtf8(reply->errorString()).constData());
        co_return std::nullopt;
    }
    Json answer;
    try {
        answer = json::parse(reply->readAll());
    } catch (const JsonError& error) {
        qCDebug(lcAppCompat, "App Store lookup failed for %s: %s", Log::privateUtf8(bundleID).constData(),
                Log::privateUtf8(error.message()).constData());
        co_return std::nullopt;
    }
    co_return appcompat::storePage(answer);
}

} // namespace zuvo
