#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"
#include "HomeFixture.h"
#include "Platform/ManagedPreferences.h"
#include "support/PlistFixture.h"
#include "support/QtPrinters.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;

QByteArray settings(const QByteArray& key)
{
    return test::plistDictionary("<key>" + key + "</key><true/>");
}

class SystemSettingsHandlerTest : public test::HomeFixture {
protected:
    QVariantMap domain(const QString& name) const
    {
        return ManagedPreferences::parse(root.read("home/ann/Library/Preferences/" + name + ".plist"))
            .value_or(QVariantMap());
    }
};

TEST_F(SystemSettingsHandlerTest, ExportsEachDomainThatHasSettingsInTableOrder)
{
    write("Library/Preferences/com.apple.finder.plist", settings("ShowPathbar"));
    write("Library/Preferences/com.apple.dock.plist", settings("autohide"));
    write("Library/Preferences/.GlobalPreferences.plist", settings("AppleInterfaceStyle"));
    write("Library/Preferences/com.apple.keyboard.plist", "not settings");
    const SystemSettingsHandler handler(QStringLiteral("systemSettings"), SettingsDomainStore(),
                                        root.file("export/zuvo-settings"));

    const QList<Item> items = handler.enumerateFiles({QStringLiteral("~/Library/Preferences/com.apple.dock.plist")});

    QStringList paths;
    for (const Item& item : items) {
        paths.append(item.relativePath);
        EXPECT_EQ(item.size, quint64(QFileInfo(item.absolutePath).size()));
        EXPECT_EQ(item.categoryID, QStringLiteral("systemSettings"));
        EXPECT_FALSE(item.mode);
        EXPECT_TRUE(item.absolutePath.startsWith(root.file("export/zuvo-settings/")));
    }
    // The global domain is exported under both of its names.
    EXPECT_EQ(paths, (QStringList{"~/Library/Preferences/_zuvo_settings/com.apple.dock.plist",
                                  "~/Library/Preferences/_zuvo_settings/com.apple.finder.plist",
                                  "~/Library/Preferences/_zuvo_settings/.GlobalPreferences.plist",
                                  "~/Library/Preferences/_zuvo_settings/NSGlobalDomain.plist"}));
    EXPECT_EQ(QFileInfo(root.file("export/zuvo-settings")).permissions() & 0x0077, 0);
    EXPECT_TRUE(handler.validateSourceAccess({items.front(), Item{}}).isEmpty());
}

TEST_F(SystemSettingsHandlerTest, ImportsExportedCopiesAndNeverDeletesALiveStore)
{
    write("Library/Preferences/com.apple.dock.plist", settings("old"));
    const QString finder = write("Library/Preferences/com.apple.finder.plist", settings("ShowPathbar"));
    write("Library/Preferences/com.apple.universalaccess.plist", settings("before"));
    write("Library/Preferences/.GlobalPreferences.plist", settings("global"));

    const QString copies = QStringLiteral("Library/Preferences/_zuvo_settings/");
    const QString dock = write(copies + "com.apple.dock.plist", settings("autohide"));
    const QString globalCopy = write(copies + ".GlobalPreferences.plist", "damaged in transit");
    const QString login = write(copies + "com.apple.loginwindow.plist", settings("autoLoginUser"));
    const QString other = write(copies + "com.example.other.plist", settings("x"));
    const QString downloaded = write("Downloads/com.apple.universalaccess.plist", settings("zoom"));

    const SystemSettingsHandler handler(QStringLiteral("systemSettings"));
    // The files as the engine placed them.
    handler.postImport({dock, finder, globalCopy, login, other, home + "/" + copies + "missing.plist", downloaded});

    // An exported copy is imported, then removed.
    EXPECT_EQ(domain("com.apple.dock").keys(), QStringList{"autohide"});
    EXPECT_FALSE(QFileInfo::exists(dock));
    // The domain's own file stays as it arrived.
    EXPECT_EQ(domain("com.apple.finder").keys(), QStringList{"ShowPathbar"});
    EXPECT_TRUE(QFileInfo::exists(finder));
    // A copy that does not import is kept, and its domain is unchanged.
    EXPECT_EQ(domain(".GlobalPreferences").keys(), QStringList{"global"});
    EXPECT_TRUE(QFileInfo::exists(globalCopy));
    // Blocked and unknown domains are not imported.
    EXPECT_TRUE(QFileInfo::exists(login));
    EXPECT_FALSE(QFileInfo::exists(home + "/Library/Preferences/com.apple.loginwindow.plist"));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_FALSE(QFileInfo::exists(home + "/Library/Preferences/com.example.other.plist"));
    // A file elsewhere in the home is imported but, not being an exported copy, kept.
    EXPECT_EQ(domain("com.apple.universalaccess").keys(), QStringList{"zoom"});
    EXPECT_TRUE(QFileInfo::exists(downloaded));
}

} // namespace
} // namespace zuvo
