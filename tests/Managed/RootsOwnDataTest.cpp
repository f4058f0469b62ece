// A managed source run by root with HOME set to another account's home keeps its own data
// (checkpoints, logs, the note of an unfinished transfer) in root's place, never in that home:
// not where the account's links lead, and not in folders of root's that the account could then
// neither use nor remove.
#include "ManagedMachines.h"
#include "Platform/AppPaths.h"
#include "Platform/PathPrefix.h"
#include "support/FakeAccounts.h"
#include "support/FileStatus.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TestAccount.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using State = ManagedModeCoordinator::State;

// A folder's mode and what it holds, as the test compares them.
struct FolderLook {
    mode_t mode = 0;
    uid_t owner = 0;
    QStringList entries;

    bool operator==(const FolderLook&) const = default;
};

FolderLook lookAt(const QString& folder)
{
    FolderLook look;
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) == 0) {
        look.mode = status.st_mode & 07777;
        look.owner = status.st_uid;
    }
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        look.entries.append(root.relativeFilePath(it.next()));
    look.entries.sort();
    return look;
}

void PrintTo(const FolderLook& look, std::ostream* out)
{
    *out << "mode " << std::oct << look.mode << std::dec << ", owner " << look.owner << ", holding "
         << look.entries.join(QStringLiteral(", ")).toStdString();
}

class RootsOwnDataTest : public ::testing::Test, protected test::ManagedMachines {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the account is made with useradd, and the source runs as root";
        ASSERT_TRUE(ann.isValid());
    }

    // A folder of root's outside ann's home, open to everyone to read, holding a file.
    QString rootsFolder(const QString& name) const
    {
        const QString folder = ann.outside() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        QFile kept(folder + QStringLiteral("/kept.txt"));
        EXPECT_TRUE(kept.open(QIODevice::WriteOnly) && kept.write("root's\n") == 7);
        return folder;
    }

    // Makes `relative` in ann's home a folder of hers.
    void annsFolder(const QString& relative) const
    {
        QString path = ann.home();
        for (const QString& name : relative.split(QLatin1Char('/'))) {
            path += QLatin1Char('/') + name;
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ann.uid(), ann.gid()), 0);
        }
    }

    // ann's report, which the migration moves.
    void annsReport() const
    {
        annsFolder(QStringLiteral("Documents"));
        QFile report(ann.file(QStringLiteral("Documents/report.txt")));
        ASSERT_TRUE(report.open(QIODevice::WriteOnly) && report.write("quarterly numbers\n") == 18);
        ASSERT_EQ(::fchown(report.handle(), ann.uid(), ann.gid()), 0);
    }

    // Makes `relative` in ann's home a link of hers to `target`.
    void annsLink(const QString& relative, const QString& target) const
    {
        const QByteArray link = QFile::encodeName(ann.file(relative));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), ann.uid(), ann.gid()), 0);
    }

    // Runs a managed migration whose source is root, in ann's home, to its end.
    void migrateAsRoot()
    {
        // HOME, and the data folder it implies, lead into ann's home.
        const test::ScopedEnv home("HOME", QFile::encodeName(ann.home()));
        const test::ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(ann.file(QStringLiteral(".local/share"))));
        test::FakeAccounts oldLaptop;
        oldLaptop.addAt(QStringLiteral("ann"), ann.home());
        Runner runner;
        runner.home = ann.home();
        runner.accountScan = oldLaptop.scan(QStringLiteral("root"), true);
        runner.loginName = QStringLiteral("root");
        runner.runsAsRoot = true;
        Profile profile;
        profile.role = "source";
        profile.principal = QByteArray("ann@example.org");
        profile.extra = "<key>zuvo.migrationCategories</key><array><string>userFiles</string></array>";

        auto destination = start("new-laptop", {});
        ASSERT_TRUE(destination->awaitPoll());
        auto source = start("old-laptop", profile, {}, runner);
        ASSERT_TRUE(test::waitUntil(
            [&] { return destination->state->connectionManager().discoveredPeers().size() == 1; }));
        destination->wake();
        ASSERT_TRUE(destination->runToEnd());
        ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));
        EXPECT_EQ(destination->managedState(), State::complete());
        EXPECT_EQ(source->managedState(), State::complete());
        QFile moved(bobHome + QStringLiteral("/Documents/report.txt"));
        EXPECT_TRUE(moved.open(QIODevice::ReadOnly) && moved.readAll() == "quarterly numbers\n");
    }

    // Whether ann herself can make `relative` in her home.
    bool annCanMake(const QString& relative) const
    {
        QProcess mkdir;
        mkdir.start(QStringLiteral("/usr/bin/setpriv"),
                    {QStringLiteral("--reuid=%1").arg(ann.uid()), QStringLiteral("--regid=%1").arg(ann.gid()),
                     QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("/bin/mkdir"),
                     QStringLiteral("-p"), ann.file(relative)});
        return mkdir.waitForFinished(10'000) && mkdir.exitStatus() == QProcess::NormalExit && mkdir.exitCode() == 0;
    }

    test::TestAccount ann;
};

// Links of ann's at the application's folder, or at its logs and transfers, lead nowhere for root:
// the folders of root's they point to keep their mode and what they hold, and root's data is in
// root's place.
TEST_F(RootsOwnDataTest, LinksInTheServedHomeDoNotLeadRootsDataIntoRootsFolders)
{
    struct Case {
        const char* name;
        // ann's folder that holds her links, and their names.
        QString linksIn;
        QStringList links;
    };
    const Case cases[] = {
        {"the application's folder", QStringLiteral(".local/share"), {QStringLiteral("zuvo")}},
        {"its logs and transfers", QStringLiteral(".local/share/zuvo"), {QStringLiteral("logs"), QStringLiteral("transfers")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ann.file(QStringLiteral(".local"))).removeRecursively();
        const QString& linksIn = c.linksIn;
        annsFolder(linksIn);
        annsReport();
        std::map<QString, std::pair<QString, FolderLook>> targets;
        for (const QString& link : c.links) {
            const QString target = rootsFolder(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))
                                               + QLatin1Char('-') + link);
            annsLink(linksIn + QLatin1Char('/') + link, target);
            targets[link] = {target, lookAt(target)};
        }

        migrateAsRoot();

        for (const auto& [link, before] : targets)
            EXPECT_EQ(lookAt(before.first), before.second) << link.toStdString();
        EXPECT_EQ(test::notOwnedBy(ann.home(), ann.uid()), QStringList()) << "nothing of root's in ann's home";
        EXPECT_FALSE(PathPrefix::contains(ann.home(), AppPaths::applicationSupportPath()));
        EXPECT_TRUE(QFileInfo(AppPaths::applicationSupportPath()).isDir());
        ASSERT_TRUE(QDir(bobHome).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(bobHome));
    }
}

// Where ann had no ~/.local, root makes none: afterwards she makes her own.
TEST_F(RootsOwnDataTest, AHomeWithoutLocalGetsNoneOfRootsAndItsAccountMakesItsOwn)
{
    annsReport();

    migrateAsRoot();

    EXPECT_FALSE(QFileInfo::exists(ann.file(QStringLiteral(".local"))));
    EXPECT_EQ(test::notOwnedBy(ann.home(), ann.uid()), QStringList()) << "nothing of root's in ann's home";
    EXPECT_TRUE(annCanMake(QStringLiteral(".local/bin")));
    EXPECT_TRUE(annCanMake(QStringLiteral(".local/share/applications")));
}

} // namespace
} // namespace zuvo
