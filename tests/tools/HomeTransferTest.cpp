// Two processes move a home shaped like a desktop user's into another account over loopback
// TLS, every category selected, each side with desktop settings of its own; in the second, each
// with an account database of its own, the two agree on the accounts first.

#include "tools/PeerProcess.h"

#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Helpers/DBusHelperConnector.h"
#include "Helpers/HelperInstaller.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferLeftovers.h"

#include "support/PrivateDconf.h"
#include "support/FakeHelper.h"
#include "support/FakePolkitAuthority.h"
#include "support/PrivateSystemBus.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/SanitizerReports.h"
#include "support/TempDir.h"
#include "support/ScopedDataHome.h"
#include "support/TestAccount.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using test::Peer;

constexpr const char* kTransferID = "4F1C2B3A-5D6E-4F70-8192-A3B4C5D6E7F8";

class HomeTransfer : public ::testing::Test {
protected:
    QString alice() const { return root.file("home/alice"); }
    QString bob() const { return root.file("home/bob"); }

    struct Homes {
        QString ann;
        QString bob;
        QString oldAccounts;
        QString newAccounts;
    };
    // Below `at`, ann's German home on the old computer and bob's English one on the new: her
    // documents folder is ~/Dokumente, and her ~/Documents from before its language changed holds
    // a file of the same name, so that both would land as bob's ~/Documents/x.txt.
    Homes germanHomeBesideAnEnglishOne(const QString& at = {})
    {
        Homes homes{root.file(at + "old/home/ann"), root.file(at + "new/home/bob"), {}, {}};
        homes.oldAccounts = root.write(at + "old/passwd", ("ann:x:1100:1100:Ann:" + homes.ann + ":/bin/sh\n").toUtf8());
        homes.newAccounts = root.write(at + "new/passwd", ("bob:x:1100:1100:Bob:" + homes.bob + ":/bin/sh\n").toUtf8());
        root.write(at + "old/home/ann/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", 0600);
        root.write(at + "old/home/ann/Dokumente/x.txt", "ann's documents\n", 0600);
        root.write(at + "old/home/ann/Documents/x.txt", "left from before\n", 0600);
        root.write(at + "new/home/bob/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", 0600);
        return homes;
    }

    // The files in ann's home that name her home, which a run rewrites for bob's; each is
    // written with "ANN" standing for her home's path.
    static const QMap<QString, QByteArray>& filesNamingTheHome()
    {
        static const QMap<QString, QByteArray> files{
            {".gitconfig", "[core]\n\texcludesfile = ANN/.config/git/ignore\n"},
            {".config/git/config", "[include]\n\tpath = ANN/.gitconfig.local\n"},
            {".config/gtk-3.0/bookmarks", "file://ANN/Dokumente Dokumente\n"},
            {".config/editor/paths.conf", "library=ANN/Dokumente/library\n"},
            {".config/Code/User/settings.json", "{\"git.defaultCloneDirectory\": \"ANN/src\"}\n"},
            {".local/share/recently-used.xbel",
             "<?xml version=\"1.0\"?>\n<xbel><bookmark href=\"file://ANN/Dokumente/report.txt\"/></xbel>\n"},
            {".bashrc", "export PATH=\"ANN/bin:$PATH\"\n"},
            {".config/JetBrains/IntelliJIdea2024.1/options/ide.xml",
             "<application><option name=\"home\" value=\"ANN/projects\"/></application>\n"},
            // Held back until its application is installed, where preferences are staged.
            {".config/org.example.Notes/notes.conf", "folder=ANN/Notes\n"},
        };
        return files;
    }

    // Below `at`, ann's home on the old computer holding the files that name it, her desktop
    // settings' keyfile among them, and a large file of her browser's, which moves last; bob's
    // home on the new computer, whose path is longer than hers, so that rewriting changes sizes.
    Homes homeTheRunRewrites(const QString& at)
    {
        Homes homes{root.file(at + "old/home/ann"), root.file(at + "new/home/bobby"), {}, {}};
        homes.oldAccounts = root.write(at + "old/passwd", ("ann:x:1100:1100:Ann:" + homes.ann + ":/bin/sh\n").toUtf8());
        homes.newAccounts = root.write(at + "new/passwd", ("bob:x:1100:1100:Bob:" + homes.bob + ":/bin/sh\n").toUtf8());
        const QByteArray ann = QFile::encodeName(homes.ann);
        for (auto it = filesNamingTheHome().cbegin(); it != filesNamingTheHome().cend(); ++it)
            root.write(at + "old/home/ann/" + it.key(), QByteArray(it.value()).replace("ANN", ann), 0600);
        root.write(at + "old/home/ann/.mozilla/firefox/profiles.ini", "[Profile0]\nPath=abcd.default-release\n", 0600);
        QByteArray big(24 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + i / 251);
        root.write(at + "old/home/ann/.mozilla/firefox/abcd.default-release/places.sqlite", big, 0600);
        root.mkdir(at + "new/home/bobby");
        return homes;
    }

    // The file of bob's home and its inode, for each file that names ann's home that is there.
    std::map<QString, std::pair<QByteArray, ino_t>> rewrittenIn(const QString& bob) const
    {
        std::map<QString, std::pair<QByteArray, ino_t>> found;
        for (auto it = filesNamingTheHome().cbegin(); it != filesNamingTheHome().cend(); ++it) {
            struct stat status {};
            const QString path = bob + "/" + it.key();
            if (::stat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            found.emplace(it.key(), std::pair(file.readAll(), status.st_ino));
        }
        return found;
    }

    // The files below a home, as home-relative paths, sorted.
    static QStringList filesBelow(const QString& home)
    {
        QStringList files;
        QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(home).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    // A peer's environment: its home, where it keeps its own data, its desktop settings, and a
    // temporary folder of its own beside its home (temporaryFolderOf()).
    static QProcessEnvironment environmentOf(const QString& home, const test::PrivateDconf& settings)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QDir().mkpath(temporaryFolderOf(home));
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolderOf(home));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.zuvo.app.*.debug=false"));
        environment.insert(settings.environment());
        return environment;
    }

    static QString temporaryFolderOf(const QString& home) { return home + QStringLiteral("-tmp"); }

