#include "Platform/DconfSettings.h"

#include "support/OpenWatch.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zuvo {
namespace {

TEST(DconfSettings, OnlyFoldersOfTheTreeAreDumpedOrLoaded)
{
    for (const char* folder : {"/", "/org/gnome/desktop/", "/org/gnome/desktop/a11y/"})
        EXPECT_TRUE(DconfSettings::isFolder(QString::fromLatin1(folder))) << folder;
    for (const char* path : {"", "org/gnome/", "/org/gnome", "//", "/org//gnome/", "/org/../etc/", "/org/./x/"})
        EXPECT_FALSE(DconfSettings::isFolder(QString::fromLatin1(path))) << path;

    const DconfSettings settings;
    EXPECT_FALSE(settings.dump(QStringLiteral("/org/gnome/../")));
    EXPECT_FALSE(settings.load(QStringLiteral("org/gnome/"), "[/]\nx=1\n"));
    EXPECT_FALSE(settings.read(QStringLiteral("/org/gnome/")));
}

TEST(DconfSettings, WithoutDconfNothingIsReadOrWritten)
{
    const DconfSettings missing(QStringLiteral("/nonexistent/dconf"));
    EXPECT_FALSE(missing.dump(QStringLiteral("/org/gnome/desktop/")));
    EXPECT_FALSE(missing.load(QStringLiteral("/org/gnome/desktop/"), "[interface]\ncolor-scheme='prefer-dark'\n"));
    EXPECT_FALSE(missing.read(QStringLiteral("/org/gnome/desktop/interface/color-scheme")));
}

// Root's program reads another account's settings while HOME names that account's home or its
// own, and no session has given it a runtime folder: dconf then keeps its notes where the
// program keeps its temporary files, and nothing is made in either home.
TEST(DconfSettings, ReadingAnotherHomesSettingsWritesInNoHome)
{
    if (!QFileInfo::exists(QLatin1String(DconfSettings::kProgram)))
        GTEST_SKIP() << "dconf is not installed";
    test::TempDir dir;
    const QString running = dir.mkdir(QStringLiteral("running"));
    const QString other = dir.mkdir(QStringLiteral("other/.config"));
    const test::ScopedEnv home("HOME", QFile::encodeName(running));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const std::optional<QByteArray> dumped =
        DconfSettings().dump(QStringLiteral("/org/gnome/desktop/"), dir.file(QStringLiteral("other")));
    if (!runtime.isEmpty())
        qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_TRUE(dumped);
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(running).entryList(everything), QStringList());
    EXPECT_EQ(QDir(dir.file(QStringLiteral("other"))).entryList(everything), QStringList{".config"});
    EXPECT_EQ(QDir(other).entryList(everything), QStringList());
}

// Another account's settings are read from a copy of her database, and what she put at its name
// instead is never opened: a device, or a link to root's own database, whose settings stay out of
// what is read.
TEST(DconfSettings, AnotherHomesDatabaseIsReadOnlyAsARegularFileOfThatHome)
{
    if (!QFileInfo::exists(QLatin1String(DconfSettings::kProgram)))
        GTEST_SKIP() << "dconf is not installed";
    test::TempDir dir;
    const QString other = dir.file(QStringLiteral("other"));
    const QString database = other + QLatin1String(DconfSettings::kDatabase);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(database).path()));
    // The tests' dconf reads no database; this one reads the home's.
    const QString profileFile = dir.write(QStringLiteral("profile"), "user-db:user\n");
    const test::ScopedEnv profile("DCONF_PROFILE", QFile::encodeName(profileFile));
    dir.write(QStringLiteral("settings/00"), "[org/gnome/desktop/interface]\nclock-format='12h'\n");
    const QString roots = dir.file(QStringLiteral("roots-user"));
    ASSERT_EQ(QProcess::execute(QLatin1String(DconfSettings::kProgram),
                                {QStringLiteral("compile"), roots, dir.file(QStringLiteral("settings"))}),
              0);
    ASSERT_TRUE(QFile::copy(roots, database));
    EXPECT_EQ(DconfSettings().dump(QStringLiteral("/org/gnome/desktop/"), other),
              QByteArray("[interface]\nclock-format='12h'\n"));

    ASSERT_EQ(::unlink(QFile::encodeName(database).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(roots).constData(), QFile::encodeName(database).constData()), 0);
    test::OpenWatch rootsWatch(roots);
    ASSERT_TRUE(rootsWatch.isValid());
    EXPECT_FALSE(DconfSettings().dump(QStringLiteral("/org/gnome/desktop/"), other));
    EXPECT_EQ(rootsWatch.opens(), 0);

    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(::unlink(QFile::encodeName(database).constData()), 0);
    // Of the kind of /dev/null, which does nothing when opened.
    ASSERT_EQ(::mknod(QFile::encodeName(database).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    test::OpenWatch watch(database);
    ASSERT_TRUE(watch.isValid());
    EXPECT_FALSE(DconfSettings().dump(QStringLiteral("/org/gnome/desktop/"), other));
    EXPECT_EQ(watch.opens(), 0);
}

} // namespace
} // namespace zuvo
