#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"
#include "HomeFixture.h"
#include "support/PrivateDconf.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using Item = TransferManifest::FileItem;

// Settings of every group, a key below a blocked folder inside one, and one of a folder that
// is no group at all.
const QByteArray kSourceSettings = R"([org/gnome/desktop/interface]
color-scheme='prefer-dark'

[org/gnome/desktop/background]
picture-uri='file:///home/ann/Pictures/dunes.png'

[org/gnome/desktop/a11y/applications]
screen-reader-enabled=true

[org/gnome/desktop/lockdown]
disable-command-line=true

[org/gnome/nautilus/preferences]
default-folder-viewer='list-view'

[org/gnome/shell]
favorite-apps=['org.gnome.Nautilus.desktop', 'firefox-esr.desktop']

[org/gnome/login-screen]
banner-message-enable=true
)";

class SystemSettingsHandlerTest : public test::HomeFixture {
protected:
    // The keyfiles as the source's listing exports them, from settings in a dconf of their own.
    QList<Item> exportFrom(const QByteArray& settings)
    {
        test::PrivateDconf source(root.mkdir("source-config"));
        EXPECT_TRUE(source.isRunning());
        EXPECT_TRUE(source.dconf({"load", "/"}, settings));
        source.applyToThisProcess();
        return handler.enumerateFiles({});
    }

    // Places a received keyfile where the destination puts it.
    QString receive(const QString& name, const QByteArray& keyfile) const
    {
        return write(QStringLiteral(".config/_zuvo_settings/") + name, keyfile, 0600);
    }

    const QString exportFolder = root.file("export/zuvo-settings");
    const SystemSettingsHandler handler{QStringLiteral("systemSettings"), DconfSettings(), exportFolder};
};

TEST_F(SystemSettingsHandlerTest, ExportsEachGroupIntoItsKeyfileAndAppliesItOnTheOtherSide)
{
    const QList<Item> items = exportFrom(kSourceSettings);

    QStringList exported;
    for (const Item& item : items) {
        exported.append(item.relativePath);
        EXPECT_EQ(item.categoryID, QStringLiteral("systemSettings"));
        EXPECT_TRUE(item.absolutePath.startsWith(exportFolder + "/")) << item.absolutePath.toStdString();
        EXPECT_EQ(item.size, quint64(QFileInfo(item.absolutePath).size()));
    }
    ASSERT_EQ(exported, (QStringList{"~/.config/_zuvo_settings/desktop.ini", "~/.config/_zuvo_settings/file-manager.ini",
                                     "~/.config/_zuvo_settings/dock-and-panel.ini",
                                     "~/.config/_zuvo_settings/accessibility.ini"}));
    // The desktop group leaves accessibility to its own group, and the lockdown to no one.
    const QByteArray desktop = root.read("export/zuvo-settings/desktop.ini");
    EXPECT_TRUE(desktop.contains("color-scheme='prefer-dark'"));
    EXPECT_FALSE(desktop.contains("screen-reader")) << desktop.toStdString();
    EXPECT_FALSE(desktop.contains("disable-command-line")) << desktop.toStdString();
    EXPECT_TRUE(root.read("export/zuvo-settings/accessibility.ini").contains("screen-reader-enabled=true"));
    EXPECT_TRUE(handler.validateSourceAccess(items).isEmpty());

    // The destination: a fresh dconf, the keyfiles placed as received.
    test::PrivateDconf destination(root.mkdir("destination-config"));
    ASSERT_TRUE(destination.isRunning());
    destination.applyToThisProcess();
    QStringList received;
    for (const Item& item : items) {
        QFile exported(item.absolutePath);
        ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
        received.append(receive(QFileInfo(item.absolutePath).fileName(), exported.readAll()));
    }
    EXPECT_TRUE(handler.preflightDestination(items).isEmpty());

    EXPECT_TRUE(handler.applyReceived(received).isEmpty());

    const DconfSettings settings;
    EXPECT_EQ(settings.read("/org/gnome/desktop/interface/color-scheme"), QStringLiteral("'prefer-dark'"));
    EXPECT_EQ(settings.read("/org/gnome/desktop/background/picture-uri"),
              QStringLiteral("'file:///home/ann/Pictures/dunes.png'"));
    EXPECT_EQ(settings.read("/org/gnome/desktop/a11y/applications/screen-reader-enabled"), QStringLiteral("true"));
    EXPECT_EQ(settings.read("/org/gnome/nautilus/preferences/default-folder-viewer"), QStringLiteral("'list-view'"));
    EXPECT_EQ(settings.read("/org/gnome/shell/favorite-apps"),
              QStringLiteral("['org.gnome.Nautilus.desktop', 'firefox-esr.desktop']"));
    EXPECT_FALSE(settings.read("/org/gnome/desktop/lockdown/disable-command-line"));
    EXPECT_FALSE(settings.read("/org/gnome/login-screen/banner-message-enable"));
    // Applied copies go, and their folder with them.
    EXPECT_FALSE(QFileInfo::exists(home + "/.config/_zuvo_settings"));

    // The source's copies go once its transfer ended.
    handler.sourceTransferEnded();
    EXPECT_FALSE(QFileInfo::exists(exportFolder));
    EXPECT_TRUE(QFileInfo::exists(root.file("export")));
}

