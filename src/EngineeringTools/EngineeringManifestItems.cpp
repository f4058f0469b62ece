#include "EngineeringTools/EngineeringManifestItems.h"

#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/FileProbe.h"
#include "EngineeringTools/HomeFolderProbes.h"
#include "Platform/AppPaths.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/DateFormatter.h"
#include "Platform/HeldFolder.h"
#include "Platform/PathText.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <array>
#include <optional>

#include <sys/stat.h>

namespace zuvo {

namespace {

// The files of each version manager, below the home folder; a folder among them is walked.
struct VersionManagerFiles {
    const char* tool;
    std::array<const char*, 2> paths;
};

constexpr std::array<VersionManagerFiles, 6> kVersionManagerFiles{{
    {"nvm", {"/.nvm/.nvmrc", "/.nvm/alias"}},
    {"rbenv", {"/.rbenv/version", "/.ruby-version"}},
    {"pyenv", {"/.pyenv/version", "/.python-version"}},
    {"asdf", {"/.tool-versions", "/.asdfrc"}},
    {"mise", {"/.config/mise/config.toml", "/.mise.toml"}},
    {"volta", {"/.volta/hooks.json", nullptr}},
}};

// The user's git configuration: the file git has always read, and its XDG folder.
constexpr std::array kGitConfiguration{".gitconfig", ".config/git"};

// The status of what is at `path`, through a final symbolic link.
std::optional<struct stat> statusAt(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

using ListingReport = CategoryTransferHandler::ListingReport;

// The growing list of one call, with what every entry shares. A file reached twice is listed
// once, where it was first reached.
class ItemList {
public:
    ItemList(const QString& homeFolder, const std::optional<UserMapping>& mapping, ListingReport* report)
        : m_home(homeFolder)
        , m_keptHome(ConfinedFolder::keptHome(homeFolder))
        , m_mapping(mapping)
        , m_report(report)
    {
    }

    // A file or folder named in the home, as the categories' shared walk takes it: a folder
    // gives every regular file below it, hidden ones included, without following a link below
    // it; a file gives itself, read through a link; what is no file is reported, not listed.
    // Nothing when nothing is there.
    void addPlace(const QString& path)
    {
        const QString tilde = PathText::tildePath(path, m_home);
        ListingReport found;
        const QList<TransferManifest::FileItem> items = CategoryTransferHandler::enumeratePaths(
            {tilde}, QString::fromLatin1(EngineeringManifestItems::kCategoryID), &found, {}, m_home);
        for (const TransferManifest::FileItem& item : items)
            append(item);
        if (!m_report || (found.roots.isEmpty() && found.notTaken.isEmpty()))
            return;
        if (!found.roots.isEmpty())
            noteFoldersLeadingTo(tilde);
        for (const QString& root : std::as_const(found.roots)) {
            if (!m_report->roots.contains(root))
                m_report->roots.append(root);
        }
        for (const CategoryTransferHandler::WalkedFolder& folder : std::as_const(found.folders))
            noteFolder(folder);
        m_report->unlisted.append(found.unlisted);
        m_report->notTaken.append(found.notTaken);
    }

    // A generated file written into `folder` and travelling to the destination's Desktop; one
    // that cannot be written is not listed, and says why.
    void addGenerated(const HeldFolder& folder, const QString& fileName, const QString& content)
    {
        const QString relativePath = QStringLiteral("~/Desktop/") + fileName;
        QString error;
        if (!folder.write(fileName, content.toUtf8(), 0600, &error)) {
            if (m_report) {
                m_report->unlisted.append({relativePath, QString::fromLatin1(EngineeringManifestItems::kCategoryID),
                                           QStringLiteral("The file could not be written: ") + error});
            }
            return;
        }
        const QString path = folder.filePath(fileName);
        const auto status = statusAt(path);
        TransferManifest::FileItem item;
        item.relativePath = relativePath;
        item.absolutePath = path;
        if (status) {
            item.size = quint64(std::max<off_t>(status->st_size, 0));
            item.sourceModified = QDateTime::fromSecsSinceEpoch(qint64(status->st_mtim.tv_sec), Qt::UTC);
        }
        append(item);
        if (m_report)
            m_report->roots.append(item.relativePath);
    }

    QList<TransferManifest::FileItem> take() { return std::move(m_items); }

private:
    void append(TransferManifest::FileItem item)
    {
        if (m_listed.contains(item.absolutePath))
            return;
        m_listed.insert(item.absolutePath);
        item.categoryID = QString::fromLatin1(EngineeringManifestItems::kCategoryID);
        if (m_mapping) {
            const QString placed = m_mapping->userFolders.apply(item.relativePath);
            if (placed != item.relativePath)
                item.destinationPath = placed;
        }
        // Only permission bits travel: no setuid, setgid or sticky bit reaches the destination.
        if (item.mode)
            item.mode = quint16(*item.mode & 0777);
        m_items.append(std::move(item));
    }

    // The folders between the home and a place, outermost first, so that the destination
    // makes them as they are here.
    void noteFoldersLeadingTo(const QString& tildePlace)
    {
        if (!tildePlace.startsWith(QLatin1String("~/")))
            return;
        for (qsizetype slash = tildePlace.indexOf(QLatin1Char('/'), 2); slash > 0;
             slash = tildePlace.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString folder = tildePlace.left(slash);
            const auto status = folderStatus(PathText::expandTilde(folder, m_home));
            if (!status || !S_ISDIR(status->st_mode))
                return;
            noteFolder({folder, quint16(status->st_mode & 0777),
                        QDateTime::fromSecsSinceEpoch(qint64(status->st_mtim.tv_sec), Qt::UTC)});
        }
    }

    // The status of the folder at `path`: a link there is followed as the listing follows it,
    // only in a home whose links this process follows.
    std::optional<struct stat> folderStatus(const QString& path) const
    {
        if (!m_keptHome)
            return statusAt(path);
        struct stat status {};
        if (ConfinedFolder::statusOf(m_keptHome, path, status) != 0)
            return std::nullopt;
        return status;
    }

    void noteFolder(const CategoryTransferHandler::WalkedFolder& folder)
    {
        if (m_noted.contains(folder.path))
            return;
        m_noted.insert(folder.path);
        m_report->folders.append(folder);
    }

    QString m_home;
    // The home whose links this process does not follow, when it is one.
    std::optional<QString> m_keptHome;
    const std::optional<UserMapping>& m_mapping;
    ListingReport* m_report;
    QList<TransferManifest::FileItem> m_items;
    QSet<QString> m_listed;
    QSet<QString> m_noted;
};

// The list of an editor's extensions written for the destination, one name a line.
QString extensionList(const IDEInfo& ide)
{
    QStringList names = ide.extensions;
    names.sort();
    return names.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool writesBrewfile(const EngineeringToolsInventory& inventory)
{
    return inventory.homebrew && inventory.homebrew->installed && !inventory.homebrew->brewfileContents.isEmpty();
}

QString trimmedHome(QString home)
{
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return home;
}

// The folder generated files are written into, through its descriptor: in the private
// temporary folder, one removed meanwhile is not made again.
HeldFolder generatedFilesFolder(const QString& path)
{
    if (path.isEmpty())
        return HeldFolder::failed(QStringLiteral("The application has no temporary folder"));
    return AppPaths::openFolder(path);
}

} // namespace

EngineeringManifestItems::Context EngineeringManifestItems::Context::current()
{
    return forHome(AppPaths::movedHome());
}

EngineeringManifestItems::Context EngineeringManifestItems::Context::forHome(const QString& homeFolder)
{
    return {homeFolder, AppPaths::privateTempFolder(), QDate::currentDate()};
}

QList<TransferManifest::FileItem> EngineeringManifestItems::build(const EngineeringMigrationPlan& plan,
                                                                  const EngineeringToolsInventory& inventory,
                                                                  const std::optional<UserMapping>& userMapping,
                                                                  const QString& homeFolder)
{
    return build(plan, inventory, userMapping, Context::forHome(homeFolder));
}

QList<TransferManifest::FileItem> EngineeringManifestItems::build(const EngineeringMigrationPlan& plan,
                                                                  const EngineeringToolsInventory& inventory,
                                                                  const std::optional<UserMapping>& userMapping,
                                                                  const Context& context, ListingReport* report)
{
    const QString home = trimmedHome(context.homeFolder);
    const auto inHome = [&](const QString& name) { return home + QLatin1Char('/') + name; };
    const QString stamp = DateFormatter::fileNameStamp(context.today);
    const QList<MigrationItem> included = plan.includedItems();
    using Category = MigrationItem::Category;

    ItemList items(home, userMapping, report);
    // Opened when the first file is generated.
    std::optional<HeldFolder> generatedFolder;
    const auto generated = [&]() -> const HeldFolder& {
        if (!generatedFolder)
            generatedFolder = generatedFilesFolder(context.generatedFilesFolder);
        return *generatedFolder;
    };

    for (const MigrationItem& item : included) {
        if (item.category == Category::shellConfig)
            items.addPlace(inHome(item.name));
    }

    for (const MigrationItem& item : included) {
        if (item.category == Category::dotfile || item.category == Category::sensitive)
            items.addPlace(inHome(item.name));
    }

    for (const MigrationItem& item : included) {
        if (item.category != Category::versionManager)
            continue;
        for (const VersionManagerFiles& files : kVersionManagerFiles) {
            if (item.name != QLatin1String(files.tool))
                continue;
            for (const char* path : files.paths) {
                if (path)
                    items.addPlace(home + QString::fromLatin1(path));
            }
        }
    }

    for (const MigrationItem& directory : plan.includedDevDirectories())
        items.addPlace(inHome(directory.name));

    for (const MigrationItem& item : included) {
        if (item.category != Category::ide)
            continue;
        const auto ide = std::find_if(inventory.ides.cbegin(), inventory.ides.cend(),
                                      [&](const IDEInfo& info) { return info.product == item.name; });
        if (ide == inventory.ides.cend())
            continue;
        items.addPlace(ide->userDataPath);
        if (ide->extensions.isEmpty())
            continue;
        const QString fileName = QString(ide->product).replace(QLatin1Char('/'), QLatin1Char('-'))
            + QStringLiteral("-extensions-") + stamp + QStringLiteral(".txt");
        items.addGenerated(generated(), fileName, extensionList(*ide));
    }

    // The Brewfile travels whichever strategy is chosen: copying the installation itself
    // lists nothing, and the destination can always reinstall from it.
    if (writesBrewfile(inventory)) {
        const QString fileName = QStringLiteral("Brewfile-migration-") + stamp + QStringLiteral(".txt");
        items.addGenerated(generated(), fileName, inventory.homebrew->brewfileContents);
    }

    // The git configuration always travels, also when its entry is switched off.
    for (const char* place : kGitConfiguration)
        items.addPlace(inHome(QString::fromLatin1(place)));

    return items.take();
}

EngineeringManifestItems::Measure EngineeringManifestItems::measurePlace(const FileProbe& probe,
                                                                        const QString& path)
{
    const QString home = trimmedHome(probe.homeFolder());
    Measure measure;
    // Looked at first, so that a link not followed is noted.
    if (!probe.exists(path))
        return measure;
    for (const TransferManifest::FileItem& item : CategoryTransferHandler::enumeratePaths(
             {PathText::tildePath(path, home)}, QString::fromLatin1(kCategoryID), nullptr, {}, home)) {
        ++measure.files;
        measure.bytes += item.size;
    }
    return measure;
}

quint64 EngineeringManifestItems::versionManagerBytes(const FileProbe& probe, const QString& tool)
{
    quint64 bytes = 0;
    for (const VersionManagerFiles& files : kVersionManagerFiles) {
        if (tool != QLatin1String(files.tool))
            continue;
        for (const char* path : files.paths) {
            if (path)
                bytes += measurePlace(probe, trimmedHome(probe.homeFolder()) + QString::fromLatin1(path)).bytes;
        }
    }
    return bytes;
}

quint64 EngineeringManifestItems::gitConfigurationBytes(const FileProbe& probe)
{
    const QString home = trimmedHome(probe.homeFolder());
    quint64 bytes = 0;
    for (const char* place : kGitConfiguration)
        bytes += measurePlace(probe, home + QLatin1Char('/') + QString::fromLatin1(place)).bytes;
    return bytes;
}

quint64 EngineeringManifestItems::listedBytes(const EngineeringMigrationPlan& plan,
                                              const EngineeringToolsInventory& inventory)
{
    using Category = MigrationItem::Category;
    // The git configuration always moves; an entry for its file counts in it.
    quint64 bytes = inventory.gitConfigurationBytes;
    for (const MigrationItem& item : plan.includedItems()) {
        switch (item.category) {
        case Category::shellConfig:
        case Category::sensitive:
            bytes += item.sizeBytes;
            break;
        case Category::dotfile:
            if (item.name != QLatin1String(kGitConfiguration.front()))
                bytes += item.sizeBytes;
            break;
        case Category::versionManager:
            for (const VersionManagerInfo& manager : inventory.versionManagers) {
                if (manager.tool == item.name)
                    bytes += manager.sizeBytes;
            }
            break;
        case Category::ide:
            bytes += item.sizeBytes;
            for (const IDEInfo& ide : inventory.ides) {
                if (ide.product == item.name && !ide.extensions.isEmpty())
                    bytes += quint64(extensionList(ide).toUtf8().size());
            }
            break;
        case Category::devDirectory:
            break;
        }
    }
    for (const MigrationItem& directory : plan.includedDevDirectories())
        bytes += directory.sizeBytes;
    if (writesBrewfile(inventory))
        bytes += quint64(inventory.homebrew->brewfileContents.toUtf8().size());
    return bytes;
}

QStringList EngineeringManifestItems::namedPlaces()
{
    QStringList places;
    for (const char* place : kGitConfiguration)
        places.append(QStringLiteral("~/") + QString::fromLatin1(place));
    for (const VersionManagerFiles& files : kVersionManagerFiles) {
        for (const char* path : files.paths) {
            if (path)
                places.append(QLatin1Char('~') + QString::fromLatin1(path));
        }
    }
    places.append(HomeFolderProbes::editorSettingsPlaces());
    return places;
}

} // namespace zuvo
