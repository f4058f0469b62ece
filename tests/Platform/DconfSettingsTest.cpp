#include "Platform/DconfSettings.h"

#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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

} // namespace
} // namespace zuvo