// A group whose keyfile cannot be written is not listed and the listing says why; the others
// are. Without a folder to export into, the listing fails and says why.
TEST_F(SystemSettingsHandlerTest, SettingsThatCannotBeExportedSayWhy)
{
    test::PrivateDconf source(root.mkdir("source-config"));
    ASSERT_TRUE(source.isRunning());
    ASSERT_TRUE(source.dconf({"load", "/"}, kSourceSettings));
    source.applyToThisProcess();
    // Something else sits where the desktop's keyfile goes.
    root.mkdir("export/zuvo-settings/desktop.ini");

    CategoryTransferHandler::ListingReport report;
    QStringList listed;
    for (const Item& item : handler.enumerateFiles({}, &report))
        listed.append(item.relativePath);
    EXPECT_EQ(listed, (QStringList{"~/.config/_zuvo_settings/file-manager.ini",
                                   "~/.config/_zuvo_settings/dock-and-panel.ini",
                                   "~/.config/_zuvo_settings/accessibility.ini"}));
    const QString why = QStringLiteral("The settings could not be exported: Cannot replace ") + exportFolder
        + QStringLiteral("/desktop.ini: Is a directory");
    EXPECT_EQ(report.unlisted,
              (QList<TransferManifest::UnlistedEntry>{
                  {QStringLiteral("~/.config/_zuvo_settings/desktop.ini"), QStringLiteral("systemSettings"), why}}));

    root.write("blocked", "a file where a folder should be");
    const SystemSettingsHandler nowhere{QStringLiteral("systemSettings"), DconfSettings(),
                                        root.file("blocked/zuvo-settings")};
    try {
        nowhere.enumerateFiles({});
        ADD_FAILURE() << "listed without a folder to export into";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what())
                        .startsWith(QStringLiteral("Cannot create the settings export folder: Cannot make the folder ")
                                    + root.file("blocked/zuvo-settings")))
            << error.what();
    }
}

TEST_F(SystemSettingsHandlerTest, AGroupWithoutSettingsIsNotExported)
{
    const QList<Item> items = exportFrom("[org/gnome/nautilus/preferences]\nshow-hidden-files=true\n\n"
                                         "[org/gnome/desktop/lockdown]\ndisable-printing=true\n");
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front().relativePath, QStringLiteral("~/.config/_zuvo_settings/file-manager.ini"));
}

