/*
 * Runs the controller-driven demo mode on the live session. startDemoMode() marks the session as a
 * demo, publishes three fixed peers and selects Thunderbolt. demoConfirmUserMapping() and
 * demoLoadAccounts() fill the category manager, the application list and the user mapper with
 * made-up data. demoStartTransfer() seeds a TransferProgress and starts runDemoTransfer(), a
 * coroutine that advances the progress on the session clock, tick by tick, and then moves the
 * wizard on. loadDemoEngineeringTools() marks the detector as scanned and builds the plan, which
 * lets demoTransferCategories() include engineering tools.
 */
#include "App/DemoController.h"

#include "App/DemoEngineeringTools.h"
#include "DataCategories/DataCategory.h"
#include "Platform/AppPaths.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>

namespace zuvo {

namespace {

DiscoveredPeer demoPeer(const char* id, const char* hostname, const char* username, ConnectionType transport)
{
    DiscoveredPeer peer;
    peer.id = QString::fromUtf8(id);
    peer.hostname = QString::fromUtf8(hostname);
    peer.username = QString::fromUtf8(username);
    // Never resolved: demo mode opens no connection.
    peer.endpoint = ServiceEndpoint{peer.hostname + QLatin1Char('|') + peer.username + QLatin1Char('|'),
                                    QStringLiteral("_zuvo._tcp"), QStringLiteral("local."), std::nullopt};
    peer.transport = transport;
    peer.pairingCode = QString::fromLatin1(DemoController::kDemoPairingCode);
    return peer;
}

// Any category ID missing from this table reads as 0 bytes through QHash::value().
const QHash<QString, quint64>& demoCategorySizes()
{
    static const QHash<QString, quint64> sizes{
        {QStringLiteral("userFiles"), 34'500'000'000ULL},
        {QStringLiteral("applicationData"), 8'200'000'000ULL},
        {QStringLiteral("keychain"), 450'000ULL},
        {QStringLiteral("systemSettings"), 820'000ULL},
        {QStringLiteral("browserData"), 2'100'000'000ULL},
    };
    return sizes;
}

AppCompatibilityEntry demoApplication(const char* name, const char* appID, const char* dataPath, quint64 size,
                                      AppCompatibilityEntry::Status status, const char* storeURL = nullptr)
{
    AppCompatibilityEntry entry;
    entry.appName = QString::fromUtf8(name);
    entry.bundleID = QString::fromUtf8(appID);
    entry.dataSize = size;
    entry.dataPath = QString::fromUtf8(dataPath);
    entry.status = status;
    // A store link is set only when one is given; the last application has none.
    if (storeURL)
        entry.storeURL = QUrl(QString::fromUtf8(storeURL));
    // Every made-up application starts with the skip choice.
    entry.userChoice = AppCompatibilityEntry::UserChoice::skip;
    return entry;
}

QList<AppCompatibilityEntry> demoApplications()
{
    using Status = AppCompatibilityEntry::Status;
    // Flatpak applications keep their data in a home of their own; the last one is known by its
    // desktop file alone, so the store has no page for it.
    return {
        demoApplication("Slack", "com.slack.Slack", "~/.var/app/com.slack.Slack", 245'000'000, Status::installed),
        demoApplication("Obsidian", "md.obsidian.Obsidian", "~/.var/app/md.obsidian.Obsidian", 89'000'000,
                        Status::installed),
        demoApplication("Zoom", "us.zoom.Zoom", "~/.var/app/us.zoom.Zoom", 156'000'000, Status::missing,
                        "https://flathub.org/apps/us.zoom.Zoom"),
        demoApplication("DBeaver", "io.dbeaver.DBeaverCommunity", "~/.var/app/io.dbeaver.DBeaverCommunity",
                        34'000'000, Status::missing, "https://flathub.org/apps/io.dbeaver.DBeaverCommunity"),
        demoApplication("Sublime Text", "sublime_text", "~/.config/sublime-text", 512'000'000, Status::missing),
    };
}

// The run cycles through these names, taking the tick modulo their count.
constexpr std::array kDemoFileNames{
    "Documents/Q4 Report.xlsx",
    "Desktop/project-notes.md",
    "Downloads/installer.deb",
    "Pictures/vacation/IMG_2847.jpg",
    ".config/Slack/storage/data.db",
    ".config/monitors.xml",
    ".local/share/epiphany/bookmarks.gvdb",
    ".config/google-chrome/Default/History",
    "Documents/Presentations/quarterly-deck.odp",
    "Music/demo-track.mp3",
};

// Any category ID other than these two gets 400 files.
qint64 demoFileCount(const QString& categoryID)
{
    if (categoryID == QLatin1String("userFiles"))
        return 9'800;
    if (categoryID == QLatin1String("applicationData"))
        return 3'200;
    return 400;
}

// The category in flight once a fraction f of the run has passed; it never moves back.
int demoCategoryIndex(double f, int current, int count)
{
    // The thresholds only move forward. With 4 categories and current 0: f = 0.25 gives 1, f = 0.5
    // gives 2, and f = 0.75 gives 3. With 2 categories, f = 0.5 and current 1 stays at 1, because
    // min(2, 1) is 1.
    if (f > 0.7 && current < count - 1)
        return count - 1;
    if (f > 0.45 && current < 2)
        return std::min(2, count - 1);
    if (f > 0.2 && current < 1)
        return std::min(1, count - 1);
    return current;
}

} // namespace

DemoController::DemoController(Session& session, QObject* parent)
    : StepController(session, parent)
{
}

const QList<DiscoveredPeer>& DemoController::demoPeers()
{
    static const QList<DiscoveredPeer> peers{
        demoPeer("Mayas-Laptop_thunderbolt", "Maya's Laptop", "Maya", ConnectionType::thunderbolt),
        demoPeer("Priyas-Desktop_wifi", "Priya's Desktop", "Priya", ConnectionType::wifi),
        demoPeer("Office-Desktop_ethernet", "Office Desktop", "Admin", ConnectionType::ethernet),
    };
    return peers;
}

void DemoController::startDemoMode()
{
    m_session.setDemoMode(true);
    ConnectionManager& connection = m_session.connectionManager();
    connection.setDiscoveredPeers(demoPeers());
    connection.setActiveTransport(ConnectionType::thunderbolt);
}

void DemoController::demoConfirmUserMapping()
{
    QList<DataCategory> categories = m_session.categoryManager().categories();
    const QHash<QString, quint64>& sizes = demoCategorySizes();
    for (DataCategory& category : categories) {
        category.isSelected = true;
        // Every row ends in a figure, made up like the rest.
        category.estimatedSize = sizes.value(category.id);
        // A default SizeMeasurement replaces whatever an earlier measurement left on the row.
        category.sizeMeasurement = SizeMeasurement{};
    }
    m_session.categoryManager().setCategories(std::move(categories));
    m_session.appCompatibility().setEntries(demoApplications());
}

void DemoController::demoLoadAccounts()
{
    const auto account = [](const QString& username, const QString& fullName, bool managed, bool current) {
        // Each home path is the users root plus the username.
        return UserAccount{username, fullName, AppPaths::usersRoot() + username, managed, false, current};
    };
    const QString fullName = QStringLiteral("Maya Chen");
    UserAccountMapper& mapper = m_session.userMapper();
    mapper.setSourceAccounts({account(QStringLiteral("mchen"), fullName, false, true)});
    mapper.setDestinationAccounts({
        account(QStringLiteral("maya.chen"), fullName, true, true),
        account(QStringLiteral("admin"), QStringLiteral("IT Admin"), false, false),
    });
    // Both lists were just set non-empty, so first() is valid; the single source account maps to
    // the first destination account.
    mapper.setSelectedSourceAccount(mapper.sourceAccounts().first());
    mapper.createMapping(mapper.sourceAccounts().first(), mapper.destinationAccounts().first());
}

MDMSafetyResult DemoController::demoSafetyResult()
{
    MDMSafetyResult result;
    result.isEnrollmentIntact = true;
    result.hasConfigProfiles = true;
    result.enrollmentProfileIdentifier = QStringLiteral("com.example.mdm.enrollment");
    result.isFileVaultEnabled = true;
    return result;
}

QList<DemoController::DemoCategory> DemoController::demoTransferCategories() const
{
    QList<DemoCategory> entries;
    for (const DataCategory& category : m_session.categoryManager().selectedCategories()) {
        entries.append(DemoCategory{category.id, category.displayName, category.estimatedSize,
                                    demoFileCount(category.id)});
    }
    const quint64 engineeringSize = m_session.engToolsPlan().totalMigrationSize();
    // The same three conditions as the story's: the profile allows the tools, the detector has
    // scanned, and the plan has bytes.
    if (m_session.profileManager().engineeringToolsEnabled() && m_session.engToolsDetector().hasScanned()
        && engineeringSize != 0) {
        const DataCategory engineering = DataCategory::engineeringTools();
        entries.append(DemoCategory{engineering.id, engineering.displayName, engineeringSize, 85});
    }
    return entries;
}

void DemoController::demoStartTransfer(std::shared_ptr<TransferProgress> progress)
{
    // The byte total counts only the selected categories.
    const quint64 total = m_session.categoryManager().totalSelectedSize();
    progress->setTotalBytes(total);
    progress->setTotalFiles(kDemoTotalFiles);
    progress->setTotalCategories(m_session.categoryManager().selectedCategories().size());
    progress->setTransferring(true);
    progress->setStartedAt(m_session.clock().now());

    const QList<DemoCategory> categories = demoTransferCategories();
    TransferProgress::CategoryMap table;
    for (const DemoCategory& category : categories) {
        // Every category starts pending, with no bytes or files moved.
        table[category.id] = CategoryProgress{category.id,       category.name, category.totalBytes, 0,
                                              category.fileCount, 0,             CategoryProgress::Status::pending};
    }
    progress->setCategoryProgress(std::move(table));

    // The migration counter is captured now, so the run can later tell whether the session has
    // started another migration.
    runDemoTransfer(this, std::move(progress), categories, total, m_session.migration());
}

QCoro::Task<> DemoController::runDemoTransfer(QPointer<DemoController> self, std::shared_ptr<TransferProgress> progress,
                                        QList<DemoCategory> categories, quint64 total, quint64 migration)
{
    Clock& clock = self->m_session.clock();
    const int count = int(categories.size());
    int current = 0;
    for (int tick = 0; tick < kDemoTicks; ++tick) {
        // The run stops as soon as the progress is cancelled or no longer transferring, and it
        // does not move the wizard on.
        if (!progress->isTransferring() || progress->isCancelled())
            co_return;
        co_await clock.sleep(kDemoTickInterval);

        // f is measured before the tick is counted, so it runs from 0 up to just under 1.
        const double f = double(tick) / kDemoTicks;
        // Integer division can leave a remainder of total short of the whole, which the final
        // recordProgress(total) makes up.
        progress->recordProgress(std::min(total, quint64(tick + 1) * (total / kDemoTicks)));
        progress->setCurrentFile(QString::fromUtf8(kDemoFileNames[std::size_t(tick) % kDemoFileNames.size()]));
        progress->setCurrentFileIndex(qint64(tick) * 237);
        progress->setFilesCompleted(qint64(std::floor(f * kDemoTotalFiles)));

        // Without a category there is nothing to name; the run still ends normally.
        if (count == 0) {
            progress->setCurrentCategoryName(QString());
            progress->setCurrentCategoryIndex(0);
            continue;
        }
        current = demoCategoryIndex(f, current, count);
        progress->setCurrentCategoryName(categories.at(current).name);
        progress->setCurrentCategoryIndex(current);
        // c is how far the current category has moved, clamped to 0..1. For example, current 1 at
        // f = 0.35 gives (0.35 - 0.2) / 0.3 = 0.5, so half its bytes.
        const double c = std::clamp((f - 0.2 * current) / 0.3, 0.0, 1.0);
        TransferProgress::CategoryMap table = progress->categoryProgress();
        // Only categories up to the current one are touched; later ones stay pending. Earlier ones
        // are set to their full bytes and files.
        for (int j = 0; j < qMin(count, current + 1); ++j) {
            const DemoCategory& category = categories.at(j);
            const auto entry = table.find(category.id);
            // A category missing from the table is skipped rather than added.
            if (entry == table.end())
                continue;
            if (j < current) {
                entry->second.status = CategoryProgress::Status::completed;
                entry->second.bytesTransferred = entry->second.totalBytes;
                entry->second.filesCompleted = entry->second.totalFiles;
            } else {
                entry->second.status = CategoryProgress::Status::inProgress;
                entry->second.bytesTransferred = quint64(std::floor(c * double(entry->second.totalBytes)));
            }
        }
        progress->setCategoryProgress(std::move(table));
    }

    progress->recordProgress(total);
    progress->setFilesCompleted(kDemoTotalFiles);
    progress->setTransferring(false);
    progress->setComplete(true);
    progress->setCompletedAt(clock.now());
    // One application-data file is reported as not moved.
    progress->addFileError(FileError::make(QStringLiteral("~/.local/share/OldApp/data.db"),
                                           QStringLiteral("applicationData"),
                                           QStringLiteral("App not installed on destination"), clock.now()));
    TransferProgress::CategoryMap table = progress->categoryProgress();
    // Every category ends completed with its full bytes and files, wherever the ticks left it.
    for (auto& [id, entry] : table) {
        entry.status = CategoryProgress::Status::completed;
        entry.bytesTransferred = entry.totalBytes;
        entry.filesCompleted = entry.totalFiles;
    }
    progress->setCategoryProgress(std::move(table));

    // The pause keeps the finished progress on screen before the step changes.
    co_await clock.sleep(kDemoFinalPause);
    // The wizard moves on only from this run's transfer step.
    if (self && migration == self->m_session.migration() && self->m_session.currentStep() == MigrationStep::progress)
        self->m_session.goToNext();
}

void DemoController::loadDemoEngineeringTools()
{
    EngineeringToolsDetector& detector = m_session.engToolsDetector();
    // The made-up inventory is stamped with the session clock's current time, and markScanned()
    // makes hasScanned() true.
    detector.setInventory(demoEngineeringInventory(m_session.clock().now()));
    detector.markScanned();
    const ConfigurationProfileManager& profile = m_session.profileManager();
    // The plan follows the destination architecture and the profile's two opt-ins; its
    // totalMigrationSize() later decides whether engineering tools join the transfer.
    m_session.engToolsPlan().buildForDestination(detector.inventory(), Session::destinationArchitecture(),
                                               profile.engineeringToolsSensitiveOptInAllowed(),
                                               profile.engineeringToolsDevDirectoriesAllowed());
}

} // namespace zuvo
