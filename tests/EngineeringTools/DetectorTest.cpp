/*
 * Tests the engineering-tools detector from end to end and its probes one at a time. ScanFixture
 * builds a source machine inside a temporary folder: a home with shell files, configuration,
 * version managers, editors and repositories, plus shell-script stubs standing in for brew, rbenv,
 * pyenv, npm, pip3 and gem. Each detector test passes the fixture's environment to an
 * EngineeringToolsDetector and drives scan() to its end through test::run. comparableInventory
 * turns the result into JSON that does not depend on where the fixture lies or on the file
 * system's block size, so it can be compared with a stored golden file. The last tests call
 * ToolProbes and HomeFolderProbes directly on smaller folders.
 */
#include "EngineeringTools/EngineeringToolsDetector.h"
#include "EngineeringTools/HomeFolderProbes.h"
#include "EngineeringTools/ToolProbes.h"

#include "FixtureFiles.h"
#include "support/HeldPool.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSysInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace zuvo {
namespace {

// A fixed time stamped on the shell files, so the modification dates in the golden inventory do
// not depend on when the fixture was written.
const QDateTime kFixtureDate(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);

// A source machine in a folder: a home with shell files, configuration, version managers,
// editors and development folders, Homebrew under a /usr/local prefix, and stub tools that
// answer as the real ones do (pyenv and gem fail).
struct ScanFixture {
    // Declared first because members initialize in declaration order, and home below is created
    // from it. Every path the fixture makes lies inside this folder.
    test::TempDir dir;
    // The absolute path ends in home/ann, and "ann" is also the account name each test passes to
    // scan.
    QString home = dir.mkdir(QStringLiteral("home/ann"));
    // Filled in by the constructor so that Homebrew, rbenv, the process home, the temporary folder
    // and the tool search path all point into the fixture.
    EngineeringToolsEnvironment environment;

    // Gives an absolute path under the home, for helpers such as makeLink and setModified that
    // take a full path rather than one relative to the TempDir.
    QString inHome(const QString& relative) const { return home + QLatin1Char('/') + relative; }
    void homeFile(const QString& relative, const QByteArray& content = "x") const
    {
        // The default content "x" makes a one-byte file, which is the size smallFileAllocation
        // measures for a small fixture file.
        dir.write(QStringLiteral("home/ann/") + relative, content);
    }

