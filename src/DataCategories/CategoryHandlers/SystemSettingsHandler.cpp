#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"

#include "Platform/AppPaths.h"
#include "Platform/HeldFolder.h"
#include "Platform/HomeFileReader.h"
#include "Platform/HomePlaces.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Transfer/Wire/AccountedEntry.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

ZUVO_LOGGING_CATEGORY(lcSystemSettings, "SystemSettings")

namespace zuvo {

namespace systemsettings {
namespace {

// Settings keyfiles are small; anything larger is not one.
constexpr qint64 kMaxKeyfileSize = 4 * 1024 * 1024;

QString defaultExportFolder()
{
    const QString temporary = AppPaths::privateTempFolder();
    return temporary.isEmpty() ? QString() : temporary + QStringLiteral("/zuvo-settings");
}

// One "[group]" of a keyfile with the lines that follow it.
struct KeyfileGroup {
    // The dconf folder the group stands for; nothing when its name names none.
    std::optional<QString> folder;
    QByteArray text;
};

// The folder a group of a keyfile of `folder` stands for: "[/]" the folder itself, "[a/b]" the
// folder's "a/b/".
std::optional<QString> groupFolder(const QString& folder, const QString& name)
{
    if (name == QLatin1String("/"))
        return folder;
    const QString candidate = folder + name + QLatin1Char('/');
    if (name.startsWith(QLatin1Char('/')) || !DconfSettings::isFolder(candidate))
        return std::nullopt;
    return candidate;
}

// The keyfile's lines before its first group (comments), then its groups.
std::pair<QByteArray, QList<KeyfileGroup>> parseKeyfile(const QByteArray& keyfile, const QString& folder)
{
    QByteArray preamble;
    QList<KeyfileGroup> groups;
    for (const QByteArray& line : keyfile.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            const QString name = QString::fromUtf8(trimmed.mid(1, trimmed.size() - 2));
            groups.append({groupFolder(folder, name), line + '\n'});
        } else if (groups.isEmpty()) {
            if (!line.isEmpty())
                preamble += line + '\n';
        } else {
            groups.last().text += line + '\n';
        }
    }
    return {preamble, groups};
}

bool isBelowAny(const QString& folder, const QStringList& folders)
{
    return std::any_of(folders.begin(), folders.end(),
                       [&](const QString& other) { return folder.startsWith(other); });
}

// The folders of `blocked` below which a keyfile of `folder` holds settings.
QStringList foldersWithSettings(const QByteArray& keyfile, const QString& folder, const QStringList& blocked)
{
    QStringList found;
    for (const KeyfileGroup& group : parseKeyfile(keyfile, folder).second) {
        if (!group.folder || !group.text.contains('='))
            continue;
        for (const QString& kept : blocked) {
            if (group.folder->startsWith(kept) && !found.contains(kept))
                found.append(kept);
        }
    }
    return found;
}

// How a kept keyfile is applied by hand, by whoever it belongs to.
QString loadCommand(const SystemSettingsHandler::SettingsGroup& group, const QString& fileName)
{
    return QStringLiteral("dconf load ") + group.folder + QStringLiteral(" < ")
        + QLatin1String(HomePlaces::kConfigFolder) + QLatin1Char('/')
        + QLatin1String(SystemSettingsHandler::kExportedCopiesFolder) + QLatin1Char('/') + fileName;
}


} // namespace
} // namespace systemsettings

SystemSettingsHandler::SystemSettingsHandler(QString categoryID)
    : m_categoryID(std::move(categoryID))
{
}

SystemSettingsHandler::SystemSettingsHandler(QString categoryID, DconfSettings settings, QString exportFolder)
    : m_categoryID(std::move(categoryID))
    , m_settings(std::move(settings))
    , m_exportFolder(std::move(exportFolder))
{
}

QString SystemSettingsHandler::exportFolder() const
{
    return m_exportFolder ? *m_exportFolder : systemsettings::defaultExportFolder();
}

const QList<SystemSettingsHandler::SettingsGroup>& SystemSettingsHandler::transferableGroups()
{
    static const QList<SettingsGroup> groups{
        {QStringLiteral("desktop"), QStringLiteral("/org/gnome/desktop/")},
        {QStringLiteral("file-manager"), QStringLiteral("/org/gnome/nautilus/")},
        {QStringLiteral("dock-and-panel"), QStringLiteral("/org/gnome/shell/")},
        {QStringLiteral("accessibility"), QStringLiteral("/org/gnome/desktop/a11y/")},
    };
    return groups;
}

const QStringList& SystemSettingsHandler::blockedFolders()
{
    // What an administrator sets: the lockdown switches and the login screen.
    static const QStringList folders{
        QStringLiteral("/org/gnome/desktop/lockdown/"),
        QStringLiteral("/org/gnome/login-screen/"),
    };
    return folders;
}

