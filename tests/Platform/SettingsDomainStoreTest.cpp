/*
 * Tests SettingsDomainStore on a preferences folder inside a temporary directory. It checks which
 * file a domain name maps to, exporting a domain's settings as an XML property list, and importing
 * a received file over a domain. binaryFrom turns XML into binary property lists with libplist, so
 * that both formats are read. settingsIn parses a file back through ManagedPreferences, so that
 * settings are compared rather than bytes.
 */
#include "Platform/SettingsDomainStore.h"

#include "Platform/ManagedPreferences.h"
#include "support/PlistFixture.h"
#include "support/TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>

namespace zuvo {
namespace {

const QByteArray kDock = test::plistDictionary(
    "<key>autohide</key><true/><key>tilesize</key><integer>48</integer>"
    "<key>persistent-apps</key><array><string>Editor</string></array>");

// Parses the XML into a plist tree and writes it out as binary; a parse failure fails the test
// through EXPECT_TRUE.
QByteArray binaryFrom(const QByteArray& xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    EXPECT_TRUE(root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    QByteArray binary(bytes, qsizetype(length));
    // The buffer from plist_to_bin is copied into the QByteArray first, then freed with std::free.
    std::free(bytes);
    return binary;
}

QVariantMap settingsIn(const test::TempDir& dir, const QString& relative)
{
    // A file that does not parse gives an empty map, so comparisons fail instead of throwing.
    return ManagedPreferences::parse(dir.read(relative)).value_or(QVariantMap());
}

class SettingsDomainStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    SettingsDomainStore store{dir.file("Preferences")};
};

TEST_F(SettingsDomainStoreTest, ADomainIsOneFileInThePreferencesFolder)
{
    const QString folder = dir.file("Preferences");
    // An empty path means the domain names no file. That covers names that climb out of the
    // folder, reach into a subfolder, are a dot or two dots, or are empty. NSGlobalDomain shares
    // the .GlobalPreferences file.
    const struct {
        const char* domain;
        QString path;
    } cases[] = {
        {"com.apple.dock", folder + "/com.apple.dock.plist"},
        {".GlobalPreferences", folder + "/.GlobalPreferences.plist"},
        {"NSGlobalDomain", folder + "/.GlobalPreferences.plist"},
        {"../outside", {}},
        {"a/b", {}},
        {"..", {}},
        {".", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.storePath(QString::fromUtf8(c.domain)), c.path) << c.domain;
    // Only the ending is checked, since the home folder differs per machine.
    EXPECT_TRUE(SettingsDomainStore::defaultPreferencesFolder().endsWith(QLatin1String("/Library/Preferences")));
}

TEST_F(SettingsDomainStoreTest, ExportWritesTheDomainsSettingsAsAnXmlPropertyList)
{
    dir.write("Preferences/com.apple.dock.plist", binaryFrom(kDock));
    dir.mkdir("export");
    // The source is binary, so an XML header in the result shows that export converts the file
    // rather than copying it.
    ASSERT_TRUE(store.exportDomain(QStringLiteral("com.apple.dock"), dir.file("export/com.apple.dock.plist")));
    EXPECT_TRUE(dir.read("export/com.apple.dock.plist").startsWith("<?xml"));
    EXPECT_EQ(settingsIn(dir, "export/com.apple.dock.plist"), ManagedPreferences::parse(kDock).value());
    // In Qt's permission layout 0x0077 covers the group and other bits; none may be set on the
    // exported file.
    EXPECT_EQ(QFileInfo(dir.file("export/com.apple.dock.plist")).permissions() & 0x0077, 0);
}

TEST_F(SettingsDomainStoreTest, ADomainWithoutSettingsIsNotExported)
{
    dir.write("Preferences/com.example.list.plist", "<plist><array><string>a</string></array></plist>");
    dir.write("Preferences/com.example.garbage.plist", "garbage");
    dir.mkdir("export");
    // A missing file, a property list whose root is an array, unparsable bytes and a name outside
    // the folder each make export fail without creating the target.
    for (const char* domain : {"com.example.missing", "com.example.list", "com.example.garbage", "../x"}) {
        EXPECT_FALSE(store.exportDomain(QString::fromUtf8(domain), dir.file("export/out.plist"))) << domain;
        EXPECT_FALSE(QFileInfo::exists(dir.file("export/out.plist"))) << domain;
    }
}

TEST_F(SettingsDomainStoreTest, ImportReplacesTheDomainOnlyWithADictionary)
{
    dir.write("Preferences/com.apple.finder.plist", test::plistDictionary("<key>old</key><true/>"));
    const QString garbage = dir.write("received/com.apple.finder.plist", "not settings");
    // A failed import leaves the domain's existing settings untouched.
    EXPECT_FALSE(store.importDomain(QStringLiteral("com.apple.finder"), garbage));
    EXPECT_EQ(settingsIn(dir, "Preferences/com.apple.finder.plist").keys(), QStringList{"old"});
    EXPECT_FALSE(store.importDomain(QStringLiteral("com.apple.finder"), dir.file("received/missing.plist")));

    const QString received = dir.write("received/com.apple.finder.plist", binaryFrom(kDock));
    ASSERT_TRUE(store.importDomain(QStringLiteral("com.apple.finder"), received));
    EXPECT_EQ(settingsIn(dir, "Preferences/com.apple.finder.plist"), ManagedPreferences::parse(kDock).value());
    // The imported file itself is the caller's to keep or remove.
    EXPECT_TRUE(QFileInfo::exists(received));

    // A missing preferences folder is made; the global domain lands in its own file.
    const SettingsDomainStore fresh(dir.file("new/Preferences"));
    // NSGlobalDomain is written as .GlobalPreferences.plist, in a folder that did not exist before
    // the import.
    ASSERT_TRUE(fresh.importDomain(QStringLiteral("NSGlobalDomain"), received));
    EXPECT_EQ(settingsIn(dir, "new/Preferences/.GlobalPreferences.plist"), ManagedPreferences::parse(kDock).value());
    EXPECT_FALSE(fresh.importDomain(QStringLiteral("../escape"), received));
}

} // namespace
} // namespace zuvo
