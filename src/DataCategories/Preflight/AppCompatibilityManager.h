#pragma once

#include "DataCategories/Preflight/AppCompatibilityEntry.h"
#include "DataCategories/Preflight/InstalledAppSet.h"
#include "Platform/Completion.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace zuvo {

// Lists the applications that left data in the home it is given (Flatpak applications' homes in
// ~/.var/app, applications' folders in ~/.local/share and ~/.config), tells which of them are
// not installed here for that home's account, finds their store pages and keeps the user's
// choice per application. Only
// the screens and the pre-flight report read the list; nothing in it adds or removes files of
// a migration. Lives on the main thread.
class AppCompatibilityManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    static constexpr std::chrono::milliseconds kLookupTimeout = std::chrono::seconds(15);

    struct Environment {
        // The applications installed for the account whose home is `homeFolder`; called on a
        // pool thread.
        std::function<InstalledAppSet(const QString& homeFolder)> installedApplications;
        // The size of an application's data folder in `homeFolder`, as category sizes are
        // measured; called on a pool thread.
        std::function<quint64(const QString& homeFolder, const QString& folder)> folderSize;
        // Opens a link in the desktop's browser.
        std::function<void(const QUrl&)> openURL;
        // Where the application store answers ("/api/v2/appstream/<identifier>" is appended);
        // none: no lookups.
        std::optional<QUrl> storeLookupBase;
        std::chrono::milliseconds lookupTimeout = kLookupTimeout;
    };

    explicit AppCompatibilityManager(Environment environment, QObject* parent = nullptr);

    // The last completed scan's list, missing applications first, each group by name, with the
    // choices made since.
    const QList<AppCompatibilityEntry>& entries() const { return m_entries; }
    // Replaces the list, as demonstration mode does.
    void setEntries(QList<AppCompatibilityEntry> entries);
    bool isScanning() const { return m_isScanning; }

    bool hasIncompatibilities() const;
    QList<AppCompatibilityEntry> missingApps() const;

    // Rebuilds the list from the home at `homeFolder`. An application listed before under the
    // same identity, name and status keeps the choice made for it; every other entry starts with
    // `skip`. A call while a scan of the same home runs waits for that scan instead of starting
    // another; one of another home replaces it (those that waited for it are woken).
    QCoro::Task<> scan(QString homeFolder);
    // Back to no list, for a home read anew: a scan that runs meanwhile replaces nothing, no
    // longer counts as scanning, and those that waited for it are woken.
    void forget();

    // Sets the choice of the first entry with identity `id`; nothing when there is none.
    void setChoice(AppCompatibilityEntry::UserChoice choice, const QString& id);
    void transferAllMissing();
    void skipAllMissing();
    // Whether the entry has a store page that may be opened: only https links are.
    static bool hasStorePage(const AppCompatibilityEntry& entry);
    // The store's base address.
    static constexpr const char* kStoreBase = "https://flathub.org";

    // Opens the entry's store page; an entry without one opens nothing.
    void openInAppStore(const AppCompatibilityEntry& entry) const;

Q_SIGNALS:
    void entriesChanged();
    void isScanningChanged();

private:
    void setScanning(bool value);
    void setChoiceWhere(AppCompatibilityEntry::UserChoice choice,
                        const std::function<bool(const AppCompatibilityEntry&)>& applies);
    QCoro::Task<std::optional<QUrl>> lookupStoreURL(QString bundleID);

    Environment m_environment;
    QNetworkAccessManager m_network;
    QList<AppCompatibilityEntry> m_entries;
    bool m_isScanning = false;
    // The home the running scan reads.
    QString m_scanningHome;
    // Callers of scan() while one runs, each woken once when it ends.
    std::vector<Completion<>> m_scanWaiters;
    // Rises with every forget(): a scan started before lands nothing.
    quint64 m_generation = 0;
};

} // namespace zuvo
