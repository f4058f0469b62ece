// Where a process running as root keeps its own data: reached from root's place folder by folder,
// never through a link and never into a folder of another account's.
#include "Platform/AppPaths.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

mode_t permissionsOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class RootsDataFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "root's own place is taken only by a process running as root";
        AppPaths::setRootDataHome(root);
    }
    void TearDown() override { AppPaths::setRootDataHome(QFile::decodeName(qgetenv("XDG_DATA_HOME"))); }

    test::TempDir dir;
    // What stands for root's data home.
    QString root = dir.mkdir(QStringLiteral("root-data"), 0700);
};

// Whatever HOME and XDG_DATA_HOME say, root's data folder is made in root's place, each folder
// its owner's alone.
TEST_F(RootsDataFolder, IsMadeInRootsPlaceWhateverTheEnvironmentSays)
{
    const test::ScopedEnv home("HOME", QFile::encodeName(dir.mkdir(QStringLiteral("served"))));
    const test::ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(dir.file(QStringLiteral("served/.local/share"))));

    EXPECT_EQ(AppPaths::transfersFolder(), root + QStringLiteral("/zuvo/transfers"));
    EXPECT_EQ(AppPaths::logsFolder(), root + QStringLiteral("/zuvo/logs"));
    for (const char* folder : {"zuvo", "zuvo/transfers", "zuvo/logs"})
        EXPECT_EQ(permissionsOf(root + QLatin1Char('/') + QLatin1String(folder)), 0700u) << folder;
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("served/.local"))));
}

// A link or another account's folder on the way is not followed or used: the folder of root's a
// link leads to, and another account's folder, keep their mode and get nothing.
TEST_F(RootsDataFolder, NeitherALinkNorAnotherAccountsFolderOnTheWayIsUsed)
{
    struct Case {
        const char* name;
        QString place;
        bool link;
    };
    const Case cases[] = {
        {"a link at the application's folder", QStringLiteral("zuvo"), true},
        {"a link at the transfers", QStringLiteral("zuvo/transfers"), true},
        {"another account's transfers", QStringLiteral("zuvo/transfers"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString root = dir.mkdir(at + QStringLiteral("/root-data"), 0700);
        const QString elsewhere = dir.mkdir(at + QStringLiteral("/elsewhere"), 0755);
        AppPaths::setRootDataHome(root);
        QDir().mkpath(QFileInfo(root + QLatin1Char('/') + c.place).path());
        const QByteArray place = QFile::encodeName(root + QLatin1Char('/') + c.place);
        if (c.link) {
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), place.constData()), 0);
        } else {
            ASSERT_EQ(::mkdir(place.constData(), 0755), 0);
            ASSERT_EQ(::chown(place.constData(), 4321, 4321), 0);
        }

        EXPECT_FALSE(AppPaths::ensureFolder(root + QStringLiteral("/zuvo/transfers")));
        const HeldFolder transfers = AppPaths::openFolder(AppPaths::transfersFolder(), true);
        EXPECT_FALSE(transfers.isValid());
        EXPECT_TRUE(transfers.error().endsWith(QStringLiteral("root keeps nothing of its own there")))
            << transfers.error().toStdString();
        const QString reached = c.link ? elsewhere : QFile::decodeName(place);
        EXPECT_EQ(permissionsOf(reached), 0755u);
        EXPECT_TRUE(QDir(reached).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
}

} // namespace
} // namespace zuvo