    ScanFixture()
    {
        // The real home path as bytes, spliced into shell lines so that some of them name the
        // actual home and count as hardcoded paths.
        const QByteArray home8 = home.toUtf8();
        // Each line exercises a rule that ShellFilesCountPathsAndExportsPerLine pins down case by
        // case: commented lines count nothing even when indented, a line that names the home twice
        // counts once, "export PATH" followed by a blank counts, and two blanks after export do
        // not.
        homeFile(QStringLiteral(".zshrc"),
                 "# the old home " + home8 + "/old stays a comment\n"
                 "   # so does /home/ann/bin\n"
                 "export PATH=\"" + home8 + "/bin:$PATH\"\n"
                 "export PATH /usr/bin\n"
                 "export  PATH=/two/blanks/do/not/count\n"
                 "source /home/ann/.aliases # and " + home8 + " on one line count once\n"
                 "alias tool=/home/anne/tool\n");
        // A PATH line holding raw high bytes followed by a bare mention of the home. The
        // shell-file probe has to cope with bytes that are not plain text.
        homeFile(QStringLiteral(".bashrc"), "export PATH=/opt/\xff\xfe/bin\n" + home8 + "\n");
        // Kept outside the home: measured as the file it is, its text not read.
        dir.write(QStringLiteral("dotfiles/profile"), "export PATH=/home/ann/.local/bin:$PATH\n");
        // Makes ~/.profile a symbolic link to the file outside the home. Its /home/ann/.local
        // mention must not be counted as text.
        test::makeLink(dir.file(QStringLiteral("dotfiles/profile")), inHome(QStringLiteral(".profile")));
        // Dates are set only after every write, because a later write would move them again.
        for (const QString& name : {QStringLiteral(".zshrc"), QStringLiteral(".bashrc")})
            test::setModified(inHome(name), kFixtureDate);
        // The link's target gets the same date. utimensat with flags 0 follows links, so stamping
        // the target is what gives .profile its date.
        test::setModified(dir.file(QStringLiteral("dotfiles/profile")), kFixtureDate);

        // A small git configuration file, with SSH keys and config and a hidden cache beside them.
        // The .ssh folder is the sensitive entry that the later tests check for.
        homeFile(QStringLiteral(".gitconfig"), "[user]\n\tname = Ann\n");
        homeFile(QStringLiteral(".ssh/id_ed25519"));
        homeFile(QStringLiteral(".ssh/config"));
        homeFile(QStringLiteral(".ssh/.hidden-cache"));
        homeFile(QStringLiteral(".config/mise/config.toml"));
        homeFile(QStringLiteral(".config/app/settings.ini"));
        // Three entries under .cargo/bin, counting the hidden .crates.toml. The other-account test
        // expects this home's cargo count to be 3.
        homeFile(QStringLiteral(".cargo/bin/rg"));
        homeFile(QStringLiteral(".cargo/bin/fd"));
        homeFile(QStringLiteral(".cargo/bin/.crates.toml"));

        // Three entries under nvm's versions folder, one of them named system. The listing comes
        // in file-system order, which comparableInventory sorts away.
        dir.mkdir(QStringLiteral("home/ann/.nvm/versions/node/v18.19.0"));
        dir.mkdir(QStringLiteral("home/ann/.nvm/versions/node/v20.11.0"));
        dir.mkdir(QStringLiteral("home/ann/.nvm/versions/node/system"));
        dir.mkdir(QStringLiteral("home/ann/.rbenv"));
        // This stub prints a version and then exits 1, which is the failing pyenv the struct's
        // comment names. The golden inventory records what the scan makes of it.
        test::writeScript(dir, QStringLiteral("home/ann/.pyenv/bin/pyenv"), "echo 3.12.1\nexit 1\n");
        dir.mkdir(QStringLiteral("home/ann/.asdf"));
        // An indented line and a trailing blank line check how the file's entries are split.
        homeFile(QStringLiteral(".tool-versions"), "nodejs 20.11.0\n  python 3.12.1\n\n");

        // Editor folders for VS Code, Cursor and JetBrains. Each sits beside a hidden file, a
        // hidden folder or a loose README, to test how those are treated when editors and
        // extensions are listed.
        homeFile(QStringLiteral(".config/Code/User/settings.json"));
        dir.mkdir(QStringLiteral("home/ann/.vscode/extensions/ms-python.python-2024.1.0"));
        homeFile(QStringLiteral(".vscode/extensions/.obsolete"));
        homeFile(QStringLiteral(".config/Cursor/User/keybindings.json"));
        homeFile(QStringLiteral(".config/JetBrains/PyCharm2023.3/options/ui.xml"));
        dir.mkdir(QStringLiteral("home/ann/.config/JetBrains/.cache"));
        homeFile(QStringLiteral(".config/JetBrains/README.txt"));

        // A conventional folder lists with two repositories; others need three.
        homeFile(QStringLiteral("Projects/alpha/README.md"));
        // Alpha holds a second .git under vendor/inner, which puts a repository inside a
        // repository.
        homeFile(QStringLiteral("Projects/alpha/.git/HEAD"));
        homeFile(QStringLiteral("Projects/alpha/vendor/inner/.git/HEAD"));
        homeFile(QStringLiteral("Projects/group/Beta/main.c"));
        homeFile(QStringLiteral("Projects/group/Beta/.git/HEAD"));
        // Three levels below Projects, deeper than the two levels that findGitRepos searches.
        homeFile(QStringLiteral("Projects/a/b/three-deep/.git/HEAD"));
        homeFile(QStringLiteral("Work/one/.git/HEAD"));
        // Here .git is a file pointing to a worktree rather than a folder.
        homeFile(QStringLiteral("Work/two/.git"), "gitdir: ../.worktrees/two\n");
        homeFile(QStringLiteral("Work/team/three/.git/HEAD"));
        homeFile(QStringLiteral("Work/team/three/src/lib.rs"));
        // Notes holds only two repositories, and .hidden-work below is a hidden folder holding
        // three. In all, this home gives the two development folders that the keep-earlier-folders
        // test asserts.
        homeFile(QStringLiteral("Notes/one/.git/HEAD"));
        homeFile(QStringLiteral("Notes/two/.git/HEAD"));
        homeFile(QStringLiteral(".hidden-work/one/.git/HEAD"));
        homeFile(QStringLiteral(".hidden-work/two/.git/HEAD"));
        homeFile(QStringLiteral(".hidden-work/three/.git/HEAD"));

        // The brew stub answers only the commands listed here and fails on any other. Its outputs
        // include a blank line among the formulae and a whitespace-only line among the outdated
        // ones.
        test::writeScript(dir, QStringLiteral("usr/local/bin/brew"),
                          "case \"$*\" in\n"
                          "--version) printf 'Homebrew 4.2.0\\nHomebrew/homebrew-core (git revision 1a2b)\\n' ;;\n"
                          "'list --formula') printf 'git\\nnode\\n\\nwget\\n' ;;\n"
                          "'list --cask') printf 'iterm2\\n' ;;\n"
                          "'bundle dump --file=-') printf 'brew \"git\"\\ncask \"iterm2\"\\n' ;;\n"
                          "outdated) printf 'node\\n  \\nwget\\n' ;;\n"
                          "*) exit 1 ;;\n"
                          "esac\n");
        // An install receipt in git's Cellar folder under the /usr/local prefix. The other-account
        // test relies on this folder to count formulae from Cellar.
        dir.write(QStringLiteral("usr/local/Cellar/git/INSTALL_RECEIPT.json"), "{}");
        // The rbenv listing holds a blank line, a padded "system" entry and a "*"-marked current
        // version.
        test::writeScript(dir, QStringLiteral("tools/rbenv"), "printf '3.2.2\\n\\n  system  \\n* 3.1.0\\n'\n");
        // npm prints a prefix line, then one line per package, then a blank line.
        test::writeScript(dir, QStringLiteral("bin/npm"),
                          "printf '/usr/lib\\n\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 corepack@0.24.0\\n"
                          "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 npm@10.2.4\\n\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 typescript@5.3.3\\n\\n'\n");
        // pip3 prints two header lines ahead of its packages. ToolProbes' own test shows that the
        // header lines alone count as zero packages.
        test::writeScript(dir, QStringLiteral("bin/pip3"),
                          "printf 'Package    Version\\n---------- -------\\npip        23.3\\nrequests   2.31.0\\n\\n'\n");
        // gem prints a name and then fails.
        test::writeScript(dir, QStringLiteral("bin/gem"), "echo bundler; exit 1\n");

        // The opt/homebrew prefix does not exist here, so the probe falls through to usr/local.
        // The bool marks a prefix as Apple silicon's, which the ToolProbes test shows through
        // isAppleSilicon.
        environment.homebrewLocations = {{dir.file(QStringLiteral("opt/homebrew")), true},
                                         {dir.file(QStringLiteral("usr/local")), false}};
        environment.rbenv = dir.file(QStringLiteral("tools/rbenv"));
        // The process home is the scanned home, as when a program scans its own account. The
        // other-account test changes this together with processUid.
        environment.processHomeFolder = home;
        environment.architecture = QStringLiteral("x86-64");
        environment.temporaryFolder = dir.mkdir(QStringLiteral("tmp"));
        QProcessEnvironment tools;
        // The fixture's bin folder comes first, so the npm, pip3 and gem stubs are found before
        // any system copies. /usr/bin and /bin stay on the path so the stubs' own commands
        // resolve.
        tools.insert(QStringLiteral("PATH"), dir.file(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
        tools.insert(QStringLiteral("HOME"), home);
        environment.toolEnvironment = tools;
    }
};

// The inventory as JSON, with the fixture's folder written "$ROOT" and allocated sizes (the
// estimates of what does not move) counted in small-file allocations, so that it reads the same
// wherever the fixture lies and on every file system. Lists in the file system's order are
// sorted.
Json comparableInventory(const EngineeringToolsInventory& inventory, const test::TempDir& dir)
{
    // The bytes one small file occupies on this file system. The allocated sizes below are divided
    // by it.
    const quint64 unit = test::smallFileAllocation(dir);
    EXPECT_GT(unit, 0u);
    // Replaces a byte count with a count of units and fails if the bytes are not a whole number of
    // units. For example, 8192 bytes with a 4096-byte unit becomes 2.
    const auto blocks = [&](Json& value) {
        const quint64 bytes = value.get<quint64>();
        EXPECT_EQ(bytes % unit, 0u) << bytes;
        value = bytes / unit;
    };

    Json out;
    // Absent optional records become JSON null, so the golden file states their absence
    // explicitly.
    out["homebrew"] = inventory.homebrew ? json::encodeValue(*inventory.homebrew) : Json();
    out["shellConfigs"] = json::encodeValue(inventory.shellConfigs);
    out["dotfiles"] = json::encodeValue(inventory.dotfiles);
    out["devDirectories"] = json::encodeValue(inventory.devDirectories);
    out["versionManagers"] = json::encodeValue(inventory.versionManagers);
    out["globalPackages"] = inventory.globalPackages ? json::encodeValue(*inventory.globalPackages) : Json();
    out["xcode"] = inventory.xcode ? json::encodeValue(*inventory.xcode) : Json();
    out["ides"] = json::encodeValue(inventory.ides);
    out["sourceArchitecture"] = inventory.sourceArchitecture.toStdString();
    out["gitConfigurationBytes"] = inventory.gitConfigurationBytes;

    // Only these two sizes are allocation estimates, so only they are converted to units.
    if (!out["homebrew"].is_null())
        blocks(out["homebrew"]["installSizeEstimate"]);
    if (!out["xcode"].is_null())
        blocks(out["xcode"]["simulatorDataSize"]);
    // Extensions and nvm versions come in listing order, which differs between file systems.
    // Sorting them makes the comparison stable.
    for (auto& ide : out["ides"])
        std::sort(ide["extensions"].begin(), ide["extensions"].end());
    for (auto& manager : out["versionManagers"]) {
        if (manager["tool"] == "nvm")
            std::sort(manager["managedVersions"].begin(), manager["managedVersions"].end());
    }

    // The fixture root as it appears in paths. Each occurrence is rewritten below so the result
    // does not depend on the temporary folder's name.
    const std::string root = dir.path().toStdString();
    // Shell files that name the fixture's folder are as long as if it were named "$ROOT".
    for (auto& file : out["shellConfigs"]) {
        // The file is opened by its real path, so this loop must run before rootless rewrites that
        // path to "$ROOT".
        QFile content(QString::fromStdString(file["path"].get<std::string>()));
        EXPECT_TRUE(content.open(QIODevice::ReadOnly));
        const qint64 mentions = content.readAll().count(QByteArray::fromStdString(root));
        // The recorded size is adjusted as if each mention were "$ROOT". For example, a
        // 20-character root mentioned 3 times shrinks the size by 3 × 15 = 45 bytes.
        file["size"] = file["size"].get<qint64>() - mentions * qint64(root.size() - std::string("$ROOT").size());
    }
    // Walks arrays and objects recursively and replaces every occurrence of the root in each
    // string value. Object keys are left as they are.
    const std::function<void(Json&)> rootless = [&](Json& value) {
        if (value.is_string()) {
            std::string text = value.get<std::string>();
            for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
                text.replace(at, root.size(), "$ROOT");
            value = text;
        } else if (value.is_structured()) {
            for (auto& child : value)
                rootless(child);
        }
    };
    rootless(out);
    return out;
}

TEST(EngineeringToolsDetector, ScanOfAFixtureHomeGivesTheGoldenInventory)
{
    ScanFixture fixture;
    EngineeringToolsDetector detector(fixture.environment);
    // The two trues turn on development folders and sensitive configuration, as the tests below
    // that pass false show.
    ASSERT_TRUE(test::run(detector.scan(fixture.home, QStringLiteral("ann"), true, true)));

    const Json expected = Json::parse(test::golden("inventory.json").toStdString());
    const Json actual = comparableInventory(detector.inventory(), fixture.dir);
    // On a mismatch the actual inventory is printed in pretty form, so it can be compared with the
    // golden file or copied into it.
    EXPECT_EQ(actual, expected) << json::dump(actual, json::Format::Pretty).toStdString();
}

// A program that runs as neither the home's account nor root scans that home as hers, from her
// folders alone: nothing in it runs (her pyenv), no tool is asked (it would tell what the
// program's own account installed), her version managers' versions, her cargo binaries and
// Homebrew's formulae are read from their folders, and the scan says why its tools were not
// asked.
TEST(EngineeringToolsDetector, AnotherAccountsHomeIsReadAndNothingRuns)
{
    ScanFixture fixture;
    const QString ran = fixture.dir.file(QStringLiteral("ran"));
    // A prefix added to each stub. If any stub runs, it creates the ran file and appends its own
    // $0, so a failure names the tool that ran.
    const QByteArray mark = ": >> '" + QFile::encodeName(ran) + "'; echo \"$0\" >> '" + QFile::encodeName(ran) + "'\n";
    // Every stub is replaced, including the pyenv inside her home, so this covers her own tools as
    // well as those on the search path.
    for (const char* tool : {"home/ann/.pyenv/bin/pyenv", "tools/rbenv", "bin/npm", "bin/pip3", "bin/gem",
                             "usr/local/bin/brew"})
        test::writeScript(fixture.dir, QString::fromLatin1(tool), mark + "echo 9.9.9\n");
    // Version folders that the scan must read in place of asking the tools. The stray .DS_Store
    // file must not appear among pyenv's versions.
    fixture.dir.mkdir(QStringLiteral("home/ann/.pyenv/versions/3.12.1"));
    fixture.dir.mkdir(QStringLiteral("home/ann/.pyenv/versions/3.11.7"));
    fixture.dir.write(QStringLiteral("home/ann/.pyenv/versions/.DS_Store"), "not a version");
    fixture.dir.mkdir(QStringLiteral("home/ann/.rbenv/versions/3.2.2"));
    // Together with git's folder from the fixture, this gives the two Cellar formulae expected
    // below.
    fixture.dir.mkdir(QStringLiteral("usr/local/Cellar/node"));
    // The process runs as an account that owns neither the home nor anything else here.
    fixture.environment.processUid = ::geteuid() + 1;
    // The program's own home holds four cargo binaries. A count of 4 would mean the scan read this
    // home instead of hers.
    fixture.environment.processHomeFolder = fixture.dir.mkdir(QStringLiteral("other"));
    for (const char* binary : {"other/.cargo/bin/a", "other/.cargo/bin/b", "other/.cargo/bin/c", "other/.cargo/bin/d"})
        fixture.dir.write(QString::fromLatin1(binary), "x");

    EngineeringToolsDetector detector(fixture.environment);
    ASSERT_TRUE(test::run(detector.scan(fixture.home, QStringLiteral("ann"), true, true)));
    const EngineeringToolsInventory& inventory = detector.inventory();
    // If anything ran, the message shows the file's contents, which list each tool that did.
    EXPECT_FALSE(QFile::exists(ran)) << "ran: " << fixture.dir.read(QStringLiteral("ran")).toStdString();

    // Indexes the managed versions by tool name so the expected lists can be looked up directly.
    QMap<QString, QStringList> versions;
    for (const VersionManagerInfo& manager : inventory.versionManagers)
        versions.insert(manager.tool, manager.managedVersions);
    EXPECT_EQ(versions.value(QStringLiteral("pyenv")),
              (QStringList{QStringLiteral("3.11.7"), QStringLiteral("3.12.1")}));
    EXPECT_EQ(versions.value(QStringLiteral("rbenv")), QStringList{QStringLiteral("3.2.2")});
    ASSERT_TRUE(inventory.globalPackages);
    // Every other package count stays at its default, because pip, npm and gem are not asked.
    GlobalPackages hers;
    // rg, fd and .crates.toml, as her own home's scan counts them.
    hers.cargoPackagesCount = 3;
    EXPECT_EQ(*inventory.globalPackages, hers);
    ASSERT_TRUE(inventory.homebrew);
    // With brew never run, its version falls back to "unknown" and no Brewfile is dumped.
    EXPECT_EQ(inventory.homebrew->version, QStringLiteral("unknown"));
    EXPECT_EQ(inventory.homebrew->formulaeCount, 2) << "git and node";
    EXPECT_EQ(inventory.homebrew->brewfileContents, QString());
    EXPECT_TRUE(inventory.toolsProblem.startsWith(QStringLiteral("another account's tools are asked only")))
        << inventory.toolsProblem.toStdString();
}

TEST(EngineeringToolsDetector, StoresEachResultInOrderAndThenReportsTheScanDone)
{
    ScanFixture fixture;
    EngineeringToolsDetector detector(fixture.environment);
    // A fresh detector holds the empty inventory and is neither scanning nor done.
    EXPECT_EQ(detector.inventory(), EngineeringToolsInventory());
    EXPECT_FALSE(detector.isScanning());
    EXPECT_FALSE(detector.hasScanned());

    // Which field each notification brought, told by comparing with the one before.
    std::vector<std::string> stored;
    // A copy of the inventory at the last notification. Each new notification is diffed against
    // it.
    EngineeringToolsInventory previous;
    QObject::connect(&detector, &EngineeringToolsDetector::inventoryChanged, [&] {
        const EngineeringToolsInventory& now = detector.inventory();
        const std::vector<std::pair<const char*, bool>> fields = {
            {"sourceArchitecture", now.sourceArchitecture != previous.sourceArchitecture},
            {"homebrew", now.homebrew != previous.homebrew},
            {"shellConfigs", now.shellConfigs != previous.shellConfigs},
            {"dotfiles", now.dotfiles != previous.dotfiles},
            {"versionManagers", now.versionManagers != previous.versionManagers},
            {"globalPackages", now.globalPackages != previous.globalPackages},
            {"xcode", now.xcode != previous.xcode},
            {"ides", now.ides != previous.ides},
            {"gitConfigurationBytes", now.gitConfigurationBytes != previous.gitConfigurationBytes},
            {"devDirectories", now.devDirectories != previous.devDirectories},
            {"linksNotFollowed", now.linksNotFollowed != previous.linksNotFollowed},
        };
        std::string changed;
        for (const auto& [name, differs] : fields) {
            // Names are joined with commas, so if one notification brought two fields it would
            // show as a single combined entry and fail the comparison.
            if (differs)
                changed += changed.empty() ? name : std::string(",") + name;
        }
        stored.push_back(changed);
        previous = now;
        // Each store happens while the scan is still running. hasScanned turns true only after the
        // last store.
        EXPECT_TRUE(detector.isScanning());
        EXPECT_FALSE(detector.hasScanned());
    });
    std::vector<bool> scanning;
    QObject::connect(&detector, &EngineeringToolsDetector::scanningChanged,
                     [&] { scanning.push_back(detector.isScanning()); });

    // The fourth argument is false here, so sensitive configuration is not requested.
    ASSERT_TRUE(test::run(detector.scan(fixture.home, QStringLiteral("ann"), true, false)));
    // One notification per field, in this order. linksNotFollowed is watched but never reported,
    // so in this fixture it stays as it was.
    EXPECT_EQ(stored, (std::vector<std::string>{"sourceArchitecture", "homebrew", "shellConfigs", "dotfiles",
                                                "versionManagers", "globalPackages", "xcode", "ides",
                                                "gitConfigurationBytes", "devDirectories"}));
    // scanningChanged fires exactly twice: once when the scan starts and once when it ends.
    EXPECT_EQ(scanning, (std::vector<bool>{true, false}));
    EXPECT_TRUE(detector.hasScanned());
    // Sensitive configuration stays out unless asked for.
    for (const auto& entry : detector.inventory().dotfiles)
        EXPECT_FALSE(entry.isSensitive) << entry.name.toStdString();
}

TEST(EngineeringToolsDetector, AScanWithoutDevelopmentFoldersKeepsTheEarlierOnes)
{
    ScanFixture fixture;
    EngineeringToolsDetector detector(fixture.environment);
    ASSERT_TRUE(test::run(detector.scan(fixture.home, QStringLiteral("ann"), true, true)));
    const auto folders = detector.inventory().devDirectories;
    // Projects and one other folder qualify in this fixture.
    ASSERT_EQ(folders.size(), 2);

    QDir(fixture.inHome(QStringLiteral("Projects"))).removeRecursively();
    QDir(fixture.inHome(QStringLiteral(".ssh"))).removeRecursively();
    // The third argument is false, so development folders are not scanned. The earlier list
    // survives even though Projects is gone, while dotfiles are read again and the removed .ssh
    // drops out.
    ASSERT_TRUE(test::run(detector.scan(fixture.home, QStringLiteral("ann"), false, true)));
    EXPECT_EQ(detector.inventory().devDirectories, folders);
    EXPECT_FALSE(std::any_of(detector.inventory().dotfiles.cbegin(), detector.inventory().dotfiles.cend(),
                             [](const DotfileEntry& entry) { return entry.name == QLatin1String(".ssh"); }));
}

TEST(EngineeringToolsDetector, StaysScanningUntilEveryOverlappingScanHasEnded)
{
    ScanFixture fixture;
    EngineeringToolsDetector detector(fixture.environment);
    std::vector<bool> scanning;
    QObject::connect(&detector, &EngineeringToolsDetector::scanningChanged,
                     [&] { scanning.push_back(detector.isScanning()); });

    // Awaits the two scans one after the other. Both tasks already exist before this runs, so the
    // second scan has started before the first is awaited.
    auto both = [](QCoro::Task<> first, QCoro::Task<> second) -> QCoro::Task<> {
        co_await std::move(first);
        co_await std::move(second);
    };
    // With the pool held, the first scan's probes cannot have ended when the second starts.
    test::HeldPool held;
    QCoro::Task<> scans = both(detector.scan(fixture.home, QStringLiteral("ann"), true, true),
                               detector.scan(fixture.home, QStringLiteral("ann"), false, false));
    held.release();
    ASSERT_TRUE(test::run(std::move(scans)));
    // Two overlapping scans still give a single true followed by a single false.
    EXPECT_EQ(scanning, (std::vector<bool>{true, false}));
    EXPECT_TRUE(detector.hasScanned());
}

TEST(EngineeringToolsDetector, ADetectorDestroyedDuringAScanIsLeftAlone)
{
    ScanFixture fixture;
    auto detector = std::make_unique<EngineeringToolsDetector>(fixture.environment);
    // With the pool held, the scan still waits on its probes when the detector goes.
    test::HeldPool held;
    QCoro::Task<> scan = detector->scan(fixture.home, QStringLiteral("ann"), true, true);
    // The detector is destroyed while its scan is suspended on held probes.
    detector.reset();
    held.release();
    // The scan must still run to its end without touching the destroyed detector.
    EXPECT_TRUE(test::run(std::move(scan)));
}

TEST(EngineeringToolsDetector, ProbesWaitingOnTheirProgramsLeaveTheApplicationsSharedPoolFree)
{
    // Painting borrows threads of Qt's shared pool, and quitting waits for everything on it.
    ScanFixture fixture;
    const QByteArray started = fixture.dir.file(QStringLiteral("brew-started")).toUtf8();
    const QByteArray go = fixture.dir.file(QStringLiteral("brew-go")).toUtf8();
    // This brew marks that it has started, waits until the go file exists, and then fails, which
    // keeps a probe waiting on a program.
    test::writeScript(fixture.dir, QStringLiteral("usr/local/bin/brew"),
                      "touch '" + started + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\nexit 1\n");
    EngineeringToolsDetector detector(fixture.environment);
    QCoro::Task<> scan = detector.scan(fixture.home, QStringLiteral("ann"), true, true);
    // Waits until brew is actually running, so the check below happens while a probe waits on it.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(QString::fromUtf8(started)); }));
    // No thread of Qt's global pool may be busy during that wait.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    // Releases brew so the scan can end.
    fixture.dir.write(QStringLiteral("brew-go"), "");
    EXPECT_TRUE(test::run(std::move(scan)));
    EXPECT_TRUE(detector.hasScanned());
}

TEST(EngineeringToolsDetector, DemoModeInstallsAnInventoryAsIfScanned)
{
    // A default environment is enough, because no scan runs in this test.
    EngineeringToolsDetector detector(EngineeringToolsEnvironment{});
    int inventoryChanges = 0;
    int scannedChanges = 0;
    QObject::connect(&detector, &EngineeringToolsDetector::inventoryChanged, [&] { ++inventoryChanges; });
    QObject::connect(&detector, &EngineeringToolsDetector::hasScannedChanged, [&] { ++scannedChanges; });

    EngineeringToolsInventory demo;
    demo.sourceArchitecture = QStringLiteral("ARM64");
    // Setting the same inventory twice notifies twice, while marking scanned twice changes
    // hasScanned only once.
    detector.setInventory(demo);
    detector.setInventory(demo);
    detector.markScanned();
    detector.markScanned();
    EXPECT_EQ(detector.inventory(), demo);
    EXPECT_EQ(inventoryChanges, 2);
    EXPECT_EQ(scannedChanges, 1);
    EXPECT_TRUE(detector.hasScanned());
}

TEST(EngineeringToolsEnvironment, TheMachinesArchitectureIsAskedAtRunTimeAndNamedAsUsersKnowIt)
{
    const EngineeringToolsEnvironment system = EngineeringToolsEnvironment::system();
    // The architecture comes from the running CPU, passed through architectureName.
    EXPECT_EQ(system.architecture, EngineeringToolsEnvironment::architectureName(QSysInfo::currentCpuArchitecture()));
    EXPECT_FALSE(system.architecture.isEmpty());
    // Homebrew has one prefix here, holding code for this machine's processor.
    EXPECT_EQ(system.homebrewLocations,
              (QList<EngineeringToolsEnvironment::HomebrewLocation>{
                  {QStringLiteral("/home/linuxbrew/.linuxbrew"), system.architecture == QLatin1String("ARM64")}}));

    // Both spellings of each common architecture map to one name. Any other name passes through
    // unchanged, and empty stays empty.
    const std::pair<const char*, const char*> names[] = {
        {"arm64", "ARM64"}, {"aarch64", "ARM64"}, {"x86_64", "x86-64"},
        {"amd64", "x86-64"}, {"riscv64", "riscv64"}, {"", ""},
    };
    for (const auto& [machine, name] : names)
        EXPECT_EQ(EngineeringToolsEnvironment::architectureName(QString::fromLatin1(machine)), QString::fromLatin1(name))
            << machine;
}

TEST(ToolProbes, HomebrewIsTakenFromTheFirstLocationWithAnExecutable)
{
    test::TempDir dir;
    // The first prefix's brew exits 0 on --version with no output and fails on every other
    // command.
    test::writeScript(dir, QStringLiteral("opt/homebrew/bin/brew"), "[ \"$1\" = --version ] && exit 0\nexit 1\n");
    test::writeScript(dir, QStringLiteral("usr/local/bin/brew"), "echo 'Homebrew 1.0'\n");
    test::writeScript(dir, QStringLiteral("linuxbrew/bin/brew"), "echo 'Homebrew 1.0'\n");
    // Files in the first prefix, so its install size has something to measure.
    dir.write(QStringLiteral("opt/homebrew/Cellar/a"), "a");
    dir.write(QStringLiteral("opt/homebrew/.hidden"), "h");

    EngineeringToolsEnvironment environment;
    environment.homebrewLocations = {{dir.file(QStringLiteral("opt/homebrew")), true},
                                     {dir.file(QStringLiteral("usr/local")), false},
                                     {dir.file(QStringLiteral("linuxbrew")), false}};
    environment.temporaryFolder = dir.mkdir(QStringLiteral("tmp"));
    const ToolRunner tools(environment, dir.path());
    const quint64 unit = test::smallFileAllocation(dir);

    // Found, but every command fails or prints nothing: the defaults, and still measured.
    const auto both = ToolProbes::homebrew(FileProbe(dir.path()), environment, tools);
    ASSERT_TRUE(both);
    // Version is an empty string because --version succeeded but printed nothing. The install size
    // estimate equals two small-file allocations.
    EXPECT_EQ(*both, (HomebrewInfo{true, QString(), dir.file(QStringLiteral("opt/homebrew/bin/brew")), true, 0, 0, QString(),
                                   {}, 2 * unit}));

    QFile::remove(dir.file(QStringLiteral("opt/homebrew/bin/brew")));
    QFile::remove(dir.file(QStringLiteral("usr/local/bin/brew")));
    // With the first prefix's brew gone, the second prefix's brew now fails every command.
    test::writeScript(dir, QStringLiteral("usr/local/bin/brew"), "exit 3\n");
    const auto failing = ToolProbes::homebrew(FileProbe(dir.path()), environment, tools);
    ASSERT_TRUE(failing);
    // When --version fails, the version becomes "unknown" rather than empty. The second prefix
    // carries the false Apple-silicon flag.
    EXPECT_EQ(failing->version, QStringLiteral("unknown"));
    EXPECT_FALSE(failing->isAppleSilicon);
    EXPECT_EQ(failing->brewPath, dir.file(QStringLiteral("usr/local/bin/brew")));

    QFile::remove(dir.file(QStringLiteral("usr/local/bin/brew")));
    const auto linuxbrew = ToolProbes::homebrew(FileProbe(dir.path()), environment, tools);
    ASSERT_TRUE(linuxbrew);
    EXPECT_EQ(linuxbrew->brewPath, dir.file(QStringLiteral("linuxbrew/bin/brew")));
    // The version is the line that brew printed.
    EXPECT_EQ(linuxbrew->version, QStringLiteral("Homebrew 1.0"));

    QFile::remove(dir.file(QStringLiteral("linuxbrew/bin/brew")));
    // With no brew in any prefix, the probe returns no record at all.
    EXPECT_FALSE(ToolProbes::homebrew(FileProbe(dir.path()), environment, tools));
}

TEST(ToolProbes, AMachineWithoutToolsStillHasAPackageRecord)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home/nobody"));
    EngineeringToolsEnvironment nothing;
    QProcessEnvironment search;
    // The search path holds only an empty folder, so no package tool is found.
    search.insert(QStringLiteral("PATH"), dir.mkdir(QStringLiteral("bin")));
    nothing.toolEnvironment = search;
    nothing.temporaryFolder = dir.path();
    const ToolRunner bare(nothing, home);
    // Even with no tools, the probe returns a record with every count at its default rather than
    // no record.
    EXPECT_EQ(ToolProbes::globalPackages(FileProbe(home), bare), GlobalPackages{});

    // pip3 with only its two header lines lists no package.
    test::writeScript(dir, QStringLiteral("bin/pip3"), "printf 'Package Version\\n------- -------\\n'\n");
    const ToolRunner tools(nothing, home);
    EXPECT_EQ(ToolProbes::globalPackages(FileProbe(home), tools).pipPackagesCount, 0);
}

TEST(HomeFolderProbes, ShellFilesCountPathsAndExportsPerLine)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home/bob"));
    const QByteArray home8 = home.toUtf8();
    struct Case {
        QByteArray line;
        qint64 hardcoded;
        qint64 exports;
    };
    // Each case gives the expected hardcoded-path count and PATH-export count for one line. Counts
    // are per line: a line naming the home twice counts 1. A longer name such as /home/bobby does
    // not match, a commented line counts nothing, and export followed by exactly one blank and
    // PATH counts as an export.
    const std::vector<Case> cases = {
        {"export PATH=" + home8 + "/bin:$PATH", 1, 1},
        {"\t # export PATH=" + home8 + "/bin", 0, 0},
        {"cd /home/bob && cd " + home8, 1, 0},
        {"cd /home/bobby/src", 0, 0},
        {"cd '" + home8 + "'", 1, 0},
        {"export PATH /usr/bin", 0, 1},
        {"export  PATH=/usr/bin", 0, 0},
        {"exportPATH=/usr/bin", 0, 0},
    };
    for (const auto& c : cases) {
        // The same .zshenv is overwritten for each case, so only that case's line is in it.
        dir.write(QStringLiteral("home/bob/.zshenv"), c.line + "\n");
        const auto files = HomeFolderProbes::shellConfigs(FileProbe(home), QStringLiteral("bob"));
        ASSERT_EQ(files.size(), 1) << c.line.toStdString();
        EXPECT_EQ(files[0].hardcodedPathCount, c.hardcoded) << c.line.toStdString();
        EXPECT_EQ(files[0].pathExportCount, c.exports) << c.line.toStdString();
    }
}

TEST(HomeFolderProbes, RepositoriesSortByLowerCasedNameAndOnlyTwoLevelsDeep)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home/ann"));
    // gamma holds a .git inside its own .git and a nested repository, yet only gamma itself is
    // expected. a/b/deep lies three levels down and is skipped.
    for (const char* repo : {"src/beta", "src/group/Alpha", "src/gamma/.git/modules/x", "src/gamma/sub/nested",
                             "src/a/b/deep"})
        dir.write(QStringLiteral("home/ann/%1/.git/HEAD").arg(QLatin1String(repo)), "ref");
    const auto repos = HomeFolderProbes::findGitRepos(FileProbe(home), dir.file(QStringLiteral("home/ann/src")));
    QStringList names;
    QStringList paths;
    for (const auto& repo : repos) {
        names.append(repo.name);
        paths.append(repo.path);
    }
    // Sorting is by lower-cased name, so Alpha comes before beta even though it lies in a
    // subfolder.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
    // Paths are given relative to the home, written with "~".
    EXPECT_EQ(paths, (QStringList{QStringLiteral("~/src/group/Alpha"), QStringLiteral("~/src/beta"),
                                  QStringLiteral("~/src/gamma")}));
    // A folder that does not exist gives no repositories rather than an error.
    EXPECT_TRUE(HomeFolderProbes::findGitRepos(FileProbe(home), dir.file(QStringLiteral("nowhere"))).isEmpty());
}

} // namespace
} // namespace zuvo
