#include "DataCategories/CategoryHandlers/KeychainHandler.h"
#include "FakeSecretStore.h"
#include "HomeFixture.h"
#include "Platform/SealedBox.h"
#include "Transfer/Wire/TransferError.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/SealFixture.h"
#include "Transfer/Model/CategoryImport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using ItemClass = SecretStore::ItemClass;

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QString kReceived = QStringLiteral("~/.local/share/keyrings/zuvo-keychain-export.encrypted");

class KeychainHandlerTest : public test::HomeFixture {
protected:
    KeychainHandlerTest()
    {
        SecretStore::Attributes calendar;
        calendar.insert(QStringLiteral("acct"), QStringLiteral("ann"));
        calendar.insert(QStringLiteral("svce"), QStringLiteral("calendar"));
        store->items.push_back({ItemClass::genericPassword, calendar});
    }

    // An export received into `folder` of the home.
    QString receive(const QByteArray& plain, const QString& folder = ".local/share/keyrings",
                    const QByteArray& key = kKey) const
    {
        return write(folder + "/zuvo-keychain-export.encrypted", test::seal(plain, key));
    }

    // The issues importing the files received at these paths (placed in `into`) comes to, as
    // their texts.
    QStringList importIssues(const QStringList& received, const QString& into = {},
                             const std::optional<UserMapping>& mapping = std::nullopt,
                             const KeychainHandler* by = nullptr) const
    {
        CategoryImport import{QStringLiteral("keychain"), {},
                              FilePlacement{ReceivedPathRule(into.isEmpty() ? home : into), {}, nullptr}, mapping};
        for (const QString& path : received) {
            TransferManifest::FileItem item;
            item.relativePath = path;
            item.categoryID = import.categoryID;
            item.transferStatus = TransferManifest::FileTransferStatus::completed;
            import.items.append(item);
        }
        EXPECT_TRUE(test::run((by ? by : &handler)->finishImport(import)));
        QStringList texts;
        for (const CategoryImport::Issue& issue : std::as_const(*import.issues))
            texts.append(issue.path + QStringLiteral(": ") + issue.reason);
        return texts;
    }

    std::shared_ptr<test::FakeSecretStore> store = std::make_shared<test::FakeSecretStore>();
    KeychainHandler handler{QStringLiteral("keychain"), kKey, store};
};

TEST_F(KeychainHandlerTest, ImportsEachItemOfTheExportIntoTheStoreAndRemovesTheFile)
{
    const QString file = receive(R"([
        {"_zuvo_class": "genp", "acct": "ann", "svce": "mail", "labl": "Mail",
         "v_Data": "b2xkIHNlY3JldA==", "v_Data_isData": true},
        {"acct": "nobody", "svce": "skipped"},
        {"_zuvo_class": "internet", "acct": "ann", "srvr": "example.org", "port": 443,
         "v_Data": "not base64!", "v_Data_isData": true},
        {"_zuvo_class": "Internet", "acct": "x", "svce": "y", "note": "aGVsbG8=", "note_isData": false,
         "_zuvo_origin": "source"},
        {"_zuvo_class": "genp", "acct": "ann", "svce": "mail", "v_Data": "bmV3IHNlY3JldA==", "v_Data_isData": true}
    ])");

    ASSERT_EQ(importIssues({kReceived}), QStringList());

    EXPECT_FALSE(QFileInfo::exists(file));
    ASSERT_EQ(store->items.size(), 4u);
    // The earlier item of the same account and service is updated, not added again.
    const auto& mail = store->items.at(1);
    EXPECT_EQ(mail.itemClass, ItemClass::genericPassword);
    EXPECT_EQ(mail.attributes.value("v_Data"), QVariant(QByteArray("new secret")));
    EXPECT_EQ(mail.attributes.value("labl"), QVariant(QStringLiteral("Mail")));
    // Bytes that do not decode are left out; the item is still added.
    const auto& web = store->items.at(2);
    EXPECT_EQ(web.itemClass, ItemClass::internetPassword);
    EXPECT_FALSE(web.attributes.contains("v_Data"));
    EXPECT_EQ(web.attributes.value("port"), QVariant(qint64(443)));
    // Only "internet" exactly names an internet password; reserved keys and flags never pass.
    const auto& other = store->items.at(3);
    EXPECT_EQ(other.itemClass, ItemClass::genericPassword);
    EXPECT_EQ(other.attributes.value("note"), QVariant(QStringLiteral("aGVsbG8=")));
    EXPECT_EQ(other.attributes.keys(), (QStringList{"acct", "note", "svce"}));
    EXPECT_EQ(store->items.at(0).attributes.value("svce"), QVariant(QStringLiteral("calendar")));
}

