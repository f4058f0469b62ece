// Where a process running as root keeps its own data: reached from root's place folder by folder,
// never through a link and never into a folder of another account's. What it hands the libraries
// it uses of the home it serves.
#include "Platform/AppPaths.h"
#include "support/OpenWatch.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Root's display library reads the key to the display that the served home keeps, never by its
// path there, which it would open following whatever stands at it: a private copy of root's, made
// only of a regular file reached inside the home. A link to a device or out of the home, or a
// device, is passed over unopened, and the key is left unnamed.
TEST(RootsOwnPlaces, TheDisplaysKeyIsAPrivateCopyOfARegularFileOfTheServedHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's own places are taken only by a process running as root";
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("ann"));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 4321, 4321), 0);
    const QString key = home + QStringLiteral("/.Xauthority");
    // An entry of the form the display library reads, with the bytes of a key.
    const QByteArray bytes = QByteArray::fromHex("0100 0003 616e6e 0001 30 0012") + "MIT-MAGIC-COOKIE-1";
    const QString kept = dir.write(QStringLiteral("ann/.keys/display"), bytes, 0600);
    const QString roots = dir.write(QStringLiteral("roots-key"), "root's own key", 0600);
    // Of the kind of /dev/null, which does nothing when opened.
    const QByteArray device = QFile::encodeName(dir.file(QStringLiteral("device")));
    ASSERT_EQ(::mknod(device.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    test::OpenWatch watch(dir.file(QStringLiteral("device")));
    ASSERT_TRUE(watch.isValid());
    const QString temporary = dir.mkdir(QStringLiteral("tmp"));
    const auto linkTo = [&](const QString& target) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(key).constData()) == 0;
    };
    const struct {
        const char* name;
        std::function<bool()> plant;
        bool copied;
    } cases[] = {
        {"a file", [&] { return QFile::copy(kept, key); }, true},
        {"a link to a file in the home", [&] { return linkTo(QStringLiteral(".keys/display")); }, true},
        {"a link to a device", [&] { return linkTo(QFile::decodeName(device)); }, false},
        {"a device", [&] { return ::link(device.constData(), QFile::encodeName(key).constData()) == 0; }, false},
        {"a link to root's file out of the home", [&] { return linkTo(roots); }, false},
        {"nothing", [] { return true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(key);
        ASSERT_TRUE(c.plant());
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        environment.remove(QStringLiteral("XAUTHORITY"));
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(ZUVO_ROOTS_OWN_PLACES_PROBE), {});
        ASSERT_TRUE(probe.waitForFinished(10'000)) << probe.errorString().toStdString();
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        const QList<QByteArray> told = probe.readAllStandardOutput().trimmed().split('\n');
        if (!c.copied) {
            EXPECT_EQ(told, QList<QByteArray>{"unset"});
            continue;
        }
        ASSERT_EQ(told.size(), 3);
        EXPECT_TRUE(told[0].startsWith(QFile::encodeName(temporary + QStringLiteral("/zuvo-"))))
            << told[0].toStdString();
        EXPECT_EQ(told[1], "0 600") << "root's, owner-only";
        EXPECT_EQ(QByteArray::fromHex(told[2]), bytes);
    }
    EXPECT_EQ(watch.opens(), 0);
    EXPECT_EQ(permissionsOf(roots), 0600u);
}

} // namespace
} // namespace zuvo
