/*
 * Tests how AppPrefMapper::classify sorts a home-relative preferences path into a bundle key.
 * JetBrains folders, whether under config, data or a Flatpak id, go to one suite with many
 * triggers. A reverse-DNS folder name under .config, .local/share or .var/app becomes its own key,
 * with itself as the only trigger. Everything else is _unclassified with no triggers, including
 * absolute paths, .cache, plain files, names with empty labels and the other platform's folders.
 */
#include "PrefRestore/AppPrefMapper.h"

#include "Platform/HomePlaces.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

struct ClassifyCase {
    const char* path;
    const char* key;
    // Number of trigger names the classification lists: 23 for the JetBrains suite, 1 for a single
    // application, 0 when unclassified.
    qsizetype triggers;
};

TEST(AppPrefMapper, ClassifiesByVendorSuiteThenByTheApplicationItsFolderNames)
{
    const ClassifyCase cases[] = {
        {"~/.config/JetBrains/IntelliJIdea2024.1/options/ide.xml", "_jetbrains-ides", 23},
        {"~/.local/share/JetBrains/Toolbox/state.json", "_jetbrains-ides", 23},
        {"~/.var/app/com.jetbrains.PyCharm-Community/config/x", "_jetbrains-ides", 23},
        {"~/.var/app/org.gnome.Maps/config/maps.ini", "org.gnome.Maps", 1},
        {"~/.var/app/org.gnome.Maps/data/x/y.db", "org.gnome.Maps", 1},
        {"~/.config/org.example.Editor/settings.json", "org.example.Editor", 1},
        {"~/.local/share/org.example.Editor/state.db", "org.example.Editor", 1},
        {"~/.config/google-chrome/Default/Preferences", "_unclassified", 0},
        {"~/.config/Code/User/settings.json", "_unclassified", 0},
        {"~/.config/org.example.Editor.conf", "_unclassified", 0},
        {"~/.var/app/not-an-id/config/x", "_unclassified", 0},
        {"/home/olduser/.config/org.example.Editor/settings.json", "_unclassified", 0},
        {"~/.cache/org.example.Editor/x", "_unclassified", 0},
        // Empty labels would make a key that names no folder of its own.
        {"~/.config/../x", "_unclassified", 0},
        {"~/.var/app/.../x", "_unclassified", 0},
        {"~/.config/com..example/x", "_unclassified", 0},
        {"~/.local/share/.com.example/x", "_unclassified", 0},
        {"~/.var/app/com.example./x", "_unclassified", 0},
        // Nothing of the other platform's folders is recognised.
        {"~/Library/Preferences/com.example.editor.plist", "_unclassified", 0},
    };
    for (const ClassifyCase& c : cases) {
        const AppPrefMapper::Classification result = AppPrefMapper::classify(QString::fromUtf8(c.path));
        EXPECT_EQ(result.bundleKey, QString::fromUtf8(c.key)) << c.path;
        EXPECT_EQ(result.triggers.size(), c.triggers) << c.path;
        // A single-application key is its own display name and its only trigger.
        if (c.triggers == 1) {
            EXPECT_EQ(result.displayName, result.bundleKey) << c.path;
            EXPECT_EQ(result.triggers, QStringList{result.bundleKey}) << c.path;
        }
    }
}

TEST(AppPrefMapper, SuitesCarryTheirNamesAndTriggersInOrder)
{
    const auto ides = AppPrefMapper::classify(QStringLiteral("~/.config/JetBrains/PyCharm2024.1/x"));
    EXPECT_EQ(ides.displayName, QStringLiteral("JetBrains IDEs"));
    // Desktop-file identifiers of the IDEs as installed by the toolbox, then their Flatpaks.
    EXPECT_EQ(ides.triggers.first(), QStringLiteral("jetbrains-idea"));
    EXPECT_TRUE(ides.triggers.contains(QStringLiteral("com.jetbrains.PyCharm-Community")));

    const auto other = AppPrefMapper::classify(QStringLiteral("~/Documents/x"));
    // The whole fallback classification is compared at once: key, display name and an empty
    // trigger list.
    EXPECT_EQ(other, (AppPrefMapper::Classification{QStringLiteral("_unclassified"),
                                                    QStringLiteral("Other preferences"), {}}));
}

TEST(AppPrefMapper, ReverseDnsNeedsThreeNonEmptyLabelsOfLettersNumbersDashAndUnderscore)
{
    // Labels may hold non-ASCII letters or consist only of digits.
    for (const char* yes : {"com.example.editor", "a.b.c", "org.x-y.z_1", "jp.例え.エディタ", "1.2.3"})
        EXPECT_TRUE(HomePlaces::isReverseDNS(QString::fromUtf8(yes))) << yes;
    // Fewer than three labels, an empty label in any position, a space, a slash or a colon each
    // make a name fail.
    for (const char* no : {"", "a.b", "..", "...", "a..b", ".a.b", "a.b.", "a.b.c d", "a/b.c.d", "a.b.c:"})
        EXPECT_FALSE(HomePlaces::isReverseDNS(QString::fromUtf8(no))) << no;
}

} // namespace
} // namespace zuvo
