/*
 * Builds the made-up developer-tools inventory a demonstration shows as found, without reading
 * anything from disk. Two file-local helpers and two shared ones each fill one record from literal
 * arguments and give it a path of "~/" followed by its name. demoEngineeringInventory puts these
 * records together with a package-manager record and an IDE record. Only `now` differs between
 * calls, and it stamps the shell files' modification time.
 */
#include "App/DemoEngineeringTools.h"

#include <utility>

namespace zuvo {

namespace {

// `hardcoded` and `exports` are stored as the file's counts without change. For example, ".zshrc"
// with 3 and 2 gives the path "~/.zshrc", three hardcoded paths and two path exports.
ShellConfigFile demoShellFile(const char* name, quint64 size, const QDateTime& now, qint64 hardcoded, qint64 exports)
{
    ShellConfigFile file;
    file.filename = QString::fromUtf8(name);
    file.path = QStringLiteral("~/") + file.filename;
    file.size = size;
    file.lastModified = now;
    file.hardcodedPathCount = hardcoded;
    file.pathExportCount = exports;
    return file;
}

// The config path is "~/." followed by the tool name, so "nvm" gives "~/.nvm". The version list is
// moved in, not copied.
VersionManagerInfo demoVersionManager(const char* tool, QStringList versions)
{
    VersionManagerInfo manager;
    manager.tool = QString::fromUtf8(tool);
    manager.configPath = QStringLiteral("~/.") + manager.tool;
    manager.managedVersions = std::move(versions);
    return manager;
}

} // namespace

DotfileEntry demoDotfile(const char* name, quint64 size, bool sensitive, const char* description, const char* reason)
{
    DotfileEntry entry;
    entry.name = QString::fromUtf8(name);
    entry.path = QStringLiteral("~/") + entry.name;
    entry.size = size;
    entry.exists = true;
    entry.isSensitive = sensitive;
    // Opt-in follows sensitivity, so every sensitive entry waits for the user's consent and no
    // other entry does.
    entry.requiresOptIn = sensitive;
    entry.description = QString::fromUtf8(description);
    // The reason is optional. A null pointer leaves sensitivityReason empty, as it is for the
    // non-sensitive ".gitconfig" entry.
    if (reason)
        entry.sensitivityReason = QString::fromUtf8(reason);
    return entry;
}

DevDirectory demoDevDirectory(const char* name, quint64 totalSize, qint64 fileCount,
                              std::initializer_list<std::pair<const char*, quint64>> repositories)
{
    DevDirectory directory;
    directory.name = QString::fromUtf8(name);
    directory.path = QStringLiteral("~/") + directory.name;
    // The total size and file count are taken as given and are not summed from the repositories.
    // Projects' eight repositories add up to 9,045,000,000 bytes, which is less than its stated
    // 14,200,000,000.
    directory.totalSize = totalSize;
    directory.fileCount = fileCount;
    // Each repository's path is the folder's path, a slash and its name. For example, "cli-tools"
    // in "Projects" becomes "~/Projects/cli-tools".
    for (const auto& [repository, size] : repositories) {
        GitRepo repo;
        repo.name = QString::fromUtf8(repository);
        repo.path = directory.path + QLatin1Char('/') + repo.name;
        repo.sizeBytes = size;
        directory.gitRepos.append(repo);
    }
    // The count comes from the list that was just built, so it always matches the number of
    // repositories appended.
    directory.gitRepoCount = directory.gitRepos.size();
    return directory;
}

EngineeringToolsInventory demoEngineeringInventory(const QDateTime& now)
{
    EngineeringToolsInventory inventory;

    HomebrewInfo homebrew;
    homebrew.installed = true;
    homebrew.version = QStringLiteral("Homebrew 4.4.3");
    homebrew.brewPath = QStringLiteral("/opt/homebrew/bin/brew");
    homebrew.isAppleSilicon = true;
    homebrew.formulaeCount = 47;
    homebrew.casksCount = 23;
    homebrew.brewfileContents = QStringLiteral("# demo");
    homebrew.outdatedPackages = {QStringLiteral("node"), QStringLiteral("python"), QStringLiteral("go")};
    // The estimate is in bytes: 4.8 billion.
    homebrew.installSizeEstimate = 4'800'000'000ULL;
    inventory.homebrew = homebrew;

    inventory.shellConfigs = {
        demoShellFile(".zshrc", 2'400, now, 3, 2),
        demoShellFile(".zprofile", 450, now, 0, 1),
    };
    inventory.dotfiles = {
        demoDotfile(".gitconfig", 890, false, "Git configuration"),
        demoDotfile(".ssh", 12'400, true, "SSH keys and configuration",
                    "Contains private keys for server and Git access"),
        demoDotfile(".aws", 3'200, true, "AWS credentials", "Contains AWS access keys"),
        demoDotfile(".docker", 8'100, true, "Docker configuration", "May contain registry auth tokens"),
    };
    inventory.devDirectories = {
        demoDevDirectory("Projects", 14'200'000'000ULL, 48'230,
                      {{"web-storefront", 245'000'000ULL},
                       {"mobile-app", 1'800'000'000ULL},
                       {"api-gateway", 420'000'000ULL},
                       {"data-pipeline", 890'000'000ULL},
                       {"ml-experiments", 2'100'000'000ULL},
                       {"game-engine", 3'400'000'000ULL},
                       {"design-system", 156'000'000ULL},
                       {"cli-tools", 34'000'000ULL}}),
        demoDevDirectory("Developer", 2'100'000'000ULL, 12'400,
                      {{"dotfiles", 12'000'000ULL}, {"scripts", 8'000'000ULL}, {"homebrew-tap", 4'000'000ULL}}),
    };
    inventory.versionManagers = {
        demoVersionManager("nvm", {QStringLiteral("v18.17.0"), QStringLiteral("v20.5.0")}),
        demoVersionManager("rbenv", {QStringLiteral("3.2.2")}),
        demoVersionManager("pyenv", {QStringLiteral("3.11.4"), QStringLiteral("3.12.0")}),
    };
    inventory.globalPackages = GlobalPackages{12, 34, 7, 4};

    XcodeInfo xcode;
    xcode.installed = true;
    xcode.version = QStringLiteral("16.2");
    xcode.commandLineToolsPath = QStringLiteral("/Applications/Xcode.app/Contents/Developer");
    xcode.simulatorDataSize = 8'400'000'000ULL;
    inventory.xcode = xcode;

    // This matches the Apple-silicon flag set on the package-manager record above.
    inventory.sourceArchitecture = QStringLiteral("arm64");
    return inventory;
}

} // namespace zuvo
