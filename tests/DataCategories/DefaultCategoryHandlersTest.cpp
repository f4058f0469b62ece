/*
 * Checks which handlers the default handler tables register. defaultCategoryHandlers registers a
 * keychain handler only when it is given a transfer key. listingCategoryHandlers registers all six
 * categories, with a keychain handler that has an empty key. A table's displayName falls back to
 * the raw id for anything the catalogue does not name.
 */
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "DataCategories/CategoryHandlers/KeychainHandler.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// Collects the ids in the table's iteration order and checks that each handler reports the id it
// is filed under. The expected lists are alphabetical, so the table iterates by sorted id.
QStringList registered(const CategoryHandlerTable& table)
{
    QStringList ids;
    for (const auto& [id, handler] : table.handlers()) {
        ids.append(id);
        EXPECT_EQ(handler->categoryID(), id);
    }
    return ids;
}

TEST(DefaultCategoryHandlers, TheKeychainHasAHandlerOnlyWithTheTransferKey)
{
    const CategoryHandlerTable destination = defaultCategoryHandlers(std::nullopt);
    EXPECT_EQ(registered(destination),
              QStringList({"applicationData", "browserData", "engineeringTools", "systemSettings", "userFiles"}));
    EXPECT_FALSE(destination.find(QStringLiteral("keychain")));

    // A 32-byte key made of a single repeated byte; the keychain handler must keep exactly these
    // bytes.
    const QByteArray key(32, '\x5a');
    const CategoryHandlerTable source = defaultCategoryHandlers(key);
    // dynamic_pointer_cast gives null when the entry is missing or is another handler type, so
    // ASSERT_TRUE stops the test before the dereference.
    const auto keychain = std::dynamic_pointer_cast<const KeychainHandler>(source.find(QStringLiteral("keychain")));
    ASSERT_TRUE(keychain);
    EXPECT_EQ(keychain->sessionKey(), key);
}

TEST(DefaultCategoryHandlers, NamesTheCatalogueAndLeavesOtherCategoriesTheirIdentifier)
{
    const CategoryHandlerTable table = defaultCategoryHandlers(std::nullopt);
    // keychain is named even though this table has no keychain handler, so names come from the
    // catalogue. "BrowserData" differs from browserData only in case and comes back unchanged, so
    // the lookup is case-sensitive.
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"userFiles", "User Files"},           {"browserData", "Browser Data"}, {"keychain", "Passwords and Keys"},
        {"engineeringTools", "Developer Tools"}, {"BrowserData", "BrowserData"},  {"photos", "photos"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.displayName(QString::fromLatin1(c.id)), QString::fromUtf8(c.name)) << c.id;
}

TEST(DefaultCategoryHandlers, TheManifestBuilderListsEveryCategoryTheKeychainWithoutAKey)
{
    // The listing table must cover every category, keychain included, without ever being given a
    // key.
    const CategoryHandlerTable listing = listingCategoryHandlers();
    EXPECT_EQ(registered(listing), QStringList({"applicationData", "browserData", "engineeringTools", "keychain",
                                                "systemSettings", "userFiles"}));
    const auto keychain = std::dynamic_pointer_cast<const KeychainHandler>(listing.find(QStringLiteral("keychain")));
    ASSERT_TRUE(keychain);
    EXPECT_TRUE(keychain->sessionKey().isEmpty());
}

} // namespace
} // namespace zuvo