    // The migration log a peer wrote into a home's application folder; none unless exactly one.
    static std::optional<QJsonObject> logIn(const QString& home)
    {
        const QDir logs(home + "/.local/share/zuvo/logs");
        const QStringList files = logs.entryList({"*.json"}, QDir::Files);
        if (files.size() != 1)
            return std::nullopt;
        QFile file(logs.filePath(files.first()));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The two sides of a move of every category from ann's home into bob's, the two computers
    // agreeing on the accounts of their databases first; `sourceOptions` and
    // `destinationOptions` go to each side besides. The destination is started first.
    std::pair<std::unique_ptr<Peer>, std::unique_ptr<Peer>>
    startMove(const QString& ann, const QString& oldAccounts, const test::PrivateDconf& annSettings, const QString& bob,
              const QString& newAccounts, const test::PrivateDconf& bobSettings, const QStringList& sourceOptions,
              const QStringList& destinationOptions)
    {
        // Beside the destination's home: one move's own.
        const QString exchange = bob + QStringLiteral("-exchange");
        QDir(exchange).removeRecursively();
        QDir().mkpath(exchange);
        const QString log = root.file("peers.log");
        auto destination = std::make_unique<Peer>(log,
                                                  QStringList{"--role", "destination", "--folder", bob, "--exchange",
                                                              exchange, "--no-progress", "--accounts", newAccounts,
                                                              "--user", "bob"}
                                                      + destinationOptions,
                                                  environmentOf(bob, bobSettings));
        auto source = std::make_unique<Peer>(log,
                                             QStringList{"--role", "source", "--folder", ann, "--exchange", exchange,
                                                         "--transfer-id", kTransferID, "--categories", "--accounts",
                                                         oldAccounts, "--user", "ann"}
                                                 + sourceOptions,
                                             environmentOf(ann, annSettings));
        return {std::move(source), std::move(destination)};
    }

    // Each side's result line of a move that startMove() starts, run to its end; none when a side
    // failed.
    std::pair<std::optional<QJsonObject>, std::optional<QJsonObject>>
    moveAgreeingOnAccounts(const QString& ann, const QString& oldAccounts, const test::PrivateDconf& annSettings,
                           const QString& bob, const QString& newAccounts, const test::PrivateDconf& bobSettings,
                           const QStringList& sourceOptions = {})
    {
        auto [source, destination] =
            startMove(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings, sourceOptions, {});
        const int received = destination->finish(120s);
        const int sent = source->finish(60s);
        EXPECT_EQ(received, 0) << root.read("peers.log").toStdString();
        EXPECT_EQ(sent, 0) << root.read("peers.log").toStdString();
        if (received != 0 || sent != 0)
            return {};
        return {source->result(), destination->result()};
    }

    static QStringList texts(const QJsonValue& array)
    {
        QStringList out;
        for (const QJsonValue& value : array.toArray())
            out.append(value.toString());
        return out;
    }

    test::TempDir root;
};

TEST_F(HomeTransfer, EveryCategoryLandsWhereItCameFromInTheOtherAccount)
{
    // Alice's home: renamed documents folder, application data of every kind, a Firefox
    // profile, a login keyring, desktop settings, and what never moves.
    const QByteArray aliceHome = QFile::encodeName(alice());
    const QMap<QString, QByteArray> moving{
        {"Dokumente/report.txt", "quarterly numbers\n"},
        {"Desktop/todo.txt", "water the plants\n"},
        {"Downloads/setup.bin", QByteArray(70'000, 'd')},
        {"Pictures/dunes.png", "png"},
        {"Music/song.ogg", "ogg"},
        {"Videos/clip.webm", "webm"},
        {".local/share/editor/recent.db", "recent"},
        {".mozilla/firefox/profiles.ini", "[Profile0]\nPath=abcd.default-release\n"},
        {".mozilla/firefox/abcd.default-release/places.sqlite", "places"},
        {".local/share/keyrings/login.keyring", "sealed with the login password"},
        {".var/app/org.example.Atlas/config/maps.ini", "[maps]\nzoom=12\n"},
        {".gitconfig", "[user]\n\tname = Alice\n"},
        {".config/git/ignore", "*.swp\n"},
        {".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n"},
        {".ssh/known_hosts", "example.org ssh-ed25519 AAAA\n"},
    };
    for (auto it = moving.cbegin(); it != moving.cend(); ++it)
        root.write("home/alice/" + it.key(), it.value(), 0600);
    root.write("home/alice/.config/editor/settings.conf", "library=" + aliceHome + "/Dokumente/library\n", 0644);
    // The keys' folder is private, and the git configuration was written long ago.
    ASSERT_EQ(::chmod(QFile::encodeName(alice() + "/.ssh").constData(), 0700), 0);
    const struct timespec longAgo[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(alice() + "/.gitconfig").constData(), longAgo, 0), 0);
    // The names of alice's user folders are her desktop's own.
    root.write("home/alice/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", 0600);
    const QStringList staying{
        "Documents/no-longer-a-user-folder.txt", ".local/share/Trash/files/deleted.txt",
        ".cache/thumbnails/large/a.png",          ".var/app/org.example.Atlas/cache/tiles.db",
        ".local/share/zuvo/transfers/7D3B1E58-2C4A-4F6E-9A0B-1E2D3C4B5A69.json",
        ".local/share/zuvo/logs/earlier.json",    ".zuvo-staged-prefs/org.example.Tool/bundle.json",
    };
    for (const QString& path : staying)
        root.write("home/alice/" + path, "alice's, never moved", 0600);

    test::PrivateDconf aliceSettings(alice() + "/.config");
    ASSERT_TRUE(aliceSettings.isRunning());
    ASSERT_TRUE(aliceSettings.dconf({"load", "/org/gnome/"}, "[desktop/interface]\ncolor-scheme='prefer-dark'\n\n"
                                                             "[desktop/background]\npicture-uri='file://"
                                                                 + aliceHome + "/Pictures/dunes.png'\n\n"
                                                                               "[desktop/lockdown]\n"
                                                                               "disable-command-line=true\n\n"
                                                                               "[shell]\nfavorite-apps=['org.example.Atlas.desktop']\n\n"
                                                                               "[nautilus/preferences]\n"
                                                                               "default-folder-viewer='list-view'\n"));
    ASSERT_TRUE(QFile::exists(alice() + "/.config/dconf/user")) << "alice's live settings database";

    // Bob's home already holds the application's own files and his settings database, and his
    // desktop names its user folders in English.
    root.write("home/bob/.local/share/zuvo/logs/bobs.json", "bob's own log", 0600);
    const QByteArray bobsFolders = "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
    root.write("home/bob/.config/user-dirs.dirs", bobsFolders, 0600);
    test::PrivateDconf bobSettings(bob() + "/.config");
    ASSERT_TRUE(bobSettings.isRunning());
    ASSERT_TRUE(bobSettings.dconf({"write", "/org/gnome/desktop/interface/clock-format", "'24h'"}));

    const QString exchange = root.mkdir("exchange");
    const QString log = root.file("peers.log");
    Peer destination(log,
                     {"--role", "destination", "--folder", bob(), "--exchange", exchange, "--conflict-policy",
                      "overwrite", "--no-progress", "--source-home", alice()},
                     environmentOf(bob(), bobSettings));
    Peer source(log,
                {"--role", "source", "--folder", alice(), "--exchange", exchange, "--transfer-id", kTransferID,
                 "--categories"},
                environmentOf(alice(), aliceSettings));
    ASSERT_EQ(destination.finish(120s), 0) << root.read("peers.log").toStdString();
    ASSERT_EQ(source.finish(60s), 0);
    const auto sent = source.result();
    const auto received = destination.result();
    ASSERT_TRUE(sent && received);
    EXPECT_TRUE((*received)["complete"].toBool());
    // The settings exported on one side and the temporary folders of both are gone with them.
    for (const QString& home : {alice(), bob()}) {
        EXPECT_EQ(QDir(temporaryFolderOf(home)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList())
            << home.toStdString();
    }
    EXPECT_EQ((*sent)["fileErrors"].toArray(), QJsonArray()) << root.read("peers.log").toStdString();
    // Said, not refused, and no failure: the Flatpak application is installed on no machine.
    EXPECT_EQ((*received)["fileErrors"].toArray(), QJsonArray());
    EXPECT_EQ((*received)["categoryIssues"].toArray(), QJsonArray());
    EXPECT_EQ((*received)["notes"].toArray(),
              QJsonArray({QJsonObject{{"file", "~/.var/app/org.example.Atlas"},
                                      {"reason", "App not installed on destination"}}}));
    EXPECT_TRUE((*sent)["verificationMismatches"].toArray().isEmpty());

    // Every category's files at the same home-relative places, byte for byte, but for alice's
    // documents: in bob's folder of that kind.
    const auto landing = [](const QString& path) {
        return path.startsWith("Dokumente/") ? "Documents/" + path.mid(10) : path;
    };
    for (auto it = moving.cbegin(); it != moving.cend(); ++it)
        EXPECT_EQ(root.read("home/bob/" + landing(it.key())), it.value()) << it.key().toStdString();
    EXPECT_FALSE(QFileInfo::exists(bob() + "/Dokumente"));
    // The developer tools keep their times, and the keys' folder stays private without the
    // helper.
    EXPECT_EQ(QFileInfo(bob() + "/.gitconfig").lastModified().toSecsSinceEpoch(), 1'600'000'000);
    struct stat keys {};
    ASSERT_EQ(::stat(QFile::encodeName(bob() + "/.ssh").constData(), &keys), 0);
    EXPECT_EQ(keys.st_mode & 0777, 0700u);
    // The old home's path is rewritten for the new one, its documents folder for bob's.
    EXPECT_EQ(root.read("home/bob/.config/editor/settings.conf"),
              "library=" + QFile::encodeName(bob()) + "/Documents/library\n");

    // The desktop settings are in bob's dconf, the old home rewritten; the lockdown is not,
    // and what bob had stays.
    EXPECT_EQ(bobSettings.dconf({"read", "/org/gnome/desktop/interface/color-scheme"}), "'prefer-dark'\n");
    EXPECT_EQ(bobSettings.dconf({"read", "/org/gnome/desktop/background/picture-uri"}),
              "'file://" + QFile::encodeName(bob()) + "/Pictures/dunes.png'\n");
    EXPECT_EQ(bobSettings.dconf({"read", "/org/gnome/shell/favorite-apps"}), "['org.example.Atlas.desktop']\n");
    EXPECT_EQ(bobSettings.dconf({"read", "/org/gnome/nautilus/preferences/default-folder-viewer"}), "'list-view'\n");
    EXPECT_EQ(bobSettings.dconf({"read", "/org/gnome/desktop/lockdown/disable-command-line"}), "");
    EXPECT_EQ(bobSettings.dconf({"read", "/org/gnome/desktop/interface/clock-format"}), "'24h'\n");
    EXPECT_FALSE(QFile::exists(bob() + "/.config/_zuvo_settings")) << "the applied keyfiles are gone";

    // Nothing of what never moves, and no copy of alice's settings database.
    for (const QString& path : staying)
        EXPECT_FALSE(QFile::exists(bob() + "/" + path)) << path.toStdString();
    EXPECT_EQ(root.read("home/bob/.config/user-dirs.dirs"), bobsFolders);
    EXPECT_EQ(root.read("home/bob/.local/share/zuvo/logs/bobs.json"), "bob's own log");
    QStringList unexpected;
    for (const QString& path : filesBelow(bob())) {
        const bool known = moving.contains(path) || path == "Documents/report.txt" || path == ".config/editor/settings.conf"
            || path == ".config/user-dirs.dirs"
            || path == ".config/dconf/user" || path.startsWith(".local/share/zuvo/");
        if (!known)
            unexpected.append(path);
    }
    EXPECT_EQ(unexpected, QStringList());
}

TEST_F(HomeTransfer, TheTwoComputersAgreeOnTheAccountsAndTheNewHomeReceivesThem)
{
    // The old computer: ann, whose desktop is in German, and a guest. The new one: bob, whose
    // desktop is in English, and carol. Each knows only its own accounts.
    const QString ann = root.file("old/home/ann");
    const QString bob = root.file("new/home/bob");
    root.mkdir("old/home/guest");
    root.mkdir("new/home/carol");
    const QString oldAccounts = root.write("old/passwd", ("ann:x:1100:1100:Ann Example:" + ann + ":/bin/sh\n"
                                                         + "guest:x:1101:1101:Guest Example:" + root.file("old/home/guest")
                                                         + ":/bin/sh\n")
                                                            .toUtf8());
    const QString newAccounts = root.write("new/passwd", ("bob:x:1100:1100:Bob Example:" + bob + ":/bin/sh\n"
                                                         + "carol:x:1101:1101:Carol Example:" + root.file("new/home/carol")
                                                         + ":/bin/sh\n")
                                                            .toUtf8());
    const QByteArray annHome = QFile::encodeName(ann);
    const QByteArray bobHome = QFile::encodeName(bob);
    root.write("old/home/ann/.config/user-dirs.dirs",
               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
               0600);
    root.write("old/home/ann/Dokumente/a.txt", "ann's letter\n", 0600);
    root.write("old/home/ann/Bilder/wall.png", "png", 0600);
    root.write("old/home/ann/.config/Code/User/settings.json",
               "{\"python.defaultInterpreterPath\": \"" + annHome + "/.venv/bin/python\"}\n", 0600);
    // A database that names the old home is never rewritten: both logs say so.
    const QByteArray library = QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\x01') + annHome + "/Music/a.ogg";
    root.write("old/home/ann/.local/share/player/library.db", library, 0600);
    test::PrivateDconf annSettings(ann + "/.config");
    ASSERT_TRUE(annSettings.isRunning());
    ASSERT_TRUE(annSettings.dconf({"write", "/org/gnome/desktop/background/picture-uri",
                                   "'file://" + annHome + "/Bilder/wall.png'"}));

    // Bob's documents folder is there and empty: the source's own holds a file, his none.
    const QByteArray bobsFolders = "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                   "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    root.write("new/home/bob/.config/user-dirs.dirs", bobsFolders, 0600);
    root.mkdir("new/home/bob/Documents");
    test::PrivateDconf bobSettings(bob + "/.config");
    ASSERT_TRUE(bobSettings.isRunning());

    const auto [sent, received] =
        moveAgreeingOnAccounts(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings);
    ASSERT_TRUE(sent && received);

    // Both account stages show ann → bob: the source its own accounts as "from" and the new
    // computer's as "into", the destination the other way round; the existing-files warning
    // is about bob's home, which holds nothing.
    const QJsonObject shownOld = (*sent)["accounts"].toObject();
    const QJsonObject shownNew = (*received)["accounts"].toObject();
    for (const QJsonObject& shown : {shownOld, shownNew}) {
        EXPECT_EQ(shown["from"].toString(), "ann");
        EXPECT_EQ(shown["into"].toString(), "bob");
        EXPECT_EQ(texts(shown["sourceAccounts"]), QStringList({"ann", "guest"}));
        EXPECT_EQ(texts(shown["destinationAccounts"]), QStringList({"bob", "carol"}));
    }
    ASSERT_TRUE(shownOld.contains("destinationHasFiles")) << "the new computer tells";
    EXPECT_FALSE(shownOld["destinationHasFiles"].toBool());

    // Ann's user folders land in bob's of the same kind; his desktop's names stay his.
    EXPECT_EQ(root.read("new/home/bob/Documents/a.txt"), "ann's letter\n");
    EXPECT_EQ(root.read("new/home/bob/Pictures/wall.png"), "png");
    EXPECT_FALSE(QFileInfo::exists(bob + "/Dokumente"));
    EXPECT_FALSE(QFileInfo::exists(bob + "/Bilder"));
    EXPECT_EQ(root.read("new/home/bob/.config/user-dirs.dirs"), bobsFolders);
    // The settings and the editor's settings name bob's home, and his folder of the kind.
    EXPECT_EQ(bobSettings.dconf({"read", "/org/gnome/desktop/background/picture-uri"}),
              "'file://" + bobHome + "/Pictures/wall.png'\n");
    EXPECT_EQ(root.read("new/home/bob/.config/Code/User/settings.json"),
              "{\"python.defaultInterpreterPath\": \"" + bobHome + "/.venv/bin/python\"}\n");

    // Both logs record the pair and the destination's rewrites, the editor's settings among them.
    for (const QString& home : {ann, bob}) {
        const std::optional<QJsonObject> written = logIn(home);
        ASSERT_TRUE(written) << home.toStdString();
        EXPECT_TRUE((*written)["userMappingApplied"].toBool());
        EXPECT_EQ((*written)["sourceUsername"].toString(), "ann");
        EXPECT_EQ((*written)["destinationUsername"].toString(), "bob");
        QStringList rewritten;
        for (const QJsonValue& rewrite : (*written)["pathRewrites"].toArray())
            rewritten.append(rewrite.toObject()["filePath"].toString());
        EXPECT_TRUE(rewritten.contains(bob + "/.config/Code/User/settings.json"))
            << rewritten.join(", ").toStdString();
        const QJsonArray notRewritten = (*written)["notRewritten"].toArray();
        ASSERT_EQ(notRewritten.size(), 1) << home.toStdString();
        EXPECT_EQ(notRewritten[0]["path"].toString(), "~/.local/share/player/library.db");
        EXPECT_EQ(notRewritten[0]["reason"].toString(), "A database: its contents are never rewritten");
    }
    EXPECT_EQ(root.read("new/home/bob/.local/share/player/library.db"), library);
}

// ann's desktop is German and keeps her documents in ~/Dokumente; a plain ~/Documents is left
// from before its language changed, and both hold an x.txt. bob's desktop is English, so both
// files would land as his ~/Documents/x.txt. The review names that place, both files arrive, the
// leftover's beside the other under a name that says where it came from, and both logs list it.
TEST_F(HomeTransfer, TwoFilesForOnePlaceBothArriveAndBothComputersSaySo)
{
    const auto [ann, bob, oldAccounts, newAccounts] = germanHomeBesideAnEnglishOne();
    test::PrivateDconf annSettings(ann + "/.config");
    test::PrivateDconf bobSettings(bob + "/.config");
    ASSERT_TRUE(annSettings.isRunning() && bobSettings.isRunning());

    // In the home-folder picker ann chose her documents and the leftover folder.
    const auto [sent, received] = moveAgreeingOnAccounts(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings,
                                                         {"--user-folders", "~/Dokumente,~/Documents"});
    ASSERT_TRUE(sent && received);
    EXPECT_EQ((*sent)["fileErrors"].toArray(), QJsonArray());
    EXPECT_EQ((*received)["fileErrors"].toArray(), QJsonArray());

    const QJsonArray shared{QJsonObject{{"relativePath", "~/Documents/x.txt"},
                                        {"categoryID", "userFiles"},
                                        {"place", "~/Documents/x.txt"},
                                        {"placedAs", "~/Documents/x (from Documents).txt"},
                                        {"keptBy", "~/Dokumente/x.txt"}}};
    EXPECT_EQ((*sent)["sharedPlaces"].toArray(), shared) << "what the review names";
    EXPECT_EQ(root.read("new/home/bob/Documents/x.txt"), "ann's documents\n");
    EXPECT_EQ(root.read("new/home/bob/Documents/x (from Documents).txt"), "left from before\n");
    for (const auto& side : {sent, received}) {
        EXPECT_TRUE((*side)["complete"].toBool());
        const QJsonObject written = (*side)["log"].toObject();
        EXPECT_EQ(written["sharedPlaces"].toArray(), shared) << (*side)["role"].toString().toStdString();
        EXPECT_EQ(written["conflictsResolved"].toArray(), QJsonArray()) << "neither met the other";
    }
}

// The same two files, and bob already has a file of his own named as the leftover would land.
// Whatever the policy for files he has, his file keeps its bytes: the leftover takes the next
// free name, the review names that place, and both logs and both completions name it.
TEST_F(HomeTransfer, ANameBesideThatTheDestinationHoldsKeepsItsFileAndTheLeftoverTakesTheNextName)
{
    for (const char* policy : {"overwrite", "skip"}) {
        SCOPED_TRACE(policy);
        // Each policy's move between computers of its own.
        const QString at = QString::fromLatin1(policy) + QLatin1Char('/');
        const auto [ann, bob, oldAccounts, newAccounts] = germanHomeBesideAnEnglishOne(at);
        root.write(at + "new/home/bob/Documents/x (from Documents).txt", "bob's own\n", 0600);
        test::PrivateDconf annSettings(ann + "/.config");
        test::PrivateDconf bobSettings(bob + "/.config");
        ASSERT_TRUE(annSettings.isRunning() && bobSettings.isRunning());

        const auto [sent, received] =
            moveAgreeingOnAccounts(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings,
                                   {"--user-folders", "~/Dokumente,~/Documents", "--conflict-policy", policy});
        ASSERT_TRUE(sent && received);
        EXPECT_EQ(root.read(at + "new/home/bob/Documents/x (from Documents).txt"), "bob's own\n");
        EXPECT_EQ(root.read(at + "new/home/bob/Documents/x (from Documents, 2).txt"), "left from before\n");
        EXPECT_EQ(root.read(at + "new/home/bob/Documents/x.txt"), "ann's documents\n");

        const QString placedAs = QStringLiteral("~/Documents/x (from Documents, 2).txt");
        const QJsonArray shared{QJsonObject{{"relativePath", "~/Documents/x.txt"},
                                            {"categoryID", "userFiles"},
                                            {"place", "~/Documents/x.txt"},
                                            {"placedAs", placedAs},
                                            {"keptBy", "~/Dokumente/x.txt"}}};
        EXPECT_EQ((*sent)["sharedPlaces"].toArray(), shared) << "what the review names";
        EXPECT_FALSE(texts((*sent)["reviewedConflicts"]).contains("~/Documents/x (from Documents).txt"))
            << "the review says nothing of bob's file would be replaced or kept";
        for (const auto& side : {sent, received}) {
            const std::string role = (*side)["role"].toString().toStdString();
            EXPECT_TRUE((*side)["complete"].toBool()) << role;
            EXPECT_EQ((*side)["fileErrors"].toArray(), QJsonArray()) << role;
            const QJsonObject written = (*side)["log"].toObject();
            EXPECT_EQ(written["sharedPlaces"].toArray(), shared) << role;
            EXPECT_EQ(written["conflictsResolved"].toArray(), QJsonArray()) << role << ": nothing met bob's file";
            // What the completion lists among its notes.
            const QJsonArray notes = written["notes"].toArray();
            ASSERT_EQ(notes.size(), 1) << role;
            EXPECT_EQ(notes.at(0)["path"].toString(), "~/Documents/x.txt") << role;
            EXPECT_TRUE(notes.at(0)["reason"].toString().contains(placedAs)) << role;
        }
    }
}

// The same two files for one place, and three ways the destination ends it: it closes the
// connection once the transfer is complete, or its acknowledgement of the file placed beside the
// other names that place with a number, or its answer to the review names where the file will
// land with a number; the source cannot read either. Either way both programs end as programs
// end, the source's result says how it went, and no sanitizer reports anything of either.
TEST_F(HomeTransfer, BothComputersEndCleanlyWhenTheDestinationClosesOrAnswersAFileUnreadably)
{
    struct Case {
        const char* name;
        QStringList destinationOptions;
        bool complete;
    };
    const Case cases[] = {
        {"closes after the transfer", {}, true},
        {"answers the file beside unreadably", {"--placed-as-of-wrong-type", "~/Documents/x.txt"}, false},
        {"answers the review unreadably", {"--placed-beside-of-wrong-type"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QLatin1Char('/');
        const auto [ann, bob, oldAccounts, newAccounts] = germanHomeBesideAnEnglishOne(at);
        const QString exchange = root.mkdir(at + "exchange");
        const QString log = root.file(at + "peers.log");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.zuvo.app.*.debug=false"));
        QProcessEnvironment destinationEnvironment = environment;
        destinationEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), bob + QStringLiteral("/.local/share"));
        QProcessEnvironment sourceEnvironment = environment;
        sourceEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), ann + QStringLiteral("/.local/share"));
        Peer destination(log,
                         QStringList{"--role", "destination", "--folder", bob, "--exchange", exchange, "--no-progress",
                                     "--accounts", newAccounts, "--user", "bob"}
                             + c.destinationOptions,
                         destinationEnvironment);
        Peer source(log,
                    {"--role", "source", "--folder", ann, "--exchange", exchange, "--transfer-id", kTransferID,
                     "--accounts", oldAccounts, "--user", "ann"},
                    sourceEnvironment);
        // A program that ends otherwise (a signal, an abort) finishes with -1.
        const int status = c.complete ? 0 : 1;
        EXPECT_EQ(destination.finish(120s), status) << root.read(at + "peers.log").toStdString();
        EXPECT_EQ(source.finish(60s), status) << root.read(at + "peers.log").toStdString();
        const auto sent = source.result();
        ASSERT_TRUE(sent && destination.result()) << "both said how it went";
        EXPECT_EQ((*sent)["complete"].toBool(), c.complete);
        if (!c.complete) {
            EXPECT_TRUE((*sent)["error"].toString().contains("placed"))
                << (*sent)["error"].toString().toStdString();
            EXPECT_EQ((*sent)["log"].toObject()["overallStatus"].toString(), "failed");
        }
        EXPECT_EQ(test::SanitizerReports::take(), QStringList()) << "neither program reported a fault";
    }
}

// The leftover x.txt of the same two folders lands beside the other once; moved again, under
// either policy, or resumed after the destination was killed right after it landed (before any
// checkpoint named it), it is not put down again: the name beside that holds its bytes is that
// file. bob's documents hold the two files each time, and both logs name where the leftover is.
TEST_F(HomeTransfer, AFileBesideAnotherIsPutDownOnceHoweverOftenTheMigrationRuns)
{
    const QString planned = QStringLiteral("~/Documents/x (from Documents).txt");
    const QJsonArray shared{QJsonObject{{"relativePath", "~/Documents/x.txt"},
                                        {"categoryID", "userFiles"},
                                        {"place", "~/Documents/x.txt"},
                                        {"placedAs", planned},
                                        {"keptBy", "~/Dokumente/x.txt"}}};
    struct Case {
        const char* what;
        const char* policy;
        // The first move is killed right after the leftover landed, and the second resumes it.
        bool killed;
        // What the second move's logs say became of the two files it met.
        QStringList conflicts;
    };
    const Case cases[] = {
        {"moved again under Skip", "skip", false, {"~/Documents/x.txt: skipped", "~/Dokumente/x.txt: skipped"}},
        {"moved again under Overwrite", "overwrite", false, {}},
        {"resumed after a kill", "overwrite", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case between computers of its own.
        const QString at = QString::fromLatin1(c.what) + QLatin1Char('/');
        const auto [ann, bob, oldAccounts, newAccounts] = germanHomeBesideAnEnglishOne(at);
        test::PrivateDconf annSettings(ann + "/.config");
        test::PrivateDconf bobSettings(bob + "/.config");
        ASSERT_TRUE(annSettings.isRunning() && bobSettings.isRunning());
        const QStringList options{"--user-folders", "~/Dokumente,~/Documents", "--conflict-policy", c.policy};
        const auto bobsDocuments = [&] {
            return QDir(bob + "/Documents").entryList(QDir::Files | QDir::Hidden, QDir::Name);
        };
        const QStringList once{"x (from Documents).txt", "x.txt"};

        if (c.killed) {
            auto [source, destination] = startMove(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings,
                                                   options, {"--exit-once-placed", planned});
            destination->finish(120s);
            source->finish(60s);
            ASSERT_EQ(root.read(at + "new/home/bob/Documents/x (from Documents).txt"), "left from before\n");
            // As a kill before the next save leaves it: no checkpoint names the file yet. (One
            // killed before its first save left none, and the next move is a new one.)
            const QString checkpoint = bob + "/.local/share/zuvo/transfers/" + kTransferID + ".json";
            QFile saved(checkpoint);
            if (saved.open(QIODevice::ReadOnly)) {
                std::optional<ResumeState> state = json::tryDecode<ResumeState>(saved.readAll());
                saved.close();
                ASSERT_TRUE(state);
                state->completedFiles.removeAll("~/Documents/x.txt");
                state->placedBeside.erase("~/Documents/x.txt");
                ASSERT_TRUE(AtomicFile::write(checkpoint, state->encoded(), 0600));
            }
        } else {
            const auto [sent, received] = moveAgreeingOnAccounts(ann, oldAccounts, annSettings, bob, newAccounts,
                                                                 bobSettings, options);
            ASSERT_TRUE(sent && received);
        }
        EXPECT_EQ(bobsDocuments(), once);

        const auto [sent, received] =
            moveAgreeingOnAccounts(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings, options);
        ASSERT_TRUE(sent && received);
        EXPECT_EQ(bobsDocuments(), once) << "nothing is put down a second time";
        EXPECT_EQ(root.read(at + "new/home/bob/Documents/x (from Documents).txt"), "left from before\n");
        EXPECT_EQ(root.read(at + "new/home/bob/Documents/x.txt"), "ann's documents\n");
        for (const auto& side : {sent, received}) {
            const std::string role = (*side)["role"].toString().toStdString();
            EXPECT_TRUE((*side)["complete"].toBool()) << role;
            EXPECT_EQ((*side)["fileErrors"].toArray(), QJsonArray()) << role;
            const QJsonObject written = (*side)["log"].toObject();
            EXPECT_EQ(written["sharedPlaces"].toArray(), shared) << role;
            QStringList conflicts;
            for (const QJsonValue& conflict : written["conflictsResolved"].toArray())
                conflicts.append(conflict["relativePath"].toString() + ": " + conflict["resolution"].toString());
            conflicts.sort();
            EXPECT_EQ(conflicts, c.conflicts) << role;
            EXPECT_EQ(written["notes"].toArray(), QJsonArray()) << role << ": it landed nowhere else";
        }
    }
}

// The same two files, bob holding a file of his own at the first name beside, and a large file
// behind them that the destination's user cancels in. The cancel removes what the run placed,
// the leftover at the next name beside among it: afterwards both accounts and both logs name the
// same places, none for a file the cancel removed, and bob's own file is named by neither. A
// destination whose account after the cancel also names files outside the transfer, and the
// source by another name, adds none of that to the source's account or log.
TEST_F(HomeTransfer, AfterACancelBothComputersNameOnlyWhatIsThere)
{
    for (const bool hostile : {false, true}) {
        SCOPED_TRACE(hostile ? "a hostile destination" : "a sound destination");
        const QString at = QString::fromLatin1(hostile ? "hostile/" : "sound/");
        const auto [ann, bob, oldAccounts, newAccounts] = germanHomeBesideAnEnglishOne(at);
        root.write(at + "new/home/bob/Documents/x (from Documents).txt", "bob's own\n", 0600);
        QByteArray big(24 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + i / 251);
        root.write(at + "old/home/ann/.local/share/editor/big.bin", big, 0600);
        test::PrivateDconf annSettings(ann + "/.config");
        test::PrivateDconf bobSettings(bob + "/.config");
        ASSERT_TRUE(annSettings.isRunning() && bobSettings.isRunning());

        QStringList destinationOptions{"--cancel-at-bytes", QString::number(4 * 1024 * 1024)};
        if (hostile)
            destinationOptions.append("--hostile-after-cancel");
        auto [source, destination] = startMove(
            ann, oldAccounts, annSettings, bob, newAccounts, bobSettings,
            {"--user-folders", "~/Dokumente,~/Documents", "--conflict-policy", "skip", "--max-mbps", "80"},
            destinationOptions);
        EXPECT_EQ(destination->finish(120s), 1) << root.read("peers.log").toStdString();
        EXPECT_EQ(source->finish(60s), 1);
        const auto sent = source->result();
        const auto received = destination->result();
        ASSERT_TRUE(sent && received);
        EXPECT_EQ(QDir(bob + "/Documents").entryList(QDir::Files | QDir::Hidden), QStringList{"x (from Documents).txt"})
            << "what the run placed goes";
        EXPECT_EQ(root.read(at + "new/home/bob/Documents/x (from Documents).txt"), "bob's own\n");

        const QJsonArray shared{QJsonObject{{"relativePath", "~/Documents/x.txt"},
                                            {"categoryID", "userFiles"},
                                            {"place", "~/Documents/x.txt"},
                                            {"placedAs", ""},
                                            {"keptBy", "~/Dokumente/x.txt"}}};
        for (const auto& side : {sent, received}) {
            const std::string role = (*side)["role"].toString().toStdString();
            EXPECT_TRUE((*side)["cancelled"].toBool()) << role;
            const QJsonObject written = (*side)["log"].toObject();
            EXPECT_EQ(written["sharedPlaces"].toArray(), shared) << role << ": the plan, and no place taken";
            EXPECT_EQ(written["sourceHostname"], "source-peer") << role;
            EXPECT_EQ(written["destinationHostname"], "destination-peer") << role;
        }
        for (const char* list : {"sharedPlaces", "conflictsResolved", "fileIssues", "categoriesTransferred"}) {
            EXPECT_EQ((*sent)["log"][list], (*received)["log"][list]) << list << ": what each side logged alike";
        }
        const QByteArray sourceSays = QJsonDocument(*sent).toJson();
        EXPECT_FALSE(sourceSays.contains("/etc/")) << "nothing outside the transfer";
        EXPECT_FALSE(sourceSays.contains("hostile-peer")) << "the source names itself";
    }
}

// A home whose files the run rewrites for the new home moves once; the same migration again,
// nothing changed on either computer: every rewritten file is the run's own. Under "Overwrite
// destination" none is replaced (each keeps its inode and bytes) and neither log names a
// conflict; under "Skip existing files" each is the same file, skipped as a copy, none kept as
// one that differs.
TEST_F(HomeTransfer, AnUnchangedRunAgainTakesEveryFileItRewroteForItsOwn)
{
    for (const QString& policy : {QStringLiteral("overwrite"), QStringLiteral("skip")}) {
        SCOPED_TRACE(policy.toStdString());
        const auto [ann, bob, oldAccounts, newAccounts] = homeTheRunRewrites(policy + "/");
        test::PrivateDconf annSettings(ann + "/.config");
        test::PrivateDconf bobSettings(bob + "/.config");
        ASSERT_TRUE(annSettings.isRunning() && bobSettings.isRunning());
        const QStringList options{"--conflict-policy", policy};
        {
            const auto [sent, received] =
                moveAgreeingOnAccounts(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings, options);
            ASSERT_TRUE(sent && received);
            EXPECT_TRUE((*received)["complete"].toBool());
        }
        const auto first = rewrittenIn(bob);
        ASSERT_EQ(first.size(), size_t(filesNamingTheHome().size()));
        for (const auto& [path, file] : first) {
            EXPECT_TRUE(file.first.contains(QFile::encodeName(bob))) << path.toStdString() << ": rewritten";
            EXPECT_FALSE(file.first.contains(QFile::encodeName(ann) + "/")) << path.toStdString();
        }

        const auto [sent, received] =
            moveAgreeingOnAccounts(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings, options);
        ASSERT_TRUE(sent && received);
        EXPECT_EQ(rewrittenIn(bob), first) << "the same files, with the same bytes";
        for (const auto& side : {sent, received}) {
            const std::string role = (*side)["role"].toString().toStdString();
            EXPECT_TRUE((*side)["complete"].toBool()) << role;
            EXPECT_EQ((*side)["log"]["verificationMismatches"].toArray(), QJsonArray()) << role;
            const QJsonArray conflicts = (*side)["log"]["conflictsResolved"].toArray();
            if (policy == QLatin1String("overwrite")) {
                EXPECT_EQ(conflicts, QJsonArray()) << role;
                continue;
            }
            for (const QJsonValue& each : conflicts) {
                const std::string path = each["relativePath"].toString().toStdString();
                EXPECT_EQ(each["resolution"].toString(), QStringLiteral("skipped")) << role << " " << path;
                EXPECT_TRUE(each["keptCopy"].toBool()) << role << " " << path << ": the same file";
            }
        }
    }
}

// The same home received into bob's while the program's own home is another (as when it
// receives into another account's): the desktop settings are kept, not applied, and both logs
// tell bob how to apply them. The destination is asked to end in the browser's large file, after
// the settings, and a new migration goes on from it under "Skip existing files": it still tells how
// to apply them, and counts none of the files the first run rewrote as a conflict.
TEST_F(HomeTransfer, AResumeKeepsEveryKeptNotAppliedLineAndCountsTheRewrittenFilesAsDone)
{
    const auto [ann, bob, oldAccounts, newAccounts] = homeTheRunRewrites({});
    test::PrivateDconf annSettings(ann + "/.config");
    ASSERT_TRUE(annSettings.isRunning());
    ASSERT_TRUE(annSettings.dconf({"write", "/org/gnome/desktop/background/picture-uri",
                                   "'file://" + QFile::encodeName(ann) + "/Pictures/dunes.png'"}));
    const QString own = root.mkdir("new/home/program");
    test::PrivateDconf ownSettings(own + "/.config");
    ASSERT_TRUE(ownSettings.isRunning());
    const auto keptNotApplied = [](const QJsonObject& result) {
        QStringList lines;
        for (const QJsonValue& issue : result["log"]["categoryIssues"].toArray()) {
            if (issue["reason"].toString().startsWith("Kept, not applied"))
                lines.append(issue["path"].toString());
        }
        return lines;
    };

    auto [source, destination] =
        startMove(ann, oldAccounts, annSettings, bob, newAccounts, ownSettings,
                  {"--max-mbps", "80", "--conflict-policy", "skip"},
                  {"--home", own, "--end-at-bytes", QString::number(8 * 1024 * 1024)});
    EXPECT_EQ(destination->finish(120s), 1) << root.read("peers.log").toStdString();
    EXPECT_EQ(source->finish(60s), 1);
    const auto cut = destination->result();
    ASSERT_TRUE(cut);
    const QStringList told = keptNotApplied(*cut);
    ASSERT_FALSE(told.isEmpty()) << "the first run kept the settings, not applied";

    // A new migration between the same two computers, which goes on from the cut one.
    auto [again, receiving] = startMove(
        ann, oldAccounts, annSettings, bob, newAccounts, ownSettings,
        {"--transfer-id", "5B2E3C4D-6E7F-4081-92A3-B4C5D6E7F809", "--conflict-policy", "skip"}, {"--home", own});
    EXPECT_EQ(receiving->finish(120s), 0) << root.read("peers.log").toStdString();
    EXPECT_EQ(again->finish(60s), 0);
    const auto sent = again->result();
    const auto received = receiving->result();
    ASSERT_TRUE(sent && received);
    for (const auto& side : {sent, received}) {
        const std::string role = (*side)["role"].toString().toStdString();
        EXPECT_TRUE((*side)["complete"].toBool()) << role;
        EXPECT_EQ(keptNotApplied(*side), told) << role << ": still told how to apply them";
        EXPECT_EQ((*side)["log"]["conflictsResolved"].toArray(), QJsonArray())
            << role << QJsonDocument((*side)["log"]["conflictsResolved"].toArray()).toJson().toStdString();
    }
}

// Into the running user's own home, the run stages the notes application's settings it rewrote,
// waiting for their application; the destination's user then cancels in the browser's large
// file. The cancel takes the staged file back as the run left it, rewritten: the store goes,
// nothing of ann's is left, no file is said to have been kept as changed, and no rewrite of a
// file that is gone is named.
TEST_F(HomeTransfer, ACancelIntoTheOwnHomeRemovesTheStagedFileItRewrote)
{
    const auto [ann, bob, oldAccounts, newAccounts] = homeTheRunRewrites({});
    test::PrivateDconf annSettings(ann + "/.config");
    test::PrivateDconf bobSettings(bob + "/.config");
    ASSERT_TRUE(annSettings.isRunning() && bobSettings.isRunning());
    const QString applications = root.mkdir("applications");

    auto [source, destination] =
        startMove(ann, oldAccounts, annSettings, bob, newAccounts, bobSettings, {"--max-mbps", "80"},
                  {"--stage-preferences", applications, "--cancel-at-bytes", QString::number(8 * 1024 * 1024)});
    EXPECT_EQ(destination->finish(120s), 1) << root.read("peers.log").toStdString();
    EXPECT_EQ(source->finish(60s), 1);
    const auto sent = source->result();
    const auto received = destination->result();
    ASSERT_TRUE(sent && received);
    EXPECT_FALSE(QFileInfo::exists(bob + "/.zuvo-staged-prefs")) << "the store the run made goes with what it held";
    QStringList left = filesBelow(bob);
    left.removeIf([](const QString& path) { return path.startsWith(".config/dconf/") || path.startsWith(".local/share/zuvo/"); });
    EXPECT_EQ(left, QStringList()) << "nothing of ann's stays";
    for (const auto& side : {sent, received}) {
        const std::string role = (*side)["role"].toString().toStdString();
        EXPECT_TRUE((*side)["cancelled"].toBool()) << role;
        EXPECT_EQ((*side)["log"]["conflictsResolved"].toArray(), QJsonArray()) << role << ": nothing kept";
        EXPECT_EQ((*side)["log"]["pathRewrites"].toArray(), QJsonArray()) << role << ": no rewrite of a file removed";
    }
}

// ann keeps copies of two old computers' homes, hers and bob's, in her own home. Moved into
// bob's account, each copy lands where it was and as it was: the rewrite of ann's home into bob's
// is for what settings hold, and never moves a path that merely names one.
TEST_F(HomeTransfer, ABackupOfTwoHomesKeepsBothCopiesAtTheirOwnPathsUnchanged)
{
    const QString ann = root.file("old/home/ann");
    const QString bob = root.file("new/home/bob");
    const QString oldAccounts = root.write("old/passwd", ("ann:x:1100:1100:Ann:" + ann + ":/bin/sh\n").toUtf8());
    const QString newAccounts = root.write("new/passwd", ("bob:x:1100:1100:Bob:" + bob + ":/bin/sh\n").toUtf8());
    const QByteArray annsCopy = "ann's, naming /home/ann/Documents\n";
    const QByteArray bobsCopy = "bob's, naming /home/bob/Documents\n";
    root.write("old/home/ann/old/home/ann/x", annsCopy, 0600);
    root.write("old/home/ann/old/home/bob/x", bobsCopy, 0600);
    root.mkdir("new/home/bob");

    const QString exchange = root.mkdir("exchange");
    const QString log = root.file("peers.log");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.zuvo.app.*.debug=false"));
    QProcessEnvironment destinationEnvironment = environment;
    destinationEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), bob + QStringLiteral("/.local/share"));
    QProcessEnvironment sourceEnvironment = environment;
    sourceEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), ann + QStringLiteral("/.local/share"));
    Peer destination(log,
                     {"--role", "destination", "--folder", bob, "--exchange", exchange, "--no-progress", "--accounts",
                      newAccounts, "--user", "bob"},
                     destinationEnvironment);
    Peer source(log,
                {"--role", "source", "--folder", ann, "--exchange", exchange, "--transfer-id", kTransferID,
                 "--accounts", oldAccounts, "--user", "ann"},
                sourceEnvironment);
    ASSERT_EQ(destination.finish(120s), 0) << root.read("peers.log").toStdString();
    ASSERT_EQ(source.finish(60s), 0) << root.read("peers.log").toStdString();
    const auto received = destination.result();
    ASSERT_TRUE(received);
    EXPECT_TRUE((*received)["complete"].toBool());
    EXPECT_EQ((*received)["accounts"].toObject()["from"].toString(), "ann");
    EXPECT_EQ((*received)["accounts"].toObject()["into"].toString(), "bob");

    EXPECT_EQ(root.read("new/home/bob/old/home/ann/x"), annsCopy);
    EXPECT_EQ(root.read("new/home/bob/old/home/bob/x"), bobsCopy);
    EXPECT_EQ((*received)["account"].toObject()["entries"].toObject()["conflicts"].toArray(), QJsonArray())
        << "neither copy met the other";
}