std::optional<SystemSettingsHandler::SettingsGroup> SystemSettingsHandler::groupOfFile(const QString& fileName)
{
    for (const SettingsGroup& group : transferableGroups()) {
        if (fileName == group.name + QLatin1String(kKeyfileSuffix))
            return group;
    }
    return std::nullopt;
}

QByteArray SystemSettingsHandler::withoutSettingsBelow(const QByteArray& keyfile, const QString& folder,
                                                      const QStringList& folders)
{
    auto [kept, groups] = systemsettings::parseKeyfile(keyfile, folder);
    for (const systemsettings::KeyfileGroup& group : std::as_const(groups)) {
        if (group.folder && !systemsettings::isBelowAny(*group.folder, folders))
            kept += group.text;
    }
    return kept;
}

QList<TransferManifest::FileItem> SystemSettingsHandler::enumerateFiles(const QStringList&, ListingReport* report) const
{
    const QString folder = exportFolder();
    // Written through the folder's descriptor: in the private temporary folder, a folder removed
    // meanwhile is not made again, and nothing is written into one another account made there.
    const HeldFolder exported = folder.isEmpty()
        ? HeldFolder::failed(QStringLiteral("The application has no temporary folder"))
        : AppPaths::openFolder(folder, true);
    if (!exported.isValid())
        throw std::runtime_error("Cannot create the settings export folder: " + exported.error().toStdString());

    // Another account's home moves with that account's settings, read from its database. The
    // running session's are those of its own home only: one HOME names but another account owns
    // is another's.
    const QString moved = AppPaths::movedHome();
    struct stat home {};
    const bool ownHome = PathPrefix::normalised(moved) == PathPrefix::normalised(AppPaths::ownHomeFolder())
        && ::stat(QFile::encodeName(moved).constData(), &home) == 0 && home.st_uid == ::geteuid();
    QList<TransferManifest::FileItem> items;
    for (const SettingsGroup& group : transferableGroups()) {
        const std::optional<QByteArray> dumped =
            ownHome ? m_settings.dump(group.folder) : m_settings.dump(group.folder, moved);
        if (!dumped) {
            qCWarning(lcSystemSettings, "Cannot read the settings of %s", qUtf8Printable(group.folder));
            continue;
        }
        // What another group carries, and what an administrator sets, stay out.
        QStringList elsewhere = blockedFolders();
        for (const SettingsGroup& other : transferableGroups()) {
            if (other.folder != group.folder && other.folder.startsWith(group.folder))
                elsewhere.append(other.folder);
        }
        // What an administrator set is named, so that both sides tell it stayed behind.
        if (report) {
            const QString reason = QString::fromLatin1(AccountedEntry::kSetByAdministrator);
            for (const QString& kept : systemsettings::foldersWithSettings(*dumped, group.folder, blockedFolders()))
                report->notTaken.append({kept, m_categoryID, reason});
        }
        const QByteArray keyfile = withoutSettingsBelow(*dumped, group.folder, elsewhere);
        if (!keyfile.contains('='))
            continue;
        const QString fileName = group.name + QLatin1String(kKeyfileSuffix);
        const QString relativePath = QLatin1String(HomePlaces::kConfigFolder) + QLatin1Char('/')
            + QLatin1String(kExportedCopiesFolder) + QLatin1Char('/') + fileName;
        QString error;
        if (!exported.write(fileName, keyfile, 0600, &error)) {
            qCWarning(lcSystemSettings, "Cannot export the settings of %s: %s", qUtf8Printable(group.folder),
                      Log::privateUtf8(error).constData());
            if (report) {
                report->unlisted.append(
                    {relativePath, m_categoryID, QStringLiteral("The settings could not be exported: ") + error});
            }
            continue;
        }
        TransferManifest::FileItem item;
        item.relativePath = relativePath;
        item.absolutePath = exported.filePath(fileName);
        item.size = quint64(keyfile.size());
        item.categoryID = m_categoryID;
        items.append(std::move(item));
    }
    return items;
}

void SystemSettingsHandler::sourceTransferEnded() const
{
    const QString folder = exportFolder();
    if (folder.isEmpty())
        return;
    const QFileInfo info(folder);
    const HeldFolder parent = AppPaths::openFolder(info.path());
    if (parent.isValid() && !parent.remove(info.fileName()))
        qCWarning(lcSystemSettings, "Cannot remove the exported settings in %s", Log::privateUtf8(folder).constData());
}

QStringList SystemSettingsHandler::validateSourceAccess(const QList<TransferManifest::FileItem>&) const
{
    return {};
}

QList<CategoryTransferHandler::DestinationProblem>
SystemSettingsHandler::preflightDestination(const QList<TransferManifest::FileItem>& items) const
{
    QList<DestinationProblem> problems;
    for (const TransferManifest::FileItem& item : items) {
        if (!groupOfFile(PathText::lastComponent(item.relativePath)))
            problems.append({item.relativePath, QStringLiteral("Not a settings group this computer applies")});
    }
    return problems;
}

