#include "PrefRestore/AppPrefMapper.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

struct ClassifyCase {
    const char* path;
    const char* key;
    qsizetype triggers;
};

TEST(AppPrefMapper, ClassifiesByVendorSuiteThenByTheIdentifierInThePath)
{
    const ClassifyCase cases[] = {
        {"~/Library/Preferences/com.microsoft.Word.plist", "_microsoft-office", 8},
        {"~/Library/Group Containers/UBF8T346G9.Office/x", "_microsoft-office", 8},
        {"~/Library/Application Support/Microsoft Teams/x", "_microsoft-office", 8},
        {"~/Library/Preferences/com.adobe.Photoshop.plist", "_adobe-creative-cloud", 12},
        {"~/Library/Preferences/Adobe Photoshop Settings/x", "_adobe-creative-cloud", 12},
        {"~/Library/Preferences/com.jetbrains.goland.plist", "_jetbrains-ides", 13},
        {"~/Library/Logs/JetBrains/idea.log", "_jetbrains-ides", 13},
        {"~/Library/Preferences/com.example.editor.plist", "com.example.editor", 1},
        {"~/Library/Preferences/ByHost/com.example.editor.0A1B.plist", "com.example.editor.0A1B", 1},
        {"~/Library/Application Support/com.example.editor/state.json", "com.example.editor", 1},
        {"~/Library/Containers/com.example.editor/Data/x", "com.example.editor", 1},
        {"~/Library/Group Containers/ABCDE12345.com.example.shared/x", "ABCDE12345.com.example.shared", 1},
        {"~/Library/Application Support/Editor/state.json", "_unclassified", 0},
        {"~/Library/Preferences/editor.plist", "_unclassified", 0},
        {"~/Library/Preferences/com.example.editor.PLIST", "_unclassified", 0},
        {"/Users/olduser/Library/Preferences/com.example.editor.plist", "_unclassified", 0},
        {"~/Library/Caches/com.example.editor/x", "_unclassified", 0},
        // Empty labels would make a key that names no folder of its own.
        {"~/Library/Application Support/../x", "_unclassified", 0},
        {"~/Library/Containers/.../x", "_unclassified", 0},
        {"~/Library/Preferences/com..example.plist", "_unclassified", 0},
        {"~/Library/Group Containers/.com.example/x", "_unclassified", 0},
        {"~/Library/Application Support/com.example./x", "_unclassified", 0},
    };
    for (const ClassifyCase& c : cases) {
        const AppPrefMapper::Classification result = AppPrefMapper::classify(QString::fromUtf8(c.path));
        EXPECT_EQ(result.bundleKey, QString::fromUtf8(c.key)) << c.path;
        EXPECT_EQ(result.triggers.size(), c.triggers) << c.path;
        if (c.triggers == 1) {
            EXPECT_EQ(result.displayName, result.bundleKey) << c.path;
            EXPECT_EQ(result.triggers, QStringList{result.bundleKey}) << c.path;
        }
    }
}

TEST(AppPrefMapper, SuitesCarryTheirNamesAndTriggersInOrder)
{
    const auto office = AppPrefMapper::classify(QStringLiteral("~/Library/Containers/com.microsoft.Excel/x"));
    EXPECT_EQ(office.displayName, QStringLiteral("Microsoft Office"));
    EXPECT_EQ(office.triggers.first(), QStringLiteral("com.microsoft.Word"));
    EXPECT_EQ(office.triggers.last(), QStringLiteral("com.microsoft.teams2"));

    const auto other = AppPrefMapper::classify(QStringLiteral("~/Documents/x"));
    EXPECT_EQ(other, (AppPrefMapper::Classification{QStringLiteral("_unclassified"),
                                                    QStringLiteral("Other preferences"), {}}));
}

TEST(AppPrefMapper, ReverseDnsNeedsThreeNonEmptyLabelsOfLettersNumbersDashAndUnderscore)
{
    for (const char* yes : {"com.example.editor", "a.b.c", "org.x-y.z_1", "jp.例え.エディタ", "1.2.3"})
        EXPECT_TRUE(AppPrefMapper::isReverseDNS(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"", "a.b", "..", "...", "a..b", ".a.b", "a.b.", "a.b.c d", "a/b.c.d", "a.b.c:"})
        EXPECT_FALSE(AppPrefMapper::isReverseDNS(QString::fromUtf8(no))) << no;
}

} // namespace
} // namespace zuvo
