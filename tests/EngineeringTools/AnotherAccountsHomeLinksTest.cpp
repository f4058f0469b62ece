/*
 * Builds homes whose tool folders are links into folders of root's, then checks what a scan, the
 * plan, the audit report, the manifest and a FileProbe make of them. Each test runs twice: once
 * for a home of another account, whose links must be named and never followed, and once for a home
 * of root's own, whose links are followed as usual. Every name of root's folders carries
 * kRootsOwn, so one text search over all outputs shows any leak. Both tests need root to make the
 * account and to chown and lchown its files, and are skipped otherwise.
 */
#include "EngineeringTools/EngineeringAuditReport.h"
#include "EngineeringTools/EngineeringManifestItems.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/EngineeringToolsDetector.h"
#include "EngineeringTools/FileProbe.h"

#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"
#include "support/TestAccount.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <tuple>

#include <unistd.h>

namespace zuvo {
namespace {

// Every name of root's own folders carries this, so that any of them showing anywhere is seen.
const QString kRootsOwn = QStringLiteral("rootsown");

// Runs chown -R so the whole tree belongs to the account; it is called before the links are made,
// which get their owner through lchown instead.
void giveTo(uid_t uid, gid_t gid, const QString& path)
{
    QProcess chown;
    chown.start(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), path});
    // A fatal assertion here returns only from this helper, so the test goes on with whatever
    // ownership the tree has.
    ASSERT_TRUE(chown.waitForFinished(30'000));
    ASSERT_EQ(chown.exitCode(), 0) << path.toStdString();
}

// Makes a symbolic link at `at` to `target`, owned by the account as if it had made the link
// itself.
void link(const QString& target, const QString& at, uid_t uid, gid_t gid)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
        << at.toStdString();
    // lchown changes the link's own owner and leaves root's folder it points at as it is.
    ASSERT_EQ(::lchown(QFile::encodeName(at).constData(), uid, gid), 0);
}

// Root's folders, with what a projects folder, a version manager's versions and a dotfile
// folder of root's would hold.
void makeRootsFolders(const test::TempDir& dir)
{
    // Three repositories, so a followed "code" link gives a development folder with gitRepoCount
    // 3.
    for (const char* repo : {"payroll", "infra", "keys"})
        dir.write(QStringLiteral("roots/projects/%1-%2/.git/HEAD").arg(kRootsOwn, QLatin1String(repo)), "ref");
    dir.write(QStringLiteral("roots/projects/%1-notes.txt").arg(kRootsOwn), "secret");
    // When followed, nvm reports this folder's name, "v99.0.0-rootsown", as a managed version.
    dir.mkdir(QStringLiteral("roots/nvm-versions/node/v99.0.0-%1").arg(kRootsOwn));
    dir.mkdir(QStringLiteral("roots/pyenv-versions/3.99-%1").arg(kRootsOwn));
    // The single file in bin is what makes cargoPackagesCount 1 when the link is followed.
    dir.write(QStringLiteral("roots/cargo/bin/%1-deploy").arg(kRootsOwn), "bin", 0755);
    dir.write(QStringLiteral("roots/cargo/%1-credentials.toml").arg(kRootsOwn), "token");
    // Read as the one extension "rootsown.extension" when the vscode link is followed.
    dir.mkdir(QStringLiteral("roots/vscode/extensions/%1.extension").arg(kRootsOwn));
}

// A home of the account `uid`: its own start-up file, repositories, version managers and editor
// settings, and links, as it made them, to root's folders of makeRootsFolders().
void makeHome(const test::TempDir& dir, const QString& home, uid_t uid, gid_t gid)
{
    // A failed ASSERT inside the lambda returns from the lambda only.
    const auto write = [&](const QString& relative, const QByteArray& content) {
        const QString path = home + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // These files are the home's own: one shell config, a repository that makes "src" a
    // development folder, and the editor settings that make the one IDE, all expected in both
    // cases.
    write(QStringLiteral(".zshrc"), "export PATH=$HOME/bin:$PATH\n");
    write(QStringLiteral("src/mine/.git/HEAD"), "ref");
    write(QStringLiteral(".nvm/alias/default"), "20");
    write(QStringLiteral(".pyenv/version"), "3.12.1");
    write(QStringLiteral(".config/Code/User/settings.json"), "{}");
    write(QStringLiteral(".gitconfig"), "[user]\n");
    // Ownership is given before linking, so the links made next keep their own owner through
    // lchown.
    giveTo(uid, gid, home);
    link(dir.file(QStringLiteral("roots/projects")), home + QStringLiteral("/code"), uid, gid);
    // This link sits one level inside .nvm, a folder the account owns, and is named
    // "~/.nvm/versions".
    link(dir.file(QStringLiteral("roots/nvm-versions")), home + QStringLiteral("/.nvm/versions"), uid, gid);
    link(dir.file(QStringLiteral("roots/pyenv-versions")), home + QStringLiteral("/.pyenv/versions"), uid, gid);
    link(dir.file(QStringLiteral("roots/cargo")), home + QStringLiteral("/.cargo"), uid, gid);
    link(dir.file(QStringLiteral("roots/vscode")), home + QStringLiteral("/.vscode"), uid, gid);
}

// Every text the scan's result reaches the person, the plan and the other computer with.
QStringList textsOf(const EngineeringToolsInventory& inventory, const EngineeringMigrationPlan& plan,
                    const QList<TransferManifest::FileItem>& items,
                    const CategoryTransferHandler::ListingReport& report)
{
    // Gathers every name, path, description and listing reason the scan leads to, so a single loop
    // can look for kRootsOwn in all of them.
    QStringList texts;
    for (const ShellConfigFile& file : inventory.shellConfigs)
        texts << file.filename << file.path;
    for (const DotfileEntry& entry : inventory.dotfiles)
        texts << entry.name << entry.path;
    for (const DevDirectory& directory : inventory.devDirectories) {
        texts << directory.name << directory.path;
        for (const GitRepo& repo : directory.gitRepos)
            texts << repo.name << repo.path;
    }
    for (const VersionManagerInfo& manager : inventory.versionManagers)
        texts << manager.configPath << manager.managedVersions;
    for (const IDEInfo& ide : inventory.ides)
        texts << ide.userDataPath << ide.extensionsPath << ide.extensions;
    for (const QList<MigrationItem>& list : {plan.items(), plan.devDirectoryItems()}) {
        for (const MigrationItem& item : list)
            texts << item.name << item.description;
    }
    // The audit report is built with an empty destination architecture and connection; only its
    // text is searched.
    texts << EngineeringAuditReport{inventory, {}, {}}.exportMarkdown();
    for (const TransferManifest::FileItem& item : items)
        texts << item.relativePath << item.absolutePath;
    // The listing report adds the roots walked, the entries left unlisted or not taken with their
    // reasons, and the folders walked.
    texts << report.roots;
    for (const QList<TransferManifest::UnlistedEntry>& entries : {report.unlisted, report.notTaken}) {
        for (const TransferManifest::UnlistedEntry& entry : entries)
            texts << entry.path << entry.reason;
    }
    for (const CategoryTransferHandler::WalkedFolder& folder : report.folders)
        texts << folder.path;
    return texts;
}

// Returns the managed versions of the first manager whose tool matches; with no such manager it
// returns "no <tool>", so an expected empty list fails instead of passing for a missing manager.
QStringList versionsOf(const EngineeringToolsInventory& inventory, const QString& tool)
{
    for (const VersionManagerInfo& manager : inventory.versionManagers) {
        if (manager.tool == tool)
            return manager.managedVersions;
    }
    return {QStringLiteral("no %1").arg(tool)};
}

// Works on any range of records that have a `name` field.
QStringList namesOf(const auto& records)
{
    QStringList names;
    for (const auto& record : records)
        names.append(record.name);
    return names;
}

// Root's program scans ann's home, where she linked a projects folder, her version managers'
// versions and a dotfile folder to root's folders: none of root's names reaches the inventory,
// the plan, the audit report or what the manifest lists and leaves out, and each link is named
// as not followed. The same home of the process's own is scanned through its links, as ever.
TEST(EngineeringToolsDetector, RootFollowsNoLinkInAnotherAccountsHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making an account needs root";
    test::TestAccount ann;
    ASSERT_TRUE(ann.isValid());
    test::TempDir dir;
    makeRootsFolders(dir);
    const QString rootsHome = dir.mkdir(QStringLiteral("roots-home"));
    makeHome(dir, ann.home(), ann.uid(), ann.gid());
    // Root's own home gets the same files and the same links to the same folders, owned by 0:0.
    makeHome(dir, rootsHome, 0, 0);

    const struct {
        const char* name;
        QString home;
        bool followed;
    } cases[] = {
        {"another account's home", ann.home(), false},
        {"a home of the process's own", rootsHome, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineeringToolsEnvironment environment;
        environment.architecture = QStringLiteral("x86-64");
        EngineeringToolsDetector detector(environment);
        ASSERT_TRUE(test::run(detector.scan(c.home, ann.name(), true, true)));
        const EngineeringToolsInventory& inventory = detector.inventory();

        EngineeringMigrationPlan plan;
        // Each item the plan left out is toggled, so the manifest is built from every item and a
        // root name in any of them would show.
        plan.buildFromInventory(inventory, false, true, true);
        for (const QList<MigrationItem>& list : {plan.items(), plan.devDirectoryItems()}) {
            for (const MigrationItem& item : list) {
                if (!item.isIncluded)
                    plan.toggleItem(item.name);
            }
        }
        CategoryTransferHandler::ListingReport report;
        const EngineeringManifestItems::Context context{c.home, dir.mkdir(QStringLiteral("generated")),
                                                        QDate(2026, 1, 2)};
        const QList<TransferManifest::FileItem> items =
            EngineeringManifestItems::build(plan, inventory, std::nullopt, context, &report);
        const QStringList texts = textsOf(inventory, plan, items, report);

        // What is the home's own is found either way.
        EXPECT_EQ(inventory.shellConfigs.size(), 1);
        EXPECT_TRUE(namesOf(inventory.devDirectories).contains(QStringLiteral("src")));
        ASSERT_EQ(inventory.ides.size(), 1);
        ASSERT_TRUE(inventory.globalPackages);
        // Another account's home: no text at all may contain kRootsOwn.
        if (!c.followed) {
            for (const QString& text : texts)
                EXPECT_FALSE(text.contains(kRootsOwn)) << text.toStdString();
            // All five links from makeHome are named relative to the home, sorted by path.
            EXPECT_EQ(inventory.linksNotFollowed,
                      (QStringList{QStringLiteral("~/.cargo"), QStringLiteral("~/.nvm/versions"),
                                   QStringLiteral("~/.pyenv/versions"), QStringLiteral("~/.vscode"),
                                   QStringLiteral("~/code")}));
            // An empty list, not "no nvm": the manager is still found from the account's own .nvm,
            // but it has no versions.
            EXPECT_EQ(versionsOf(inventory, QStringLiteral("nvm")), QStringList{});
            EXPECT_EQ(versionsOf(inventory, QStringLiteral("pyenv")), QStringList{});
            EXPECT_EQ(namesOf(inventory.devDirectories), QStringList{QStringLiteral("src")});
            EXPECT_EQ(inventory.globalPackages->cargoPackagesCount, 0);
            EXPECT_EQ(inventory.ides.first().extensions, QStringList{});
            const QString markdown = EngineeringAuditReport{inventory, {}, {}}.exportMarkdown();
            // The report lists the links it left alone under a section of their own.
            EXPECT_TRUE(markdown.contains(QStringLiteral("## Not Looked At"))) << markdown.toStdString();
            EXPECT_TRUE(markdown.contains(QStringLiteral("- `~/.nvm/versions`"))) << markdown.toStdString();
        } else {
            // In root's own home no link is named, and root's folders appear through their links.
            EXPECT_EQ(inventory.linksNotFollowed, QStringList{});
            EXPECT_EQ(versionsOf(inventory, QStringLiteral("nvm")), QStringList{QStringLiteral("v99.0.0-rootsown")});
            // "code" comes first, which is why the following line reads the first folder's
            // repository count.
            EXPECT_EQ(namesOf(inventory.devDirectories), (QStringList{QStringLiteral("code"), QStringLiteral("src")}));
            EXPECT_EQ(inventory.devDirectories.first().gitRepoCount, 3);
            EXPECT_EQ(inventory.globalPackages->cargoPackagesCount, 1);
            EXPECT_EQ(inventory.ides.first().extensions, QStringList{QStringLiteral("rootsown.extension")});
            // A file of root's is reported under the link's name, not under its real path.
            EXPECT_TRUE(texts.contains(QStringLiteral("~/code/rootsown-notes.txt")));
        }
    }
}

// Below another account's home, a look, a listing and a read reach their path from the home
// without following a link, one at the path, one on the way to it or one that stays in the home,
// and each link met is named; a place outside the home is looked at by its path, through its
// links. In a home of the process's own every link is followed and none is named.
TEST(FileProbe, BelowAnotherAccountsHomeNoLinkIsFollowedAndEachIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making an account needs root";
    test::TestAccount ann;
    ASSERT_TRUE(ann.isValid());
    test::TempDir dir;
    dir.write(QStringLiteral("roots/deep/x.txt"), "root's");
    // "outside" is a link outside any home, so it is followed in both cases.
    link(dir.file(QStringLiteral("roots")), dir.file(QStringLiteral("outside")), 0, 0);
    const QString rootsHome = dir.mkdir(QStringLiteral("roots-home"));
    // Both homes get the same tree: a real file, a relative link "within" that stays inside the
    // home, and a link "out" to root's folder.
    for (const auto& [home, uid, gid] : {std::tuple{ann.home(), ann.uid(), ann.gid()}, std::tuple{rootsHome, 0u, 0u}}) {
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/real/deep")));
        QFile file(home + QStringLiteral("/real/deep/file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hers");
        file.close();
        giveTo(uid, gid, home);
        // The target is relative, so it resolves against the home the link is in.
        link(QStringLiteral("real"), home + QStringLiteral("/within"), uid, gid);
        link(dir.file(QStringLiteral("roots")), home + QStringLiteral("/out"), uid, gid);
    }

    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "a home of the process's own" : "another account's home");
        const QString home = own ? rootsHome : ann.home();
        const FileProbe probe(home);
        const struct {
            QString path;
            bool reachedInAnother;
        } looks[] = {
            {home + QStringLiteral("/real/deep/file.txt"), true},
            {home + QStringLiteral("/within"), false},
            {home + QStringLiteral("/within/deep/file.txt"), false},
            {home + QStringLiteral("/out/deep/x.txt"), false},
            {dir.file(QStringLiteral("outside/deep/x.txt")), true},
        };
        for (const auto& look : looks)
            EXPECT_EQ(probe.exists(look.path), own || look.reachedInAnother) << look.path.toStdString();
        // In another account's home, listing through "out" gives no result at all rather than an
        // empty list.
        EXPECT_EQ(probe.list(home + QStringLiteral("/out/deep")),
                  own ? std::optional(QStringList{QStringLiteral("x.txt")}) : std::nullopt);
        EXPECT_EQ(probe.readUtf8(home + QStringLiteral("/within/deep/file.txt")),
                  own ? std::optional(QStringLiteral("hers")) : std::nullopt);
        // The path without links is read in both homes.
        EXPECT_EQ(probe.readUtf8(home + QStringLiteral("/real/deep/file.txt")), QStringLiteral("hers"));
        // Each link met is named once, even though "within" is met by several looks and a read.
        EXPECT_EQ(probe.linksNotFollowed(),
                  own ? QStringList{} : (QStringList{QStringLiteral("~/out"), QStringLiteral("~/within")}));
    }
}

} // namespace
} // namespace zuvo
