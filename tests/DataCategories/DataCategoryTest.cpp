/*
 * Checks the data-category catalogue from DataCategory::allCategories and
 * DataCategory::engineeringTools. It pins the fixed order of the five categories and the defaults
 * every entry starts with, and checks the home paths and wording against this platform. It also
 * checks that the catalogue hands out independent copies, that equality and hashing cover every
 * field, and that JSON encoding needs every key except the optional warning.
 */
#include "DataCategories/DataCategory.h"

#include <QSet>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// Developer Tools is not part of allCategories, but it must follow the same per-entry rules as the
// five categories, so it is appended before the shared loop.
TEST(DataCategoryCatalogue, FiveCategoriesInOrderAndDeveloperToolsApart)
{
    const QList<DataCategory> all = DataCategory::allCategories();
    QStringList ids;
    for (const DataCategory& c : all)
        ids.append(c.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("userFiles"), QStringLiteral("applicationData"), QStringLiteral("keychain"),
                                QStringLiteral("systemSettings"), QStringLiteral("browserData")}));

    // The list now holds six entries: the five catalogue categories plus engineeringTools.
    QList<DataCategory> every = all;
    every.append(DataCategory::engineeringTools());
    for (const DataCategory& c : every) {
        EXPECT_FALSE(c.isSelected) << c.id.toStdString();
        EXPECT_EQ(c.estimatedSize, 0u) << c.id.toStdString();
        // Only keychain may be sensitive, and a warning must be present exactly when a category is
        // sensitive, so a new sensitive category needs both the flag and the warning.
        EXPECT_EQ(c.isSensitive, c.id == QLatin1String("keychain")) << c.id.toStdString();
        EXPECT_EQ(c.sensitivityWarning.has_value(), c.isSensitive) << c.id.toStdString();
        // A category with no paths, such as Developer Tools, passes this loop without checking
        // anything.
        for (const QString& path : c.paths)
            EXPECT_TRUE(path.startsWith(QLatin1String("~/"))) << path.toStdString();
        EXPECT_FALSE(c.details.isEmpty());
    }

    const DataCategory tools = DataCategory::engineeringTools();
    EXPECT_EQ(tools.id, QStringLiteral("engineeringTools"));
    EXPECT_EQ(tools.displayName, QStringLiteral("Developer Tools"));
    EXPECT_TRUE(tools.paths.isEmpty());
    // Developer Tools has no paths but five details, and none of them carries a path, so its
    // details are labels only.
    EXPECT_EQ(tools.details.size(), 5);
    for (const CategoryDetail& d : tools.details)
        EXPECT_FALSE(d.path);
}

TEST(DataCategoryCatalogue, CategoriesReadThisPlatformsPlacesAndSpeakItsWords)
{
    const QList<DataCategory> all = DataCategory::allCategories();
    // The indexes follow the order pinned above: 0 is userFiles, 1 applicationData, 2 keychain, 3
    // systemSettings and 4 browserData.
    EXPECT_EQ(all[0].paths, (QStringList{"~/Documents", "~/Desktop", "~/Downloads", "~/Pictures", "~/Music", "~/Videos"}));
    EXPECT_EQ(all[0].description, QStringLiteral("Documents, Desktop, Downloads, Pictures, Music, and Videos"));
    EXPECT_EQ(all[0].details[0].label, QStringLiteral("Documents — files, spreadsheets, PDFs, and subfolders"));
    // details[5] matches the sixth path, so the details run in the same order as the paths.
    EXPECT_EQ(all[0].details[5].path, QStringLiteral("~/Videos"));
    EXPECT_EQ(all[1].displayName, QStringLiteral("Application Data & Preferences"));
    EXPECT_EQ(all[1].paths, (QStringList{"~/.local/share", "~/.config", "~/.var/app"}));
    EXPECT_EQ(all[2].displayName, QStringLiteral("Passwords and Keys"));
    EXPECT_EQ(all[2].paths, QStringList{"~/.local/share/keyrings"});
    EXPECT_EQ(all[3].description, QStringLiteral("Dock and panel, file manager, keyboard, and accessibility preferences"));
    // Firefox profiles are looked for under four roots: the native one, the XDG config one, the
    // snap one and the Flatpak one.
    EXPECT_EQ(all[4].paths, (QStringList{"~/.local/share/epiphany", "~/.config/google-chrome", "~/.mozilla/firefox",
                                         "~/.config/mozilla/firefox", "~/snap/firefox/common/.mozilla/firefox",
                                         "~/.var/app/org.mozilla.firefox/.mozilla/firefox", "~/.config/chromium"}));
    EXPECT_EQ(all[4].details[0].label, QStringLiteral("GNOME Web — bookmarks, history, extensions"));
    // Dereferencing is allowed here because keychain is sensitive, and the first test requires
    // every sensitive category to have a warning.
    EXPECT_EQ(*all[2].sensitivityWarning,
              QStringLiteral("This will copy all saved passwords and credentials to the new computer. Only include "
                             "this if you trust the destination device and it has a strong login password."));

    // No text or place of the catalogue is the other platform's.
    QList<DataCategory> every = all;
    every.append(DataCategory::engineeringTools());
    for (const DataCategory& c : every) {
        // An absent optional becomes an empty string, which contains none of the banned words.
        QStringList texts{c.displayName, c.description, c.sensitivityWarning.value_or(QString())};
        texts.append(c.paths);
        for (const CategoryDetail& d : c.details)
            texts << d.label << d.path.value_or(QString());
        for (const QString& text : texts) {
            // contains is case-sensitive, so each word is banned only in exactly this spelling.
            for (const char* word : {"Mac", "Library", "Safari", "Finder", "Keychain", "iCloud", "Movies", "Apple"})
                EXPECT_FALSE(text.contains(QLatin1String(word))) << text.toStdString();
        }
    }
}