QCoro::Task<> SystemSettingsHandler::finishImport(CategoryImport import) const
{
    co_await import.rewriteReceivedFiles();
    QStringList received;
    QHash<QString, QString> relativePaths;
    for (const TransferManifest::FileItem& item : import.completedItems()) {
        if (const auto file = import.placement.target(item.relativePath)) {
            received.append(*file);
            relativePaths.insert(*file, item.relativePath);
        }
    }
    // dconf waits for the bus; the main thread does not. The work holds a copy of this
    // handler, which may be gone when it ends. Made outside the co_await: GCC 12 destroys a
    // capturing lambda inside the awaited expression twice.
    const QString account = import.mapping ? import.mapping->destinationUsername : QString();
    using Applying = std::pair<QList<DestinationProblem>, QList<std::pair<QString, QString>>>;
    QCoro::Task<Applying> applying = onThreadPool([handler = *this, received, account] {
        Applying outcome;
        outcome.first = handler.applyReceived(received, account, &outcome.second);
        return outcome;
    });
    const auto [refused, applied] = co_await std::move(applying);
    // The user is told the settings did not move, not only the log.
    for (const DestinationProblem& problem : refused)
        import.issues->append({relativePaths.value(problem.path, problem.path), problem.reason});
    for (const auto& [file, folder] : applied)
        import.applied->append({relativePaths.value(file, file), folder});
}

QList<CategoryTransferHandler::DestinationProblem> SystemSettingsHandler::applyReceived(
    const QStringList& receivedFiles, const QString& account, QList<std::pair<QString, QString>>* applied) const
{
    const QString owner = account.isEmpty() ? QStringLiteral("the receiving account") : account;
    QList<DestinationProblem> refused;
    // Applied into the running user's own session, so only its own copies are.
    const QString ownConfig = PathText::expandTilde(QLatin1String(HomePlaces::kConfigFolder), AppPaths::ownHomeFolder());
    const QString ownCopies = PathPrefix::normalised(ownConfig) + QLatin1Char('/') + QLatin1String(kExportedCopiesFolder);
    bool appliedAny = false;
    for (const QString& file : receivedFiles) {
        const QFileInfo info(file);
        const std::optional<SettingsGroup> group = groupOfFile(info.fileName());
        if (!group)
            continue;
        // Another account's file may lie where this user cannot look (written through the
        // privileged helper into a closed home): it was received, so it is there all the same.
        if (PathPrefix::normalised(info.path()) != ownCopies) {
            qCWarning(lcSystemSettings, "The settings file %s was kept: it is not in this user's settings folder",
                      Log::privateUtf8(file).constData());
            // Another account's copies: its user applies them, and is told how.
            if (PathText::lastComponent(info.path()) == QLatin1String(kExportedCopiesFolder)) {
                const QString command = systemsettings::loadCommand(*group, info.fileName());
                refused.append({file, QStringLiteral("Kept, not applied: only ") + owner
                                          + QStringLiteral(" can apply these settings. Logged in as ") + owner
                                          + QStringLiteral(", run: ") + command});
            }
            continue;
        }
        if (!info.isFile())
            continue;
        // Read as any file of a home is, which its account could have put anything at.
        const HomeFileReader::Result keyfile =
            HomeFileReader::read(AppPaths::ownHomeFolder(), file, systemsettings::kMaxKeyfileSize);
        if (!keyfile.bytes) {
            if (!keyfile.problem.isEmpty())
                refused.append({file, QStringLiteral("These settings could not be read: ") + keyfile.problem});
            continue;
        }
        const auto [preamble, groups] = systemsettings::parseKeyfile(*keyfile.bytes, group->folder);
        const bool wellFormed = std::all_of(groups.begin(), groups.end(), [](const auto& g) { return g.folder; });
        const bool blocked = std::any_of(groups.begin(), groups.end(), [](const auto& g) {
            return g.folder && systemsettings::isBelowAny(*g.folder, blockedFolders());
        });
        if (!wellFormed || blocked) {
            qCWarning(lcSystemSettings,
                      "The %s settings were kept, not applied: they hold lockdown or administrator-set settings, "
                      "or groups that are no settings folders",
                      qUtf8Printable(group->name));
            continue;
        }
        if (!m_settings.load(group->folder, *keyfile.bytes)) {
            qCWarning(lcSystemSettings, "Applying the %s settings failed; the received file is kept",
                      qUtf8Printable(group->name));
            refused.append({file, QStringLiteral("These settings could not be applied; the received file is kept. "
                                                 "To try again, run: ")
                                      + systemsettings::loadCommand(*group, info.fileName())});
            continue;
        }
        qCInfo(lcSystemSettings, "Applied the %s settings", qUtf8Printable(group->name));
        QFile::remove(file);
        if (applied)
            applied->append({file, group->folder});
        appliedAny = true;
    }
    // Only an empty folder goes; a kept file keeps it.
    if (appliedAny)
        QDir().rmdir(ownCopies);
    return refused;
}

} // namespace zuvo
