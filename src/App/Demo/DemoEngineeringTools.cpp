/*
 * Builds the fixed developer-tools inventory that a demonstration shows. Small factories each fill
 * one record type, setting only the fields the demonstration needs and deriving paths from the
 * name under "~/". demoEngineeringInventory combines them with fixed counts and sizes, so every
 * call returns the same inventory apart from the shell files' modification time, which is the
 * `now` passed in.
 */
#include "App/Demo/DemoEngineeringTools.h"

#include <initializer_list>
#include <utility>

namespace zuvo {

namespace {

// hardcoded and exports become the file's counts of hard-coded paths and path exports, so ".zshrc"
// has 3 and 2 at "~/.zshrc".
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

VersionManagerInfo demoVersionManager(const char* tool, QStringList versions)
{
    VersionManagerInfo manager;
    manager.tool = QString::fromUtf8(tool);
    // The configuration path is "~/." followed by the tool name, so "nvm" gives "~/.nvm".
    manager.configPath = QStringLiteral("~/.") + manager.tool;
    manager.managedVersions = std::move(versions);
    return manager;
}

// Each at "~/" followed by its name; a sensitive entry asks for the user's opt-in.
DotfileEntry demoDotfile(const char* name, quint64 size, bool sensitive, const char* description,
                         const char* reason = nullptr)
{
    DotfileEntry entry;
    entry.name = QString::fromUtf8(name);
    entry.path = QStringLiteral("~/") + entry.name;
    entry.size = size;
    entry.exists = true;
    entry.isSensitive = sensitive;
    // Opt-in is asked for exactly when the entry is sensitive, so the two flags always agree here.
    entry.requiresOptIn = sensitive;
    entry.description = QString::fromUtf8(description);
    // Without a reason, sensitivityReason keeps its default.
    if (reason)
        entry.sensitivityReason = QString::fromUtf8(reason);
    return entry;
}

// A folder with these repositories, each at the folder's path, a slash and its name.
DevDirectory demoDevDirectory(const char* name, quint64 totalSize, qint64 fileCount,
                              std::initializer_list<std::pair<const char*, quint64>> repositories)
{
    DevDirectory directory;
    directory.name = QString::fromUtf8(name);
    directory.path = QStringLiteral("~/") + directory.name;
    directory.totalSize = totalSize;
    directory.fileCount = fileCount;
    for (const auto& [repository, size] : repositories) {
        GitRepo repo;
        repo.name = QString::fromUtf8(repository);
        // For example, repository "scripts" in "Developer" gets the path "~/Developer/scripts".
        repo.path = directory.path + QLatin1Char('/') + repo.name;
        repo.sizeBytes = size;
        directory.gitRepos.append(repo);
    }
    // The count comes from the list just built, so it always matches the repositories given: eight
    // for Projects and three for Developer.
    directory.gitRepoCount = directory.gitRepos.size();
    return directory;
}

} // namespace

EngineeringToolsInventory demoEngineeringInventory(const QDateTime& now)
{
    // Any field not set below keeps its default.
    EngineeringToolsInventory inventory;

    HomebrewInfo homebrew;
    homebrew.installed = true;
    homebrew.version = QStringLiteral("Homebrew 4.4.3");
    homebrew.brewPath = QStringLiteral("/home/linuxbrew/.linuxbrew/bin/brew");
    homebrew.isAppleSilicon = true;
    homebrew.formulaeCount = 47;
    homebrew.casksCount = 23;
    homebrew.brewfileContents = QStringLiteral("# demo");
    homebrew.outdatedPackages = {QStringLiteral("node"), QStringLiteral("python"), QStringLiteral("go")};
    // An estimate in bytes, about 4.8 GB.
    homebrew.installSizeEstimate = 4'800'000'000ULL;
    inventory.homebrew = homebrew;

    // Both shell files are stamped with the same `now`.
    inventory.shellConfigs = {
        demoShellFile(".zshrc", 2'400, now, 3, 2),
        demoShellFile(".zprofile", 450, now, 0, 1),
    };
    inventory.dotfiles = {
        demoDotfile(".gitconfig", 890, false, "Git configuration"),
        demoDotfile(".ssh", 12'400, true, "SSH keys and configuration",
                    "Contains private keys used for server and Git access"),
        demoDotfile(".aws", 3'200, true, "AWS credentials", "Contains AWS access keys and secret keys"),
        demoDotfile(".docker", 8'100, true, "Docker configuration", "May contain registry authentication tokens"),
        demoDotfile(".cargo", 340'000'000ULL, false, "Rust/Cargo configuration and binaries"),
    };
    // The folders' totals are made up on their own: they are not the sums of their repositories.
    inventory.devDirectories = {
        demoDevDirectory("Projects", 14'200'000'000ULL, 48'230,
                         {{"zuvo", 245'000'000ULL},
                          {"mobile-client", 1'800'000'000ULL},
                          {"data-pipeline", 420'000'000ULL},
                          {"marketing-site", 890'000'000ULL},
                          {"api-gateway", 2'100'000'000ULL},
                          {"desktop-app", 3'400'000'000ULL},
                          {"design-system", 156'000'000ULL},
                          {"infra-terraform", 34'000'000ULL}}),
        demoDevDirectory("Developer", 2'100'000'000ULL, 12'400,
                         {{"dotfiles", 12'000'000ULL}, {"scripts", 8'000'000ULL}, {"homebrew-tap", 4'000'000ULL}}),
    };
    inventory.versionManagers = {
        demoVersionManager("nvm", {QStringLiteral("v18.17.0"), QStringLiteral("v20.5.0")}),
        demoVersionManager("rbenv", {QStringLiteral("3.2.2")}),
        demoVersionManager("pyenv", {QStringLiteral("3.11.4"), QStringLiteral("3.12.0")}),
    };
    // The four counts are given in the order of GlobalPackages' fields.
    inventory.globalPackages = GlobalPackages{12, 34, 7, 4};
    // Xcode does not exist on this platform.
    inventory.xcode = XcodeInfo{};
    inventory.sourceArchitecture = QStringLiteral("ARM64");
    return inventory;
}

} // namespace zuvo