// The roads by which bob's home receives: bob's own program, or root's for bob.
struct Road {
    const char* name;
    bool asRoot;
};
constexpr Road kRoadsIntoBobsHome[] = {{"bob's own program", false}, {"root's program for bob", true}};

// Below `at`, ann's home with a file for a folder of root's, one for a folder of carol's and one
// for bob; bob's home, made afresh, holding root's read-only ~/rootowned and carol's ~/carols, each
// with a time long ago. The paths of ann's home and of the two folders.
struct FoldersOfOthers {
    QString ann;
    QString roots;
    QString carols;
};
FoldersOfOthers homeWithFoldersOfOthers(const test::TempDir& root, const QString& at, const test::TestAccount& bob,
                                        const test::TestAccount& carol)
{
    FoldersOfOthers homes{root.file(at + "ann"), bob.file("rootowned"), bob.file("carols")};
    root.write(at + "ann/rootowned/a.txt", "for root's folder\n", 0644);
    root.write(at + "ann/carols/b.txt", "for carol's folder\n", 0644);
    root.write(at + "ann/Music/c.txt", "for bob\n", 0644);
    QDir(bob.home()).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(bob.home()));
    EXPECT_EQ(::chown(QFile::encodeName(bob.home()).constData(), bob.uid(), bob.gid()), 0);
    const struct timespec longAgo[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    for (const auto& [folder, owner, mode] :
         {std::tuple(homes.roots, uid_t(0), 0555), std::tuple(homes.carols, carol.uid(), 0755)}) {
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), owner, owner), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), longAgo, 0), 0);
    }
    return homes;
}

