/*
 * Answers the developer-tools questions about one scanned home: which shell start-up files, known
 * dotfiles, version managers, editors and development folders it holds. Each answer comes from
 * walking a fixed catalogue of names and asking the FileProbe about each one, so the probe's link
 * rules apply here too. Sizes come from EngineeringManifestItems::measurePlace. Only
 * versionManagers() may run a program, through ToolRunner, and only in the process's own home.
 * devDirectories() picks candidate folders and hands each to findGitRepos(), which looks one or
 * two levels inside for repositories.
 */
#include "EngineeringTools/HomeFolderProbes.h"

#include "EngineeringTools/EngineeringManifestItems.h"
#include "EngineeringTools/FileProbe.h"
#include "Platform/AppPaths.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"

#include <QDateTime>

#include <algorithm>
#include <array>

namespace zuvo {

namespace {

// Probed in this order, so shellConfigs() lists the files it finds in this order too.
constexpr std::array kShellConfigFilenames{".zshrc", ".zprofile", ".zshenv", ".bashrc",
                                           ".bash_profile", ".bash_logout", ".profile"};

// One row of the dotfile catalogue. In the table below, sensitivityReason is null exactly for the
// rows that are not sensitive, and dotfiles() copies the reason only when it is non-null.
struct KnownDotfile {
    const char* name;
    bool sensitive;
    const char* description;
    const char* sensitivityReason;
};

// Named files and folders only: the rest of ~/.config is the applications' own data.
constexpr std::array<KnownDotfile, 8> kKnownDotfiles{{
    {".gitconfig", false, "Git configuration", nullptr},
    {".ssh", true, "SSH keys and configuration", "Contains private keys used for server and Git access"},
    {".aws", true, "AWS credentials and configuration", "Contains AWS access keys and secret keys"},
    {".kube", true, "Kubernetes configuration", "Contains cluster access credentials"},
    {".docker", true, "Docker configuration", "May contain registry authentication tokens"},
    {".npmrc", true, "npm configuration", "May contain registry authentication tokens"},
    {".gemrc", false, "RubyGems configuration", nullptr},
    {".cargo", false, "Rust/Cargo configuration and binaries", nullptr},
}};

// How versionManagers() finds a manager's installed versions: run its command, read
// ~/.tool-versions, list nvm's node folder, or not at all, which leaves the list empty.
enum class VersionSource { none, command, toolVersionsFile, nvmFolder };

struct KnownVersionManager {
    const char* tool;
    const char* folder;
    VersionSource source;
};

// A manager is reported when its folder under the home exists; the order of this table is the
// order of the result.
constexpr std::array<KnownVersionManager, 6> kKnownVersionManagers{{
    {"nvm", ".nvm", VersionSource::nvmFolder},
    {"rbenv", ".rbenv", VersionSource::command},
    {"pyenv", ".pyenv", VersionSource::command},
    {"asdf", ".asdf", VersionSource::toolVersionsFile},
    {"mise", ".mise", VersionSource::none},
    {"volta", ".volta", VersionSource::none},
}};

// configFolder names the folder under ~/.config whose User subfolder marks the editor as present;
// dotFolder is the home's folder holding its extensions.
struct KnownIDE {
    const char* product;
    const char* displayName;
    const char* configFolder;
    const char* dotFolder;
};

constexpr std::array<KnownIDE, 3> kKnownIDEs{{
    {"VSCode", "Visual Studio Code", "Code", ".vscode"},
    {"Cursor", "Cursor", "Cursor", ".cursor"},
    {"Windsurf", "Windsurf", "Windsurf", ".windsurf"},
}};

// Ends in a slash so that a catalogue folder name can be appended directly. ides() expands it
// against the home, while editorSettingsPlaces() keeps it as a tilde path.
constexpr const char* kConfigPlace = "~/.config/";
constexpr const char* kUserFolder = "/User";
constexpr const char* kJetBrainsFolder = "JetBrains";

// Looked for by name first in devDirectories(). "Code" and "code" are separate entries because the
// later contains() check compares case-sensitively.
constexpr std::array kDevDirectoryNames{"Developer", "Projects", "Code", "code", "dev", "src", "workspace", "repos"};

// Joins by plain concatenation, with no check that the name is a single component.
QString child(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

QString child(const QString& folder, const char* name)
{
    return child(folder, QString::fromUtf8(name));
}

bool isHidden(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

// Whether `path` occurs in `line` as a whole path: "/home/ann" names no part of "/home/anne".
bool namesPath(const QString& line, const QString& path)
{
    // An empty path would match at every position, so it names nothing.
    if (path.isEmpty())
        return false;
    // Every occurrence is tried, not just the first. A hit that is followed by more name
    // characters, as "/home/ann" inside "/home/anne", is skipped, and the search resumes one
    // character on.
    for (qsizetype at = line.indexOf(path); at >= 0; at = line.indexOf(path, at + 1)) {
        if (PathPrefix::endsComponentAt(line, at + path.size()))
            return true;
    }
    return false;
}

// Trims only spaces and tabs, unlike QString::trimmed(), which also drops other white space such
// as a carriage return. Used to spot comment lines by their first non-blank character.
QString trimSpacesAndTabs(const QString& line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(line.at(start)))
        ++start;
    while (end > start && blank(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

QDateTime modificationDate(const struct stat& status)
{
    // Seconds times 1000 plus the nanoseconds cut to whole milliseconds; for example, 1 s and
    // 999999999 ns give 1999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000,
                                          Qt::UTC);
}

QStringList commandVersions(const FileProbe& probe, const ToolRunner& tools, const QString& command)
{
    // Nothing runs when the command file is absent, and a failed run gives an empty list too.
    if (!probe.exists(command))
        return {};
    const auto output = tools.run(command, {QStringLiteral("versions"), QStringLiteral("--bare")});
    if (!output)
        return {};
    QStringList versions;
    for (const QString& raw : output->split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Lines that start with '*' are skipped. Any other line has every "* " inside it removed
        // and is then trimmed again.
        if (line.isEmpty() || line.startsWith(QLatin1Char('*')))
            continue;
        versions.append(QString(line).remove(QStringLiteral("* ")).trimmed());
    }
    return versions;
}

// The versions a manager installed, by the names of their folders, in code-point order.
QStringList folderVersions(const FileProbe& probe, const QString& folder)
{
    QStringList versions;
    // An unlistable folder gives an empty list, and entries that are not folders are dropped.
    for (const QString& name : probe.list(folder).value_or(QStringList())) {
        if (probe.isFolder(folder + QLatin1Char('/') + name))
            versions.append(name);
    }
    std::sort(versions.begin(), versions.end());
    return versions;
}

// Builds the record for ~/<name>, measuring the whole folder apart from its repositories.
DevDirectory devDirectory(const FileProbe& probe, const QString& name, QList<GitRepo> repos)
{
    const QString path = child(probe.homeFolder(), name);
    DevDirectory directory;
    directory.name = name;
    directory.path = QStringLiteral("~/") + name;
    const EngineeringManifestItems::Measure measure = EngineeringManifestItems::measurePlace(probe, path);
    directory.totalSize = measure.bytes;
    directory.fileCount = measure.files;
    // The count is read before repos is moved into the record, since the moved-from list no longer
    // gives it.
    directory.gitRepoCount = repos.size();
    directory.gitRepos = std::move(repos);
    return directory;
}

} // namespace

QList<ShellConfigFile> HomeFolderProbes::shellConfigs(const FileProbe& probe, const QString& username)
{
    const QString& homeFolder = probe.homeFolder();
    // With an empty username this is the users root itself, which would match nearly any path, so
    // it is tested only for a non-empty name.
    const QString accountHome = AppPaths::usersRoot() + username;
    QList<ShellConfigFile> files;
    for (const char* name : kShellConfigFilenames) {
        const QString path = child(homeFolder, name);
        // A start-up file kept elsewhere and linked into the home is measured as the file it is,
        // where the home's links are followed.
        const auto status = probe.status(path);
        if (!status)
            continue;

        ShellConfigFile file;
        file.filename = QString::fromUtf8(name);
        file.path = path;
        // Size comes from measurePlace rather than st_size, so it agrees with the sizes the
        // manifest gives the same file.
        file.size = EngineeringManifestItems::measurePlace(probe, path).bytes;
        file.lastModified = modificationDate(*status);
        // A file whose status was read but whose text is unreadable or not UTF-8 still appears,
        // with both counts at 0.
        if (const auto text = probe.readUtf8(path)) {
            for (const QString& line : text->split(QLatin1Char('\n'))) {
                if (trimSpacesAndTabs(line).startsWith(QLatin1Char('#')))
                    continue;
                // A line that names both homes counts once.
                if ((!username.isEmpty() && namesPath(line, accountHome)) || namesPath(line, homeFolder))
                    ++file.hardcodedPathCount;
                // Either spelling may appear anywhere in the line, and a line holding both counts
                // once.
                if (line.contains(QLatin1String("export PATH=")) || line.contains(QLatin1String("export PATH ")))
                    ++file.pathExportCount;
            }
        }
        files.append(file);
    }
    return files;
}

QList<DotfileEntry> HomeFolderProbes::dotfiles(const FileProbe& probe, bool includeSensitive)
{
    const QString& homeFolder = probe.homeFolder();
    QList<DotfileEntry> entries;
    for (const KnownDotfile& known : kKnownDotfiles) {
        // Sensitive rows are skipped before the file system is touched, so without opt-in their
        // existence is not even probed.
        if (known.sensitive && !includeSensitive)
            continue;
        const QString path = child(homeFolder, known.name);
        if (!probe.exists(path))
            continue;

        DotfileEntry entry;
        entry.name = QString::fromUtf8(known.name);
        entry.path = path;
        entry.size = EngineeringManifestItems::measurePlace(probe, path).bytes;
        // Always true here, because a missing item produces no entry at all.
        entry.exists = true;
        entry.isSensitive = known.sensitive;
        entry.requiresOptIn = known.sensitive;
        entry.description = QString::fromUtf8(known.description);
        if (known.sensitivityReason)
            entry.sensitivityReason = QString::fromUtf8(known.sensitivityReason);
        entries.append(entry);
    }
    return entries;
}

QList<VersionManagerInfo> HomeFolderProbes::versionManagers(const FileProbe& probe,
                                                            const EngineeringToolsEnvironment& environment,
                                                            const ToolRunner& tools)
{
    const QString& homeFolder = probe.homeFolder();
    QList<VersionManagerInfo> managers;
    for (const KnownVersionManager& known : kKnownVersionManagers) {
        // A manager is reported once its dot folder exists, even when no versions are found.
        if (!probe.exists(child(homeFolder, known.folder)))
            continue;

        VersionManagerInfo info;
        info.tool = QString::fromUtf8(known.tool);
        info.configPath = QStringLiteral("~/") + QString::fromUtf8(known.folder);
        // Sized by the tool's name through versionManagerBytes, not by measuring the dot folder
        // here.
        info.sizeBytes = EngineeringManifestItems::versionManagerBytes(probe, info.tool);
        switch (known.source) {
        case VersionSource::command:
            // Another account's home is read, not run: its versions are its manager's folders.
            if (!tools.isProcessHome()) {
                info.managedVersions =
                    folderVersions(probe, child(homeFolder, known.folder) + QStringLiteral("/versions"));
                break;
            }
            // rbenv runs from the path the environment supplies, and pyenv from its checkout
            // inside the home.
            info.managedVersions = commandVersions(probe, tools, info.tool == QLatin1String("rbenv")
                                                              ? environment.rbenv
                                                              : homeFolder + QStringLiteral("/.pyenv/bin/pyenv"));
            break;
        case VersionSource::toolVersionsFile:
            // Tool name and version together, as the file has them.
            if (const auto text = probe.readUtf8(child(homeFolder, ".tool-versions"))) {
                for (const QString& line : text->split(QLatin1Char('\n'))) {
                    // Empty lines, such as the one after a final newline, are dropped; every other
                    // line is kept whole and untrimmed.
                    if (!line.isEmpty())
                        info.managedVersions.append(line);
                }
            }
            break;
        case VersionSource::nvmFolder:
            if (const auto entries = probe.list(homeFolder + QStringLiteral("/.nvm/versions/node"))) {
                for (const QString& name : *entries) {
                    // Only entries starting with 'v', such as "v20.11.0", are kept, in the
                    // listing's order and unsorted.
                    if (name.startsWith(QLatin1Char('v')))
                        info.managedVersions.append(name);
                }
            }
            break;
        // mise and volta are reported with a size but no versions.
        case VersionSource::none:
            break;
        }
        managers.append(info);
    }
    return managers;
}

// Built from the same catalogue and constants as ides(), so the two agree: for example
// "~/.config/Code/User" for each editor, then "~/.config/JetBrains" last.
QStringList HomeFolderProbes::editorSettingsPlaces()
{
    QStringList places;
    for (const KnownIDE& known : kKnownIDEs)
        places.append(QLatin1String(kConfigPlace) + QString::fromUtf8(known.configFolder) + QLatin1String(kUserFolder));
    places.append(QLatin1String(kConfigPlace) + QLatin1String(kJetBrainsFolder));
    return places;
}

QList<IDEInfo> HomeFolderProbes::ides(const FileProbe& probe)
{
    const QString& homeFolder = probe.homeFolder();
    // Editors keep their settings in the configuration folder, their extensions in a dot folder
    // of their own.
    const QString config = PathText::expandTilde(QLatin1String(kConfigPlace), homeFolder);
    QList<IDEInfo> ides;
    for (const KnownIDE& known : kKnownIDEs) {
        const QString userData = config + QString::fromUtf8(known.configFolder) + QLatin1String(kUserFolder);
        // Only the User folder marks an editor as present, so an editor with just a dot folder is
        // not reported.
        if (!probe.exists(userData))
            continue;

        IDEInfo info;
        info.product = QString::fromUtf8(known.product);
        info.displayName = QString::fromUtf8(known.displayName);
        info.userDataPath = userData;
        const QString extensions = child(homeFolder, known.dotFolder) + QStringLiteral("/extensions");
        if (const auto entries = probe.list(extensions)) {
            for (const QString& name : *entries) {
                // Hidden names are left out, and an unlistable extensions folder gives an empty
                // list.
                if (!isHidden(name))
                    info.extensions.append(name);
            }
        }
        info.userDataSizeBytes = EngineeringManifestItems::measurePlace(probe, userData).bytes;
        // extensionsPath stays empty when the folder is missing.
        if (probe.exists(extensions))
            info.extensionsPath = extensions;
        ides.append(info);
    }

    const QString jetBrains = config + QLatin1String(kJetBrainsFolder);
    // Each visible subfolder of ~/.config/JetBrains becomes a product of its own; for example,
    // folder "PyCharm" gives product "JetBrains/PyCharm".
    for (const QString& name : probe.list(jetBrains).value_or(QStringList())) {
        const QString path = child(jetBrains, name);
        if (isHidden(name) || !probe.isFolder(path))
            continue;
        // Fields follow IDEInfo's member order: an empty extensions path and list, then the
        // folder's measured size.
        ides.append({QStringLiteral("JetBrains/") + name, QStringLiteral("JetBrains ") + name, path, QString(), {},
                     EngineeringManifestItems::measurePlace(probe, path).bytes});
    }
    return ides;
}

QList<DevDirectory> HomeFolderProbes::devDirectories(const FileProbe& probe)
{
    const QString& homeFolder = probe.homeFolder();
    QList<DevDirectory> directories;
    QStringList conventional;
    for (const char* name : kDevDirectoryNames) {
        // Each conventional name is recorded whether or not its folder exists, so the later scan
        // of the home never reports it twice.
        conventional.append(QString::fromUtf8(name));
        const QString path = child(homeFolder, name);
        if (probe.isFolder(path))
            directories.append(devDirectory(probe, conventional.constLast(), findGitRepos(probe, path)));
    }

    // Any other folder of the home counts when it holds several repositories.
    const auto entries = probe.list(homeFolder);
    if (!entries)
        return directories;
    for (const QString& name : *entries) {
        // Hidden folders are skipped, so a dot folder is never a development directory.
        if (conventional.contains(name) || isHidden(name))
            continue;
        const QString path = child(homeFolder, name);
        if (!probe.isFolder(path))
            continue;
        QList<GitRepo> repos = findGitRepos(probe, path);
        // A folder with two repositories is left out, while three or more include it. The
        // repository search still runs for every visible folder, even the ones then dropped.
        if (repos.size() >= 3)
            directories.append(devDirectory(probe, name, std::move(repos)));
    }
    return directories;
}

QList<GitRepo> HomeFolderProbes::findGitRepos(const FileProbe& probe, const QString& folder)
{
    const QString& homeFolder = probe.homeFolder();
    QStringList found;
    const auto entries = probe.list(folder);
    if (!entries)
        return {};
    for (const QString& name : *entries) {
        const QString path = child(folder, name);
        // Anything named .git counts, whether a folder or a file, and a repository's own
        // subfolders are not searched further.
        if (probe.exists(child(path, ".git"))) {
            found.append(path);
            continue;
        }
        // Only folders that are not repositories are searched one level deeper, so deeper
        // repositories are not found.
        if (!probe.isFolder(path))
            continue;
        for (const QString& inner : probe.list(path).value_or(QStringList())) {
            const QString innerPath = child(path, inner);
            if (probe.exists(child(innerPath, ".git")))
                found.append(innerPath);
        }
    }

    QList<GitRepo> repos;
    for (const QString& path : found) {
        // The name is the last path component, the path is written with "~" for the home, and the
        // size covers the whole folder, history included.
        repos.append({path.section(QLatin1Char('/'), -1), PathText::tildePath(path, homeFolder),
                      EngineeringManifestItems::measurePlace(probe, path).bytes});
    }
    // The sort is stable on lower-cased names, so "alpha" sorts before "Beta" and equal names keep
    // their discovery order.
    std::stable_sort(repos.begin(), repos.end(),
                     [](const GitRepo& a, const GitRepo& b) { return a.name.toLower() < b.name.toLower(); });
    return repos;
}

} // namespace zuvo
