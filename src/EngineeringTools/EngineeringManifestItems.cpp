#include "EngineeringTools/EngineeringManifestItems.h"

#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/FileProbe.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/DateFormatter.h"
#include "Platform/PathText.h"

#include <QDirIterator>
#include <QSet>

#include <algorithm>
#include <array>

namespace zuvo {

namespace {

struct VersionManagerPath {
    const char* path;
    bool isFolder;
};

struct VersionManagerFiles {
    const char* tool;
    std::array<VersionManagerPath, 2> paths;
};

constexpr std::array<VersionManagerFiles, 6> kVersionManagerFiles{{
    {"nvm", {{{"/.nvm/.nvmrc", false}, {"/.nvm/alias", true}}}},
    {"rbenv", {{{"/.rbenv/version", false}, {"/.ruby-version", false}}}},
    {"pyenv", {{{"/.pyenv/version", false}, {"/.python-version", false}}}},
    {"asdf", {{{"/.tool-versions", false}, {"/.asdfrc", false}}}},
    {"mise", {{{"/.config/mise/config.toml", false}, {"/.mise.toml", false}}}},
    {"volta", {{{"/.volta/hooks.json", false}, {nullptr, false}}}},
}};

quint16 permissionBits(const struct stat& status)
{
    // Only permission bits travel: no setuid, setgid or sticky bit reaches the destination.
    return quint16(status.st_mode & 0777);
}

quint64 length(const struct stat& status)
{
    return quint64(std::max<off_t>(status.st_size, 0));
}

// The growing list of one call, with what every entry shares. A file reached twice (an editor's
// settings inside an included ".config") is listed once, where it was first reached.
class ItemList {
public:
    ItemList(const QString& homeFolder, const std::optional<UserMapping>& mapping)
        : m_home(homeFolder)
        , m_mapping(mapping)
    {
    }

    // A file named directly: one entry for what it is (a link is read through), only when it
    // is a regular file, so the sender never opens a folder or a pipe.
    void addFile(const QString& path)
    {
        const auto status = FileProbe::status(path);
        if (!status || !S_ISREG(status->st_mode))
            return;
        append(path, PathText::tildePath(path, m_home), length(*status), permissionBits(*status));
    }

    // Every regular file below a folder, hidden ones included; links are neither listed nor
    // followed, unreadable entries are passed over.
    void addDirectory(const QString& path)
    {
        if (!FileProbe::exists(path))
            return;
        QDirIterator walk(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString entry = walk.next();
            const auto status = FileProbe::linkStatus(entry);
            if (!status || !S_ISREG(status->st_mode))
                continue;
            append(entry, PathText::tildePath(entry, m_home), length(*status), permissionBits(*status));
        }
    }

    // A generated file, travelling to the destination's Desktop.
    void addGenerated(const QString& path, const QString& fileName)
    {
        const auto status = FileProbe::status(path);
        append(path, QStringLiteral("~/Desktop/") + fileName, status ? length(*status) : 0, std::nullopt);
    }

    QList<TransferManifest::FileItem> take() { return std::move(m_items); }

private:
    void append(const QString& absolutePath, const QString& relativePath, quint64 size, std::optional<quint16> mode)
    {
        if (m_listed.contains(absolutePath))
            return;
        m_listed.insert(absolutePath);
        TransferManifest::FileItem item;
        item.relativePath = relativePath;
        item.absolutePath = absolutePath;
        item.size = size;
        item.categoryID = QString::fromLatin1(EngineeringManifestItems::kCategoryID);
        if (m_mapping && m_mapping->homesDiffer())
            item.destinationPath = m_mapping->rewrite(relativePath);
        item.mode = mode;
        m_items.append(std::move(item));
    }

    QString m_home;
    const std::optional<UserMapping>& m_mapping;
    QList<TransferManifest::FileItem> m_items;
    QSet<QString> m_listed;
};

// Writes a generated file; its path only when this call wrote it.
std::optional<QString> writeGenerated(const QString& folder, const QString& fileName, const QString& content)
{
    if (folder.isEmpty())
        return std::nullopt;
    const QString path = folder + QLatin1Char('/') + fileName;
    if (!AtomicFile::write(path, content.toUtf8(), 0600))
        return std::nullopt;
    return path;
}

} // namespace

EngineeringManifestItems::Context EngineeringManifestItems::Context::current()
{
    return forHome(AppPaths::homeFolder());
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
                                                                  const Context& context)
{
    QString home = context.homeFolder;
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    const auto inHome = [&](const QString& name) { return home + QLatin1Char('/') + name; };
    const QString stamp = DateFormatter::fileNameStamp(context.today);
    const QList<MigrationItem> included = plan.includedItems();
    using Category = MigrationItem::Category;

    ItemList items(home, userMapping);

    for (const MigrationItem& item : included) {
        if (item.category == Category::shellConfig)
            items.addFile(inHome(item.name));
    }

    for (const MigrationItem& item : included) {
        if (item.category != Category::dotfile && item.category != Category::sensitive)
            continue;
        const QString path = inHome(item.name);
        if (FileProbe::isFolder(path))
            items.addDirectory(path);
        else
            items.addFile(path);
    }

    for (const MigrationItem& item : included) {
        if (item.category != Category::versionManager)
            continue;
        for (const VersionManagerFiles& files : kVersionManagerFiles) {
            if (item.name != QLatin1String(files.tool))
                continue;
            for (const VersionManagerPath& entry : files.paths) {
                if (!entry.path)
                    continue;
                const QString path = home + QString::fromLatin1(entry.path);
                if (entry.isFolder)
                    items.addDirectory(path);
                else
                    items.addFile(path);
            }
        }
    }

    for (const MigrationItem& directory : plan.includedDevDirectories())
        items.addDirectory(inHome(directory.name));

    for (const MigrationItem& item : included) {
        if (item.category != Category::ide)
            continue;
        const auto ide = std::find_if(inventory.ides.cbegin(), inventory.ides.cend(),
                                      [&](const IDEInfo& info) { return info.product == item.name; });
        if (ide == inventory.ides.cend())
            continue;
        items.addDirectory(ide->userDataPath);
        if (ide->extensions.isEmpty())
            continue;
        QStringList names = ide->extensions;
        names.sort();
        const QString fileName = QString(ide->product).replace(QLatin1Char('/'), QLatin1Char('-'))
            + QStringLiteral("-extensions-") + stamp + QStringLiteral(".txt");
        if (const auto path = writeGenerated(context.generatedFilesFolder, fileName, names.join(QLatin1Char('\n')) + QLatin1Char('\n')))
            items.addGenerated(*path, fileName);
    }

    // The Brewfile travels whichever strategy is chosen: copying the installation itself
    // lists nothing, and the destination can always reinstall from it.
    if (inventory.homebrew && inventory.homebrew->installed && !inventory.homebrew->brewfileContents.isEmpty()) {
        const QString fileName = QStringLiteral("Brewfile-migration-") + stamp + QStringLiteral(".txt");
        if (const auto path = writeGenerated(context.generatedFilesFolder, fileName, inventory.homebrew->brewfileContents))
            items.addGenerated(*path, fileName);
    }

    // The git configuration always travels, also when its entry is switched off.
    items.addFile(inHome(QStringLiteral(".gitconfig")));

    return items.take();
}

} // namespace zuvo