// ann's home `ann` moved into bob's by `road`, as the run named `run` below `at`, with
// `sourceOptions` besides; each side's result line, none when a side did not end.
std::pair<std::optional<QJsonObject>, std::optional<QJsonObject>>
moveIntoBobsHome(const test::TempDir& root, const QString& at, const QString& ann, const test::TestAccount& bob,
                 const Road& road, const QString& run, const QStringList& sourceOptions = {})
{
    const QString oldAccounts = root.write(at + "old-passwd", ("ann:x:1100:1100:Ann:" + ann + ":/bin/sh\n").toUtf8());
    const QString newAccounts =
        root.write(at + "new-passwd", bob.name().toUtf8() + ":x:" + QByteArray::number(bob.uid()) + ":"
                                          + QByteArray::number(bob.gid()) + ":Bob:" + QFile::encodeName(bob.home())
                                          + ":/bin/sh\n");
    const QString exchange = root.mkdir(at + run + "-exchange", 0777);
    const QString log = root.file(at + "peers.log");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.zuvo.app.*.debug=false"));
    QProcessEnvironment sourceEnvironment = environment;
    sourceEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), ann + QStringLiteral("/.local/share"));
    // Root's program keeps its own data in its own place; bob's in his home.
    QProcessEnvironment destinationEnvironment = environment;
    const QString state = road.asRoot ? root.mkdir(at + "root-state") : bob.file(".local/share");
    destinationEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), state);
    destinationEnvironment.insert(QStringLiteral("TMPDIR"), road.asRoot ? root.mkdir(at + "root-tmp") : bob.home());
    QStringList destinationOptions{"--role",   "destination", "--folder", bob.home(), "--exchange", exchange,
                                   "--no-progress", "--accounts", newAccounts, "--user", bob.name()};
    if (road.asRoot)
        destinationOptions << "--as-root" << "--no-helper";
    const std::optional<std::pair<uid_t, gid_t>> runAs =
        road.asRoot ? std::nullopt : std::optional(std::pair(bob.uid(), bob.gid()));
    Peer destination(log, destinationOptions, destinationEnvironment, runAs);
    Peer source(log,
                QStringList{"--role", "source", "--folder", ann, "--exchange", exchange, "--transfer-id", kTransferID,
                            "--accounts", oldAccounts, "--user", "ann", "--no-helper"}
                    + sourceOptions,
                sourceEnvironment);
    destination.finish(120s);
    source.finish(60s);
    return {source.result(), destination.result()};
}