TEST(DataCategoryCatalogue, CopiesNeverChangeTheCatalogue)
{
    // allCategories returns values, so selecting a copy and clearing its paths must leave a later
    // call unselected and still with six paths.
    QList<DataCategory> copy = DataCategory::allCategories();
    copy[0].isSelected = true;
    copy[0].paths.clear();
    EXPECT_FALSE(DataCategory::allCategories()[0].isSelected);
    EXPECT_EQ(DataCategory::allCategories()[0].paths.size(), 6);
}

TEST(DataCategory, ValuesCompareByEveryField)
{
    const DataCategory a = DataCategory::allCategories()[0];
    DataCategory b = a;
    b.isSelected = true;
    EXPECT_NE(a, b);
    // The set {a, a, b} holds 2 entries: the duplicate a collapses, while b differs only in
    // isSelected and stays apart, so both == and the hash must include isSelected.
    EXPECT_EQ(QSet<DataCategory>({a, a, b}).size(), 2);
}

TEST(DataCategory, JsonRoundTripLeavesOutAbsentOptionals)
{
    for (const DataCategory& c : DataCategory::allCategories()) {
        const QByteArray text = json::encode(c);
        EXPECT_EQ(json::decode<DataCategory>(text), c) << c.id.toStdString();
        // The warning key appears in the encoded text only for a sensitive category, so an absent
        // optional is left out rather than written as null.
        EXPECT_EQ(text.contains("sensitivityWarning"), c.isSensitive);
    }
    // The first keychain detail has no path, so its encoding has no "path" key, while an explicit
    // null still decodes to nullopt.
    const QByteArray keychainNote = json::encode(DataCategory::allCategories()[2].details[0]);
    EXPECT_FALSE(keychainNote.contains("path"));
    EXPECT_EQ(json::decode<CategoryDetail>(R"({"label":"x","path":null})"), (CategoryDetail{QStringLiteral("x"), std::nullopt}));
}

TEST(DataCategory, EveryKeyButTheWarningIsRequired)
{
    // The keychain category is used because it is the one whose encoding holds every key, the
    // warning included; each key is removed in turn, and only a missing sensitivityWarning still
    // decodes.
    const Json good = json::parse(json::encode(DataCategory::allCategories()[2]));
    for (const auto& [key, value] : good.items()) {
        Json spoilt = good;
        spoilt.erase(key);
        EXPECT_EQ(json::tryDecode<DataCategory>(json::dump(spoilt)).has_value(), key == "sensitivityWarning") << key;
    }
    Json wrongType = good;
    // The string "0" is not accepted where a number is expected.
    wrongType["estimatedSize"] = "0";
    EXPECT_FALSE(json::tryDecode<DataCategory>(json::dump(wrongType)));
    // A detail without a label fails to decode, even though its path is valid.
    EXPECT_FALSE(json::tryDecode<CategoryDetail>(R"({"path":"~/x"})"));
}

} // namespace
} // namespace zuvo
