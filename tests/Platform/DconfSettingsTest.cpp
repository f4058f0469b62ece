#include "Platform/DconfSettings.h"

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

} // namespace
} // namespace zuvo