// bob's home holds a read-only folder of root's and a folder of carol's, and the source sends a
// file into each. Whether bob's own program receives them or root's receives them for bob,
// neither is put there: both computers name each with why, in their results and their logs, the
// two folders keep their modes and times, and the rest arrives as bob's.
TEST_F(HomeTransfer, NothingLandsInAFolderOfAnotherAccountAndBothComputersSayWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the accounts are made with useradd, which needs root";
    test::TestAccount bob;
    test::TestAccount carol;
    ASSERT_TRUE(bob.isValid() && carol.isValid());
    // bob's program reaches what the test gives it.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    for (const Road& road : kRoadsIntoBobsHome) {
        SCOPED_TRACE(road.name);
        const QString at = QString::fromLatin1(road.name).replace(QLatin1Char(' '), QLatin1Char('-')) + '/';
        const auto [ann, roots, carols] = homeWithFoldersOfOthers(root, at, bob, carol);
        const auto [sent, received] = moveIntoBobsHome(root, at, ann, bob, road, "first");
        ASSERT_TRUE(sent && received) << root.read(at + "peers.log").toStdString();

        const std::map<QString, QString> refused{
            {"~/rootowned/a.txt", "The folder " + roots + " belongs to another account (root): nothing is put in it"},
            {"~/carols/b.txt",
             "The folder " + carols + " belongs to another account (" + carol.name() + "): nothing is put in it"},
        };
        for (const auto& side : {sent, received}) {
            const std::string role = (*side)["role"].toString().toStdString();
            EXPECT_NE((*side)["outcome"].toString(), "Your data has been transferred successfully") << role;
            std::map<QString, QString> named;
            for (const QJsonValue& error : (*side)["fileErrors"].toArray())
                named[error["file"].toString()] = error["error"].toString();
            std::map<QString, QString> logged;
            for (const QJsonValue& issue : (*side)["log"].toObject()["fileIssues"].toArray())
                logged[issue["path"].toString()] = issue["reason"].toString();
            for (const std::map<QString, QString>* told : {&named, &logged}) {
                ASSERT_EQ(told->size(), refused.size()) << role;
                for (const auto& [path, why] : refused) {
                    ASSERT_TRUE(told->count(path)) << role << " " << path.toStdString();
                    EXPECT_TRUE(told->at(path).startsWith(why)) << role << ": " << told->at(path).toStdString();
                }
            }
        }
        EXPECT_EQ(QDir(roots).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(QDir(carols).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        for (const auto& [folder, mode] : {std::pair(roots, 0555u), std::pair(carols, 0755u)}) {
            struct stat after {};
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, mode) << folder.toStdString();
            EXPECT_EQ(after.st_mtim.tv_sec, 1'500'000'000) << folder.toStdString();
        }
        struct stat landed {};
        ASSERT_EQ(::stat(QFile::encodeName(bob.file("Music/c.txt")).constData(), &landed), 0);
        EXPECT_EQ(landed.st_uid, bob.uid());
        QFile arrived(bob.file("Music/c.txt"));
        ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
        EXPECT_EQ(arrived.readAll(), QByteArray("for bob\n"));
    }
}

// bob's home holds a folder of root's and one of carol's where files of ann's would land, and two
// of ann's files have names that are no text. The same migration again, unchanged, under "Skip
// existing files": whether bob's own program receives or root's for bob, both computers say that
// everything that can move is already there, name what can never move and the files refused in
// the others' folders, each with why, and log the run as complete.
TEST_F(HomeTransfer, AnUnchangedRunAgainIntoFoldersOfOthersSaysEverythingThatCanMoveIsThere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the accounts are made with useradd, which needs root";
    test::TestAccount bob;
    test::TestAccount carol;
    ASSERT_TRUE(bob.isValid() && carol.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QStringList skip{"--conflict-policy", "skip"};
    for (const Road& road : kRoadsIntoBobsHome) {
        SCOPED_TRACE(road.name);
        const QString at = "again-" + QString::fromLatin1(road.name).replace(QLatin1Char(' '), QLatin1Char('-')) + '/';
        const auto [ann, roots, carols] = homeWithFoldersOfOthers(root, at, bob, carol);
        const QByteArray notText = QFile::encodeName(ann) + "/caf\xe9";
        ASSERT_EQ(::mkdir(notText.constData(), 0755), 0);
        for (const QByteArray& name : {notText + ".txt", notText + "/x.txt"}) {
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "no text\n", 8), 8);
            ::close(fd);
        }
        {
            const auto [sent, received] = moveIntoBobsHome(root, at, ann, bob, road, "first", skip);
            ASSERT_TRUE(sent && received) << root.read(at + "peers.log").toStdString();
            EXPECT_EQ((*received)["filesCompleted"].toInt(), 1) << "~/Music/c.txt";
        }

        const auto [sent, received] = moveIntoBobsHome(root, at, ann, bob, road, "second", skip);
        ASSERT_TRUE(sent && received) << root.read(at + "peers.log").toStdString();
        for (const auto& side : {sent, received}) {
            const std::string role = (*side)["role"].toString().toStdString();
            const QString outcome = (*side)["outcome"].toString();
            SCOPED_TRACE(role + ": " + outcome.toStdString());
            EXPECT_TRUE(outcome.startsWith("Everything that can move is already on the new computer: 1\u00A0file. "));
            EXPECT_TRUE(outcome.contains("2\u00A0entries can never move: "));
            EXPECT_TRUE(outcome.contains("2\u00A0files are refused on every run: "));
            for (const QString& why :
                 {"The folder " + roots + " belongs to another account (root): nothing is put in it",
                  "The folder " + carols + " belongs to another account (" + carol.name() + "): nothing is put in it",
                  QStringLiteral("(~/rootowned/a.txt)"), QStringLiteral("(~/carols/b.txt)")})
                EXPECT_TRUE(outcome.contains(why)) << why.toStdString();
            const QJsonObject log = (*side)["log"].toObject();
            EXPECT_EQ(log["overallStatus"], "completed");
            EXPECT_EQ(log["filesCompleted"], 0);
            EXPECT_EQ(log["filesSkipped"], 1);
            EXPECT_EQ(log["filesFailed"], 4);
        }
        EXPECT_EQ(QDir(roots).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(QDir(carols).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

// ann keeps her browser's profile in folders only she may open, and bob's home already has a
// read-only ~/.mozilla/firefox and a ~/.config. The destination is killed partway through Browser
// Data: no folder the run made is then more open than ann's of the same place. Whether the
// transfer is then discarded or resumed to its end, every folder that was there has its mode and
// time back, the home's own included.
TEST_F(HomeTransfer, AKilledRunMadeNothingMoreOpenThanTheSourceAndFoundFoldersComeBackAtEitherEnd)
{
    const QString profile = QStringLiteral(".mozilla/firefox/abcd.default-release");
    const QStringList files{".mozilla/firefox/profiles.ini", profile + "/cookies.sqlite", profile + "/crashes/a.extra",
                            profile + "/minidumps/b.dmp", profile + "/places.sqlite"};
    for (const bool discarded : {true, false}) {
        SCOPED_TRACE(discarded ? "discarded" : "resumed");
        const QString at = discarded ? QStringLiteral("discarded/") : QStringLiteral("resumed/");
        const QString ann = root.file(at + "ann");
        const QString bob = root.file(at + "bob");
        root.write(at + "ann/.mozilla/firefox/profiles.ini", "[Profile0]\nPath=abcd.default-release\n", 0600);
        for (qsizetype i = 1; i < files.size(); ++i)
            root.write(at + "ann/" + files.at(i), QByteArray(20'000, char('a' + i)), 0600);
        for (const QString& folder : {QStringLiteral(".mozilla"), QStringLiteral(".mozilla/firefox"), profile,
                                      profile + "/crashes", profile + "/minidumps"})
            ASSERT_EQ(::chmod(QFile::encodeName(ann + "/" + folder).constData(), 0700), 0);
        // A developer tool's settings in ~/.config, which bob's home has as well.
        root.write(at + "ann/.config/git/config", "[user]\n\tname = Ann\n", 0600);
        root.mkdir(at + "bob/.config", 0700);
        root.mkdir(at + "bob/.mozilla/firefox", 0555);
        const QString found[] = {bob, bob + "/.config", bob + "/.mozilla", bob + "/.mozilla/firefox"};
        const struct timespec longAgo[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
        std::map<QString, std::pair<mode_t, qint64>> before;
        for (const QString& folder : found) {
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), longAgo, 0), 0);
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
            before[folder] = {status.st_mode & 07777, qint64(status.st_mtim.tv_sec)};
        }

        const QString exchange = root.file(at + "exchange");
        const QString log = root.file(at + "peers.log");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.zuvo.app.*.debug=false"));
        const QString state = root.mkdir(at + "bob-state");
        QProcessEnvironment destinationEnvironment = environment;
        destinationEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), state);
        QProcessEnvironment sourceEnvironment = environment;
        sourceEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), root.mkdir(at + "ann-state"));
        const auto move = [&](const QStringList& destinationOptions) {
            // One move's own.
            QDir(exchange).removeRecursively();
            QDir().mkpath(exchange);
            Peer destination(log,
                             QStringList{"--role", "destination", "--folder", bob, "--exchange", exchange,
                                         "--no-progress", "--no-helper", "--source-home", ann}
                                 + destinationOptions,
                             destinationEnvironment);
            Peer source(log,
                        {"--role", "source", "--folder", ann, "--exchange", exchange, "--transfer-id", kTransferID,
                         "--categories", "--no-helper"},
                        sourceEnvironment);
            destination.finish(120s);
            source.finish(60s);
            return destination.result();
        };
        move({"--exit-once-placed", "~/" + files.at(3)});
        ASSERT_TRUE(QFileInfo::exists(bob + "/" + files.at(3))) << root.read(at + "peers.log").toStdString();
        ASSERT_FALSE(QFileInfo::exists(bob + "/" + files.at(4))) << "killed partway";

        // Every folder the run made is at most as open as ann's of the same place.
        QDirIterator made(bob + "/.mozilla", QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        qsizetype madeFolders = 0;
        while (made.hasNext()) {
            const QString folder = made.next();
            if (before.count(folder))
                continue;
            ++madeFolders;
            struct stat here {};
            struct stat there {};
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &here), 0);
            ASSERT_EQ(::stat(QFile::encodeName(ann + folder.mid(bob.size())).constData(), &there), 0)
                << folder.toStdString();
            EXPECT_EQ(here.st_mode & 0777 & ~(there.st_mode & 0777), 0u)
                << folder.toStdString() << " is " << std::oct << (here.st_mode & 0777);
        }
        EXPECT_GE(madeFolders, 3);

        if (discarded) {
            // As the person does after the program's next start.
            const test::ScopedDataHome data(state);
            test::FakeHelperConnector unreachable;
            unreachable.reachable = false;
            HelperInstaller noHelper{std::shared_ptr<HelperConnector>(&unreachable, [](HelperConnector*) {})};
            ASSERT_TRUE(test::run(TransferLeftovers::discard(QString::fromLatin1(kTransferID), noHelper, bob)));
        } else {
            const auto received = move({});
            ASSERT_TRUE(received && (*received)["complete"].toBool()) << root.read(at + "peers.log").toStdString();
            EXPECT_EQ(root.read(at + "bob/" + files.at(4)), QByteArray(20'000, char('a' + 4)));
            EXPECT_EQ(root.read(at + "bob/.config/git/config"), "[user]\n\tname = Ann\n");
        }
        for (const QString& folder : found) {
            struct stat after {};
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, before[folder].first) << folder.toStdString();
            EXPECT_EQ(qint64(after.st_mtim.tv_sec), before[folder].second) << folder.toStdString();
        }
    }
}