TEST_F(SystemSettingsHandlerTest, WhatCannotBeAppliedIsKeptAndNothingElseIsTouched)
{
    test::PrivateDconf destination(root.mkdir("destination-config"));
    ASSERT_TRUE(destination.isRunning());
    ASSERT_TRUE(destination.dconf({"load", "/org/gnome/desktop/"}, "[interface]\nclock-format='24h'\n"));
    destination.applyToThisProcess();

    const QString applied = receive("file-manager.ini", "[preferences]\ndefault-folder-viewer='icon-view'\n");
    const struct {
        const char* name;
        QByteArray keyfile;
    } kept[] = {
        // Settings below a blocked folder keep the whole file from being applied.
        {"desktop.ini", "[interface]\ncolor-scheme='prefer-dark'\n\n[lockdown]\ndisable-command-line=true\n"},
        // A group that is no folder of the tree.
        {"dock-and-panel.ini", "[../desktop/lockdown]\ndisable-printing=true\n"},
        // Values dconf refuses.
        {"accessibility.ini", "[interface]\ntoolkit-accessibility=not a value\n"},
        // No group of this computer.
        {"firewall.ini", "[/]\nenabled=false\n"},
    };
    QStringList received{applied};
    for (const auto& c : kept)
        received.append(receive(QString::fromLatin1(c.name), c.keyfile));
    // Not in the running user's settings folder: another account's, or no copy of ours.
    const QString elsewhere = root.write("home/bea/.config/_zuvo_settings/desktop.ini", "[interface]\nclock-format='12h'\n");
    // Written through the privileged helper into a home this user cannot look into.
    const QString unseen = root.file("home/bea/.config/_zuvo_settings/file-manager.ini");
    const QString stray = write(".config/desktop.ini", "[interface]\nclock-format='12h'\n");
    received << elsewhere << unseen << stray << home + "/.config/_zuvo_settings/missing.ini";

    QList<Item> items;
    for (const char* name : {"file-manager.ini", "firewall.ini"}) {
        Item item;
        item.relativePath = "~/.config/_zuvo_settings/" + QString::fromLatin1(name);
        items.append(item);
    }
    EXPECT_EQ(handler.preflightDestination(items),
              (QList<CategoryTransferHandler::DestinationProblem>{
                  {"~/.config/_zuvo_settings/firewall.ini", "Not a settings group this computer applies"}}));

    // What dconf refused, and another account's copies, are issues that say how to apply them;
    // what is kept on purpose is only logged.
    const QString refused = QStringLiteral("These settings could not be applied; the received file is kept. To try "
                                           "again, run: dconf load /org/gnome/desktop/a11y/ < "
                                           "~/.config/_zuvo_settings/accessibility.ini");
    const QString bea = QStringLiteral("Kept, not applied: only bea can apply these settings. Logged in as bea, run: "
                                       "dconf load /org/gnome/desktop/ < ~/.config/_zuvo_settings/desktop.ini");
    const QString beaFileManager =
        QStringLiteral("Kept, not applied: only bea can apply these settings. Logged in as bea, run: "
                       "dconf load /org/gnome/nautilus/ < ~/.config/_zuvo_settings/file-manager.ini");
    EXPECT_EQ(handler.applyReceived(received, QStringLiteral("bea")),
              (QList<CategoryTransferHandler::DestinationProblem>{
                  {home + "/.config/_zuvo_settings/accessibility.ini", refused},
                  {elsewhere, bea},
                  {unseen, beaFileManager}}));

    const DconfSettings settings;
    EXPECT_EQ(settings.read("/org/gnome/nautilus/preferences/default-folder-viewer"), QStringLiteral("'icon-view'"));
    EXPECT_FALSE(QFileInfo::exists(applied));
    for (const auto& c : kept)
        EXPECT_TRUE(QFileInfo::exists(home + "/.config/_zuvo_settings/" + c.name)) << c.name;
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo::exists(stray));
    // Nothing of what was kept reached the settings; what was there stays.
    EXPECT_FALSE(settings.read("/org/gnome/desktop/interface/color-scheme"));
    EXPECT_FALSE(settings.read("/org/gnome/desktop/lockdown/disable-command-line"));
    EXPECT_EQ(settings.read("/org/gnome/desktop/interface/clock-format"), QStringLiteral("'24h'"));
}

TEST_F(SystemSettingsHandlerTest, WithoutTheSettingsServiceNothingIsAppliedOrLost)
{
    // No bus: dconf cannot write.
    const QString file = receive("file-manager.ini", "[preferences]\ndefault-folder-viewer='list-view'\n");
    EXPECT_EQ(handler.applyReceived({file}).size(), 1) << "the user is told";
    EXPECT_TRUE(QFileInfo::exists(file));
}

// A received keyfile is read as any file of a home is: what was put at its name instead (a link
// out of the home) is not read, and the user is told.
TEST_F(SystemSettingsHandlerTest, AReceivedFileThatIsNoRegularFileOfTheHomeIsNotRead)
{
    const QString outside = root.write("outside.ini", "[interface]\nclock-format='12h'\n");
    mkdir(".config/_zuvo_settings");
    const QString linked = home + "/.config/_zuvo_settings/desktop.ini";
    ASSERT_TRUE(QFile::link(outside, linked));
    EXPECT_EQ(handler.applyReceived({linked}),
              (QList<CategoryTransferHandler::DestinationProblem>{
                  {linked, "These settings could not be read: a symbolic link out of the home"}}));
    EXPECT_TRUE(QFileInfo::exists(linked));
}

TEST(SystemSettingsKeyfiles, GroupsBelowTheGivenFoldersAreLeftOut)
{
    const QByteArray keyfile = "# a comment\n[/]\nkey=1\n\n[interface]\ntheme='a'\n\n[a11y/keyboard]\nenable=true\n\n"
                               "[a11y]\nalways-show=true\n\n[lockdownish]\nx=1\n";
    EXPECT_EQ(SystemSettingsHandler::withoutSettingsBelow(keyfile, "/org/gnome/desktop/",
                                                          {"/org/gnome/desktop/a11y/"}),
              QByteArray("# a comment\n[/]\nkey=1\n\n[interface]\ntheme='a'\n\n[lockdownish]\nx=1\n\n"));
    EXPECT_EQ(SystemSettingsHandler::groupOfFile("dock-and-panel.ini")->folder, QStringLiteral("/org/gnome/shell/"));
    EXPECT_FALSE(SystemSettingsHandler::groupOfFile("dock-and-panel"));
    EXPECT_FALSE(SystemSettingsHandler::groupOfFile("Desktop.ini"));
}

} // namespace
} // namespace zuvo