TEST_F(KeychainHandlerTest, AnExportThatCannotBeReadIsAnIssueAndStaysAndTheOthersAreImported)
{
    const QString read = QStringLiteral("The passwords and keys could not be read");
    const QString opened = QStringLiteral("The passwords and keys could not be opened: ");
    const struct {
        const char* name;
        QByteArray content;
        QString issue;
    } cases[] = {
        {"another key", test::seal("[]", QByteArray(32, 'k')), opened + "The sealed box failed authentication"},
        {"too short", QByteArray(20, 'x'), opened + "The data is not a sealed box"},
        {"an object", test::seal(R"({"_zuvo_class": "genp"})", kKey), read + ": Encoding error: Invalid keychain export format"},
        {"an array holding a number", test::seal(R"([{"_zuvo_class": "genp", "acct": "a"}, 1])", kKey),
         read + ": Encoding error: Invalid keychain export format"},
        // The parser's words would quote the secrets.
        {"not JSON", test::seal("acct=ann secret", kKey), read + "."},
    };
    for (const auto& c : cases) {
        const QString bad = write(".local/share/keyrings/zuvo-keychain-export.encrypted", c.content);
        const QString next = receive(R"([{"_zuvo_class": "genp", "acct": "ann", "svce": "next"}])", "elsewhere");
        EXPECT_EQ(importIssues({kReceived, "~/elsewhere/zuvo-keychain-export.encrypted"}),
                  QStringList(kReceived + ": " + c.issue))
            << c.name;
        EXPECT_TRUE(QFileInfo::exists(bad)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(next)) << c.name;
        EXPECT_EQ(store->items.size(), 2u) << c.name;
    }

    // A received export that is gone is said, not passed over as imported.
    EXPECT_EQ(importIssues({QStringLiteral("~/gone/zuvo-keychain-export.encrypted")}),
              QStringList("~/gone/zuvo-keychain-export.encrypted: " + read + "."));
}

// The export is read as any file of a home is: what was put at its name instead (a link out of
// the home) is not read, and stays.
TEST_F(KeychainHandlerTest, AnExportThatIsNoRegularFileOfTheHomeIsNotRead)
{
    const QString outside = root.write("outside.encrypted", test::seal("[]", kKey));
    mkdir(".local/share/keyrings");
    const QString linked = home + "/.local/share/keyrings/zuvo-keychain-export.encrypted";
    ASSERT_TRUE(QFile::link(outside, linked));
    EXPECT_EQ(importIssues({kReceived}),
              QStringList(kReceived + ": The passwords and keys could not be read: " + linked
                          + " skipped: a symbolic link out of the home"));
    EXPECT_TRUE(QFileInfo::exists(linked));
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(KeychainHandlerTest, AnEmptyExportImportsNothingAndIsRemoved)
{
    const QString file = receive("[]");
    EXPECT_EQ(importIssues({kReceived}), QStringList());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(store->items.size(), 1u);
}

// Items the keyring refuses (a locked or absent keyring) are counted, never reported as moved.
TEST_F(KeychainHandlerTest, ItemsTheKeyringRefusesAreAnIssue)
{
    receive(R"([{"_zuvo_class": "genp", "acct": "ann", "svce": "mail"},
                {"_zuvo_class": "genp", "acct": "ann", "svce": "calendar"}])");
    store->reachable = false;
    EXPECT_EQ(importIssues({kReceived}),
              QStringList(kReceived + ": 2 of 2 passwords and keys could not be added to your keyring. "
                                      "Unlock the keyring and move Passwords and Keys again."));
    EXPECT_EQ(store->items.size(), 1u);
}

// The running user's keyring never takes another account's passwords; that account is told how
// to move them.
TEST_F(KeychainHandlerTest, AnExportForAnotherAccountIsNotImportedIntoTheRunningUsers)
{
    const QString carol = root.mkdir(QStringLiteral("home/carol"));
    const QString file = root.write(QStringLiteral("home/carol/.local/share/keyrings/zuvo-keychain-export.encrypted"),
                                    test::seal(R"([{"_zuvo_class": "genp", "acct": "carol", "svce": "mail"}])", kKey));
    UserMapping mapping;
    mapping.sourceUsername = QStringLiteral("ann");
    mapping.destinationUsername = QStringLiteral("carol");
    mapping.destinationHomeFolder = carol;
    EXPECT_EQ(importIssues({kReceived}, carol, mapping),
              QStringList(kReceived + ": The passwords and keys were not added to carol's keyring: only a program "
                                      "that carol runs can add them. Run zuvo as carol and move Passwords and Keys "
                                      "again."));
    EXPECT_EQ(store->items.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(KeychainHandlerTest, TheKeyringFilesAreListedAndLeftAsPlacedWithOrWithoutTheKey)
{
    const QString login = write(".local/share/keyrings/login.keyring", "sealed by the keyring", 0600);
    write(".local/share/keyrings/user.keystore", "keys", 0600);
    write(".local/share/other/elsewhere.txt", "not a keyring");

    QStringList listed;
    for (const TransferManifest::FileItem& item : handler.enumerateFiles({QStringLiteral("~/.local/share/keyrings")})) {
        EXPECT_EQ(item.categoryID, QStringLiteral("keychain"));
        listed.append(item.relativePath);
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"~/.local/share/keyrings/login.keyring", "~/.local/share/keyrings/user.keystore"}));

    // A keyring file is no export: nothing is opened, and it stays as it was placed.
    EXPECT_EQ(importIssues({QStringLiteral("~/.local/share/keyrings/login.keyring")}), QStringList());
    EXPECT_EQ(root.read("home/ann/.local/share/keyrings/login.keyring"), "sealed by the keyring");

    // Without the transfer key the handler lists but imports nothing.
    const KeychainHandler listingOnly(QStringLiteral("keychain"));
    EXPECT_EQ(listingOnly.enumerateFiles({QStringLiteral("~/.local/share/keyrings")}).size(), 2);
    const QString file = receive(R"([{"_zuvo_class": "genp", "acct": "ann", "svce": "x"}])");
    EXPECT_EQ(importIssues({kReceived}, {}, std::nullopt, &listingOnly), QStringList());
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(store->items.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(login));
}

} // namespace
} // namespace zuvo