// bob's home, received by a program that runs as carol, through the privileged helper on a
// system bus of the test's own, which places as bob.
class HomeTransferThroughTheHelper : public HomeTransfer {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root for accounts made with useradd: needs root";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(bob.isValid() && carol.isValid());
        polkit.setAllowed(true);
        // carol's program reaches what the test gives it.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(bob.home()).constData(), 0700), 0);
        ASSERT_TRUE(QDir().mkpath(carol.file(".local/share")));
        for (const QString& folder : {carol.file(".local"), carol.file(".local/share")})
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), carol.uid(), carol.gid()), 0);
        newAccounts = root.write("new-passwd", QFile::encodeName(bob.name()) + ":x:" + QByteArray::number(bob.uid())
                                                   + ":" + QByteArray::number(bob.gid()) + ":Bob:"
                                                   + QFile::encodeName(bob.home()) + ":/bin/sh\n");
        // Started on the first call, which the program's own short look would not wait for.
        HelperInstaller starting{std::make_shared<DBusHelperConnector>(), Clock::system(),
                                 test::PrivateSystemBus::kHelperStartTime};
        ASSERT_NE(test::run(starting.getHelperIfAvailable(), test::PrivateSystemBus::kHelperStartTime * 2)
                      .value_or(nullptr),
                  nullptr);
    }

    // The two sides of one run from ann's home at `ann` into bob's, each with an exchange folder of
    // the run's own; carol's program receives, or root's (`asRoot`) with the helper there too.
    // `destinationOptions` go to the destination besides.
    std::pair<std::unique_ptr<Peer>, std::unique_ptr<Peer>> startRun(const QString& ann, int run,
                                                                     const QStringList& destinationOptions = {},
                                                                     bool asRoot = false)
    {
        const QString exchange = root.mkdir(QStringLiteral("exchange-%1").arg(run), 0777);
        const QString log = root.file("peers.log");
        const QString oldAccounts = root.write("old-passwd", ("ann:x:1100:1100:Ann:" + ann + ":/bin/sh\n").toUtf8());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.zuvo.app.*.debug=false"));
        state = asRoot ? root.mkdir("root-state") : carol.file(".local/share");
        QProcessEnvironment destinationEnvironment = environment;
        destinationEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), state);
        destinationEnvironment.insert(QStringLiteral("TMPDIR"), asRoot ? root.mkdir("root-tmp") : carol.home());
        const std::optional<std::pair<uid_t, gid_t>> runAs =
            asRoot ? std::nullopt : std::optional(std::pair(carol.uid(), carol.gid()));
        const QStringList runningAccount = asRoot ? QStringList{"--user", bob.name(), "--as-root"}
                                                  : QStringList{"--home", carol.home(), "--user", carol.name(),
                                                                "--receive-into", bob.name()};
        QProcessEnvironment sourceEnvironment = environment;
        sourceEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), root.mkdir("ann-state"));
        auto destination = std::make_unique<Peer>(log,
                                                  QStringList{"--role", "destination", "--folder", bob.home(),
                                                              "--exchange", exchange, "--accounts", newAccounts}
                                                      + runningAccount + destinationOptions,
                                                  destinationEnvironment, runAs);
        // Slow enough that a checkpoint names the large file while it arrives.
        auto source = std::make_unique<Peer>(log,
                                             QStringList{"--role", "source", "--folder", ann, "--exchange", exchange,
                                                         "--transfer-id", kTransferID, "--accounts", oldAccounts,
                                                         "--user", "ann", "--no-helper", "--max-mbps", "100"},
                                             sourceEnvironment);
        return {std::move(source), std::move(destination)};
    }

    QString transfers() const { return state + QStringLiteral("/zuvo/transfers/"); }

    // Whether the destination's checkpoint on disk names `file` as the one arriving.
    bool checkpointNames(const QString& file) const
    {
        QFile saved(transfers() + kTransferID + ".json");
        if (!saved.open(QIODevice::ReadOnly))
            return false;
        const auto checkpoint = json::tryDecode<ResumeState>(saved.readAll());
        return checkpoint && checkpoint->inProgressFile && checkpoint->inProgressFile->relativePath == file;
    }

    static QByteArray largeContent()
    {
        QByteArray big(24 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 13 + i / 509);
        return big;
    }

    test::PrivateSystemBus bus;
    test::FakePolkitAuthority polkit{bus};
    test::TestAccount bob;
    test::TestAccount carol;
    // The receiving program keeps its data here: carol's in her home, root's in a folder of its own.
    QString state;
    QString newAccounts;
};

// Acts with `account`'s user and group for as long as it lives, as a program of that account
// does.
class RunningAs {
public:
    explicit RunningAs(const test::TestAccount& account)
    {
        m_dropped = ::setegid(account.gid()) == 0 && ::seteuid(account.uid()) == 0;
    }
    ~RunningAs()
    {
        ::seteuid(0);
        ::setegid(0);
    }
    RunningAs(const RunningAs&) = delete;
    RunningAs& operator=(const RunningAs&) = delete;
    bool dropped() const { return m_dropped; }

private:
    bool m_dropped = false;
};

// bob keeps a folder he may only read, ~/ro. The destination is killed 12 MiB into a file bound
// for it, whose temporary file only bob (and the helper, as bob) may open; started again, it goes
// on through the helper from where the checkpoint says: the file lands whole and bob's, nothing
// else is left in the folder, and the folder is as bob had it.
TEST_F(HomeTransferThroughTheHelper, AFileKilledMidwayLandsWholeInAFolderTheAccountMayOnlyRead)
{
    const QString ann = root.file("ann");
    const QByteArray big = largeContent();
    root.write("ann/ro/big.bin", big, 0644);
    root.write("ann/ro/small.txt", "small\n", 0644);
    const QString readOnly = bob.file("ro");
    const QString file = QStringLiteral("~/ro/big.bin");
    int run = 0;
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "root's program, with the helper" : "carol's program, through the helper");
        QDir(readOnly).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(readOnly));
        ASSERT_EQ(::chown(QFile::encodeName(readOnly).constData(), bob.uid(), bob.gid()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
        const struct timespec longAgo[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(readOnly).constData(), longAgo, 0), 0);
        {
            auto [source, destination] = startRun(ann, ++run, {}, asRoot);
            const bool reached = destination->readUntil(
                [&](const QJsonObject& line) {
                    return line["event"] == "progress" && line["file"] == file
                        && line["fileBytes"].toDouble() >= 12.0 * 1024 * 1024 && checkpointNames(file);
                },
                120s);
            ASSERT_TRUE(reached) << "the destination never got 12 MiB into the file: "
                                 << root.read("peers.log").toStdString();
            destination->kill();
            destination->finish(5s);
            source->finish(60s);
        }
        ASSERT_FALSE(QFileInfo::exists(bob.file("ro/big.bin")));

        const qsizetype logged = root.read("peers.log").size();
        auto [source, destination] = startRun(ann, ++run, {}, asRoot);
        EXPECT_EQ(destination->finish(120s), 0) << root.read("peers.log").toStdString();
        EXPECT_EQ(source->finish(60s), 0);
        const auto received = destination->result();
        ASSERT_TRUE(received);
        const std::string told = QJsonDocument(*received).toJson().toStdString();
        EXPECT_TRUE((*received)["complete"].toBool()) << told;
        EXPECT_TRUE((*received)["fileErrors"].toArray().isEmpty()) << told;
        EXPECT_FALSE(root.read("peers.log").mid(logged).contains("starts again"))
            << "it goes on from the checkpoint: " << root.read("peers.log").mid(logged).toStdString();
        QFile landedFile(bob.file("ro/big.bin"));
        ASSERT_TRUE(landedFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(landedFile.readAll() == big) << "the file is whole";
        EXPECT_EQ(QDir(readOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"big.bin", "small.txt"}));
        struct stat landed {};
        ASSERT_EQ(::stat(QFile::encodeName(bob.file("ro/big.bin")).constData(), &landed), 0);
        EXPECT_EQ(landed.st_uid, bob.uid());
        struct stat folder {};
        ASSERT_EQ(::stat(QFile::encodeName(readOnly).constData(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0555u);
        EXPECT_EQ(folder.st_mtim.tv_sec, 1'500'000'000);
    }
}

// The destination's user cancels in the large file, after hundreds of small files landed in bob's
// ~/many, and the program is killed while the cancel removes them through the helper, as soon as
// it has written down the first of them in its journal. Discarded as after the program's next start, the
// transfer leaves no journal to offer again, and nothing of it in bob's home but what the cancel
// did not reach.
TEST_F(HomeTransferThroughTheHelper, ADiscardAfterACancelKilledMidwayLeavesNoJournal)
{
    const QString ann = root.file("ann");
    constexpr int kSmallFiles = 400;
    qint64 smallBytes = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const QByteArray content = QByteArray::number(i) + " small\n";
        root.write(QStringLiteral("ann/many/%1.txt").arg(i, 3, 10, QLatin1Char('0')), content, 0644);
        smallBytes += content.size();
    }
    root.write("ann/zz/big.bin", largeContent(), 0644);
    {
        auto [source, destination] = startRun(
            ann, 1, {"--cancel-at-bytes", QString::number(smallBytes + 1024 * 1024), "--exit-mid-cancel"});
        EXPECT_EQ(destination->finish(120s), 137) << "ended as killed: " << root.read("peers.log").toStdString();
        source->finish(60s);
    }
    const QString journal = transfers() + kTransferID + ".temporaries";
    QFile left(journal);
    ASSERT_TRUE(left.open(QIODevice::ReadOnly)) << "the cancel ended midway leaves its journal";
    ASSERT_TRUE(left.readAll().contains('\x01')) << "with the hidden name of a file it removes";
    left.close();
    {
        const test::ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(state));
        const RunningAs running(carol);
        ASSERT_TRUE(running.dropped());
        HelperInstaller helper{std::make_shared<DBusHelperConnector>(), Clock::system(),
                               test::PrivateSystemBus::kHelperStartTime};
        ASSERT_TRUE(test::run(TransferLeftovers::discard(QString::fromLatin1(kTransferID), helper, bob.home())));
        EXPECT_TRUE(TransferLeftovers::withoutCheckpoint().isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(journal)) << "nothing is left to discard again";
    QStringList hidden;
    QDirIterator entries(bob.home(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        if (QFileInfo(entry).fileName().startsWith('.'))
            hidden.append(entry);
    }
    EXPECT_EQ(hidden, QStringList()) << "no temporary file and no file aside is left";
}

} // namespace
} // namespace zuvo
