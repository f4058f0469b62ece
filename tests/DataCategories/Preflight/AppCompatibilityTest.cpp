/*
 * Tests the scan that turns a home folder's application folders into compatibility entries. Each
 * test builds folders in a temporary home and sets which applications count as installed.
 * `environment()` then hands the manager closures over this fixture's `installed`, `askedFor` and
 * `opened`, plus an optional local HTTP store. Setup must finish before `scan`, because the
 * closures read the fixture only when the manager calls them. The tests then check the entries'
 * order, status, sizes and store links, the requests the store received, the signals, and how user
 * choices behave.
 */
#include "DataCategories/Preflight/AppCompatibilityManager.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Entry = AppCompatibilityEntry;
using Status = AppCompatibilityEntry::Status;
using Choice = AppCompatibilityEntry::UserChoice;

// A JSON object answer. The store test further down shows that an object, unlike null, a list or
// an error page, is what makes an entry get a store link.
const QByteArray kFound = R"({"id":"org.example.Tool","name":"Tool","type":"desktop-application"})";

// The regular files below a folder, as the category sizes count them closely enough here.
quint64 sizeOf(const QString& folder)
{
    // Directories themselves add nothing and an empty folder sums to 0. For example, "Tool" with 3
    // bytes under data and 4 under config gives the 7 expected later.
    quint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += quint64(QFileInfo(it.next()).size());
    return total;
}

// `dir` is declared before `home`, so the temporary folder exists by the time the constructor
// creates "home" inside it.
class AppCompatibilityTest : public ::testing::Test {
protected:
    AppCompatibilityTest()
        : home(dir.mkdir(QStringLiteral("home")))
    {
    }

    // An application's folder in a place of the home: ".local/share", ".config" or ".var/app".
    void folder(const char* place, const QString& name, qint64 size) const
    {
        const QString path = QStringLiteral("home/") + QLatin1String(place) + QLatin1Char('/') + name;
        // A size of 0 leaves an empty folder, which the tests expect to produce no entry. Any
        // other size writes one file called "data" of that many bytes.
        if (size == 0)
            dir.mkdir(path);
        else
            dir.write(path + QStringLiteral("/data"), QByteArray(size, 'x'));
    }
    void data(const QString& name, qint64 size) const { folder(".local/share", name, size); }
    void config(const QString& name, qint64 size) const { folder(".config", name, size); }
    void flatpak(const QString& id, qint64 size) const { folder(".var/app", id, size); }

    // A store that answers is waited for as long as the application waits, however loaded the
    // machine; a shorter wait serves only a store that never answers.
    AppCompatibilityManager::Environment environment(
        std::optional<QUrl> lookup = std::nullopt,
        std::chrono::milliseconds lookupTimeout = AppCompatibilityManager::kLookupTimeout)
    {
        // The installed-applications closure returns `installed` as it is at call time. A change
        // between two scans, as in the rescan test, is therefore seen by the second scan. The size
        // closure ignores its first argument and measures the folder with `sizeOf`.
        return AppCompatibilityManager::Environment{
            [this](const QString& homeFolder) {
                askedFor.append(homeFolder);
                return installed;
            },
            [](const QString&, const QString& folder) { return sizeOf(folder); },
            [this](const QUrl& url) { opened.append(url); },
            std::move(lookup),
            lookupTimeout,
        };
    }

    // Compares names exactly, letter case included, and returns the first match or nullptr. The
    // pointer points into the list it was given.
    static const Entry* find(const QList<Entry>& entries, const QString& name)
    {
        for (const Entry& entry : entries) {
            if (entry.appName == name)
                return &entry;
        }
        return nullptr;
    }

    static QStringList names(const QList<Entry>& entries)
    {
        QStringList out;
        for (const Entry& entry : entries)
            out.append(entry.appName);
        return out;
    }

    test::TempDir dir;
    QString home;
    // Empty by default, so every entry counts as missing unless a test fills it before scanning.
    InstalledAppSet installed;
    // The homes whose installed applications were asked for.
    QStringList askedFor;
    // Every URL the manager asked to open, in order.
    QList<QUrl> opened;
};

TEST_F(AppCompatibilityTest, ListsApplicationDataAndWhatIsMissing)
{
    data(QStringLiteral("Tool"), 3);
    config(QStringLiteral("Tool"), 4);
    data(QStringLiteral("Empty"), 0);
    data(QStringLiteral("Beta"), 1);
    data(QStringLiteral("alpha"), 1);
    config(QStringLiteral("Alpha"), 1);
    config(QStringLiteral("Zoom"), 1);
    data(QStringLiteral("org.example.Dotted"), 1);
    flatpak(QStringLiteral("org.videolan.VLC"), 2);
    flatpak(QStringLiteral("org.gnome.Maps"), 1);
    flatpak(QStringLiteral("a.one.Dup"), 5);
    flatpak(QStringLiteral("b.two.Dup"), 6);
    // Has no dots, so it is not an identifier; the expected list shows it yields no entry.
    flatpak(QStringLiteral("not-an-id"), 1);
    // The desktop's own folders, the application's and other categories'.
    data(QStringLiteral("keyrings"), 1);
    data(QStringLiteral("Trash"), 1);
    data(QStringLiteral("applications"), 1);
    config(QStringLiteral("dconf"), 1);
    config(QStringLiteral("autostart"), 1);
    // A plain file directly under .config, not a folder, so it must not become an entry.
    dir.write(QStringLiteral("home/.config/user-dirs.dirs"), "not a folder");
    // Lower-case names are enough: "Tool" and "Zoom" match them, while neither "alpha" nor "Alpha"
    // is listed.
    installed.names = {QStringLiteral("zoom"), QStringLiteral("tool")};
    installed.bundleIdentifiers = {QStringLiteral("org.gnome.Maps")};

    // Answers every request with status 200 and the object body, so every looked-up identifier is
    // found.
    test::HttpTestServer store(200, kFound);
    AppCompatibilityManager manager(environment(store.url(QStringLiteral("/"))));
    QSignalSpy scanning(&manager, &AppCompatibilityManager::isScanningChanged);
    ASSERT_TRUE(test::run(manager.scan(home)));

    const QList<Entry>& entries = manager.entries();
    // Missing first, then installed, each by name (code points: capitals first).
    EXPECT_EQ(names(entries), (QStringList{"Alpha", "Beta", "Dotted", "Dup", "VLC", "alpha", "Maps", "Tool", "Zoom"}));

    // Folders of one name are one application, known by name unless one names an identifier.
    const Entry* tool = find(entries, QStringLiteral("Tool"));
    ASSERT_TRUE(tool);
    EXPECT_FALSE(tool->bundleID);
    EXPECT_EQ(tool->dataSize, 7u);
    EXPECT_EQ(tool->dataPath, QStringLiteral("~/.local/share/Tool"));
    EXPECT_EQ(tool->status, Status::installed) << "installed by name, in any letter case";

    const Entry* dup = find(entries, QStringLiteral("Dup"));
    ASSERT_TRUE(dup);
    // Both Flatpak folders ending in "Dup" merge into one entry of 5 + 6 = 11 bytes. Its
    // identifier comes from b.two.Dup, while its path comes from a.one.Dup.
    EXPECT_EQ(dup->bundleID, QStringLiteral("b.two.Dup"));
    EXPECT_EQ(dup->dataSize, 11u);
    EXPECT_EQ(dup->dataPath, QStringLiteral("~/.var/app/a.one.Dup"));

    const Entry* vlc = find(entries, QStringLiteral("VLC"));
    ASSERT_TRUE(vlc);
    EXPECT_EQ(vlc->bundleID, QStringLiteral("org.videolan.VLC"));
    EXPECT_EQ(vlc->status, Status::missing);
    EXPECT_EQ(vlc->storeURL, QUrl(QStringLiteral("https://flathub.org/apps/org.videolan.VLC")));
    EXPECT_EQ(vlc->id(), QStringLiteral("org.videolan.VLC"));
    const Entry* maps = find(entries, QStringLiteral("Maps"));
    ASSERT_TRUE(maps);
    EXPECT_EQ(maps->status, Status::installed) << "a Flatpak application is installed by its identifier";
    // Maps also never reaches the store: the request list below has no Maps lookup.
    EXPECT_FALSE(maps->storeURL);

    // Known only by a folder: judged by name, never looked up.
    for (const char* name : {"Beta", "alpha", "Alpha"}) {
        const Entry* entry = find(entries, QLatin1String(name));
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(entry->status, Status::missing) << name;
        EXPECT_FALSE(entry->bundleID) << name;
        EXPECT_FALSE(entry->storeURL) << name;
    }
    for (const Entry& entry : entries)
        EXPECT_EQ(entry.userChoice, Choice::skip);

    QList<QByteArray> targets;
    for (const auto& request : store.requests())
        targets.append(request.target);
    // Only missing entries that carry an identifier are looked up, in the same order as the sorted
    // missing list. Dup is looked up by b.two.Dup.
    EXPECT_EQ(targets, (QList<QByteArray>{"/api/v2/appstream/org.example.Dotted", "/api/v2/appstream/b.two.Dup",
                                          "/api/v2/appstream/org.videolan.VLC"}));

    EXPECT_TRUE(manager.hasIncompatibilities());
    // The six missing entries: Alpha, Beta, Dotted, Dup, VLC and alpha.
    EXPECT_EQ(manager.missingApps().size(), 6);
    EXPECT_FALSE(manager.isScanning());
    // Once when the scan starts and once when it ends.
    EXPECT_EQ(scanning.count(), 2);
}

TEST_F(AppCompatibilityTest, ABrowsersFoldersStandForTheBrowserInstalledUnderAnyOfItsIdentifiers)
{
    // The profiles Firefox makes in its XDG place, and those of its Flatpak; Chrome's folder.
    dir.write(QStringLiteral("home/.config/mozilla/firefox/profiles.ini"), "[Profile0]\nPath=abc.default\n");
    // The Flatpak Firefox folder and the XDG profiles under .config/mozilla become one "Firefox"
    // entry, and "mozilla" never shows as its own application.
    dir.write(QStringLiteral("home/.var/app/org.mozilla.firefox/.mozilla/firefox/installs.ini"), "[X]\n");
    config(QStringLiteral("google-chrome"), 3);
    flatpak(QStringLiteral("org.chromium.Chromium"), 2);
    // Debian's Firefox is installed as "firefox-esr", Chromium as "chromium".
    installed.bundleIdentifiers = {QStringLiteral("firefox-esr"), QStringLiteral("chromium")};
    installed.names = {QStringLiteral("firefox-esr"), QStringLiteral("chromium")};

    test::HttpTestServer store(200, kFound);
    AppCompatibilityManager manager(environment(store.url(QStringLiteral("/"))));
    ASSERT_TRUE(test::run(manager.scan(home)));

    EXPECT_EQ(names(manager.entries()), (QStringList{"Google Chrome", "Chromium", "Firefox"}));
    const Entry* firefox = find(manager.entries(), QStringLiteral("Firefox"));
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->status, Status::installed);
    EXPECT_EQ(firefox->dataPath, QStringLiteral("~/.var/app/org.mozilla.firefox"));
    EXPECT_EQ(firefox->bundleID, QStringLiteral("org.mozilla.firefox"));
    EXPECT_EQ(find(manager.entries(), QStringLiteral("Chromium"))->status, Status::installed);
    const Entry* chrome = find(manager.entries(), QStringLiteral("Google Chrome"));
    ASSERT_TRUE(chrome);
    EXPECT_EQ(chrome->status, Status::missing);
    // The store link uses Chrome's Flatpak identifier even though the folder is named
    // google-chrome.
    EXPECT_EQ(chrome->storeURL, QUrl(QStringLiteral("https://flathub.org/apps/com.google.Chrome")));
    EXPECT_FALSE(find(manager.entries(), QStringLiteral("mozilla")));
}

TEST_F(AppCompatibilityTest, NothingOfTheUsersOwnGivesAnEmptyList)
{
    // Only desktop folders and an empty folder, none of which produce an entry.
    data(QStringLiteral("keyrings"), 4);
    config(QStringLiteral("dconf"), 4);
    data(QStringLiteral("Empty"), 0);
    AppCompatibilityManager manager(environment());
    ASSERT_TRUE(test::run(manager.scan(home)));
    EXPECT_TRUE(manager.entries().isEmpty());
    EXPECT_FALSE(manager.hasIncompatibilities());
    EXPECT_TRUE(manager.missingApps().isEmpty());
}

TEST_F(AppCompatibilityTest, TheStoreHasAnApplicationWhenItAnswersWithAnObject)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> answer; // none: the server never answers
        int status;
        bool found;
        bool logged;
    };
    const std::vector<Case> cases{
        {"found", kFound, 200, true, false},
        {"null", "null", 200, false, false},
        {"a list", "[]", 200, false, false},
        {"not found", "{}", 404, false, false},
        {"error page", "<html><body>Not Found</body></html>", 200, false, true},
        {"slow", std::nullopt, 0, false, true},
    };
    // One missing Flatpak application, so every case makes exactly one request.
    flatpak(QStringLiteral("org.example.Tool"), 4);
    for (const Case& c : cases) {
        auto store = c.answer ? std::make_unique<test::HttpTestServer>(c.status, *c.answer)
                              : std::make_unique<test::HttpTestServer>(std::nullopt);
        test::LogCapture log("com.zuvo.app.AppCompat");
        AppCompatibilityManager manager(
            environment(store->url(QString()), c.answer ? AppCompatibilityManager::kLookupTimeout : 300ms));
        ASSERT_TRUE(test::run(manager.scan(home))) << c.name;

        ASSERT_EQ(manager.entries().size(), 1) << c.name;
        EXPECT_EQ(manager.entries()[0].storeURL,
                  c.found ? std::optional(QUrl(QStringLiteral("https://flathub.org/apps/org.example.Tool")))
                          : std::nullopt)
            << c.name;
        EXPECT_EQ(store->requests().size(), 1) << c.name;
        ASSERT_EQ(log.texts().size(), c.logged ? 1 : 0) << c.name;
        if (c.logged) {
            EXPECT_EQ(log.messages()[0].type, QtDebugMsg) << c.name;
            // The identifier is logged as "<private>", never in the clear.
            EXPECT_TRUE(log.texts()[0].startsWith(QStringLiteral("Store lookup failed for <private>: ")))
                << c.name << ": " << log.texts()[0].toStdString();
        }
    }
}

TEST_F(AppCompatibilityTest, OnlyAnIdentifierIsLookedUpAndItStaysOnePathComponent)
{
    flatpak(QStringLiteral("org.example.Tool"), 1);
    // Has dots but also &, =, spaces and +. The single expected request shows this folder is never
    // sent to the store.
    data(QStringLiteral("com.odd&entity=x y+z.Tool"), 1);
    test::HttpTestServer store(200, "{}");
    AppCompatibilityManager manager(environment(store.url(QStringLiteral("/store/"))));
    ASSERT_TRUE(test::run(manager.scan(home)));
    ASSERT_EQ(store.requests().size(), 1);
    // The base URL's own path "/store/" stays in front of the API path.
    EXPECT_EQ(store.requests()[0].target, QByteArray("/store/api/v2/appstream/org.example.Tool"));
}

TEST_F(AppCompatibilityTest, WithoutALookupServiceNothingIsFetched)
{
    flatpak(QStringLiteral("org.example.Tool"), 4);
    AppCompatibilityManager manager(environment());
    ASSERT_TRUE(test::run(manager.scan(home)));
    ASSERT_EQ(manager.entries().size(), 1);
    // With no store URL there is no lookup, so the entry stays missing without a link.
    EXPECT_EQ(manager.entries()[0].status, Status::missing);
    EXPECT_FALSE(manager.entries()[0].storeURL);
}

TEST_F(AppCompatibilityTest, OverlappingScansShareOneRun)
{
    flatpak(QStringLiteral("org.example.Tool"), 4);
    test::HttpTestServer store(200, kFound);
    AppCompatibilityManager manager(environment(store.url(QString())));
    QSignalSpy changes(&manager, &AppCompatibilityManager::entriesChanged);

    // The second call joins the first: one request, one entriesChanged signal and one set of
    // entries.
    auto first = manager.scan(home);
    auto second = manager.scan(home);
    ASSERT_TRUE(test::run(std::move(second)));
    // Waiting on the joined call alone is enough for the shared scan to finish.
    EXPECT_FALSE(manager.isScanning()) << "the joined scan finished with the running one";
    ASSERT_TRUE(test::run(std::move(first)));

    EXPECT_EQ(store.requests().size(), 1);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(manager.entries().size(), 1);
    EXPECT_TRUE(manager.entries()[0].storeURL);
}

// A scan reads the home it is given, and asks what is installed for that home's account: another
// account's home than the running user's is listed as its own. A scan of another home while one
// runs replaces it; the first lands nothing.
TEST_F(AppCompatibilityTest, AScanListsTheHomeItIsGivenAndAnotherHomesScanReplacesTheRunningOne)
{
    data(QStringLiteral("Tool"), 3);
    const QString other = dir.mkdir(QStringLiteral("dora"));
    dir.write(QStringLiteral("dora/.local/share/Game/save"), "level 3");
    dir.write(QStringLiteral("dora/.var/app/org.example.Paint/config/paint.conf"), "brush=round");
    AppCompatibilityManager manager(environment());

    ASSERT_TRUE(test::run(manager.scan(other)));
    EXPECT_EQ(names(manager.entries()), (QStringList{QStringLiteral("Game"), QStringLiteral("Paint")}));
    // The installed-applications closure was called once, with the home being scanned rather than
    // the fixture's own.
    EXPECT_EQ(askedFor, QStringList{other});

    ASSERT_TRUE(test::run(manager.scan(home)));
    EXPECT_EQ(names(manager.entries()), QStringList{QStringLiteral("Tool")});
    EXPECT_EQ(askedFor.last(), home);

    auto first = manager.scan(home);
    // The scan of the other home replaces the running scan of `home`, so only dora's applications
    // remain afterwards.
    auto second = manager.scan(other);
    ASSERT_TRUE(test::run(std::move(first)));
    ASSERT_TRUE(test::run(std::move(second)));
    EXPECT_EQ(names(manager.entries()), (QStringList{QStringLiteral("Game"), QStringLiteral("Paint")}));
    EXPECT_FALSE(manager.isScanning());
}

TEST_F(AppCompatibilityTest, ChoicesChangeOnlyWhatTheyName)
{
    AppCompatibilityManager manager(environment());
    const auto entry = [](const char* name, std::optional<QString> bundleID, Status status) {
        // Fields in order: name, identifier, size, empty path, status, no store link, skip.
        return Entry{QLatin1String(name), std::move(bundleID), 1, QString(), status, std::nullopt, Choice::skip};
    };
    manager.setEntries({entry("com.example.Tool", std::nullopt, Status::missing),
                        entry("Tool", QStringLiteral("com.example.Tool"), Status::missing),
                        entry("Installed", std::nullopt, Status::installed)});
    QSignalSpy changes(&manager, &AppCompatibilityManager::entriesChanged);
    const auto choices = [&] {
        QList<Choice> out;
        for (const Entry& e : manager.entries())
            out.append(e.userChoice);
        return out;
    };

    // No entry has this id, so nothing changes and no signal is sent.
    manager.setChoice(Choice::install, QStringLiteral("nobody"));
    EXPECT_EQ(changes.count(), 0);
    // The first entry has no identifier, so its name is its id; it comes first and is the only one
    // changed.
    manager.setChoice(Choice::install, QStringLiteral("com.example.Tool"));
    EXPECT_EQ(choices(), (QList<Choice>{Choice::install, Choice::skip, Choice::skip})) << "the first with that id";

    // Set by name on an installed entry. The following transferAllMissing touches only the two
    // missing ones.
    manager.setChoice(Choice::transferAnyway, QStringLiteral("Installed"));
    manager.transferAllMissing();
    EXPECT_EQ(choices(), (QList<Choice>{Choice::transferAnyway, Choice::transferAnyway, Choice::transferAnyway}));
    manager.setChoice(Choice::skip, QStringLiteral("Installed"));
    manager.transferAllMissing();
    EXPECT_EQ(choices(), (QList<Choice>{Choice::transferAnyway, Choice::transferAnyway, Choice::skip}))
        << "installed entries keep their choice";
    manager.skipAllMissing();
    EXPECT_EQ(choices(), (QList<Choice>{Choice::skip, Choice::skip, Choice::skip}));
    const int before = int(changes.count());
    // Every choice is already skip, so no signal is expected.
    manager.skipAllMissing();
    EXPECT_EQ(changes.count(), before) << "nothing changed, nothing announced";
}

TEST_F(AppCompatibilityTest, ARescanKeepsTheChoicesOfTheSameApplications)
{
    data(QStringLiteral("Kept"), 1);
    data(QStringLiteral("Installed later"), 1);
    config(QStringLiteral("Gone"), 1);
    AppCompatibilityManager manager(environment());
    ASSERT_TRUE(test::run(manager.scan(home)));
    ASSERT_EQ(manager.missingApps().size(), 3);
    // All three entries are missing, so each is now transferAnyway.
    manager.transferAllMissing();

    QDir(home + QStringLiteral("/.config/Gone")).removeRecursively();
    data(QStringLiteral("New"), 1);
    // Lower case, matched by name; the installed closure picks it up on the next scan.
    installed.names.insert(QStringLiteral("installed later"));
    ASSERT_TRUE(test::run(manager.scan(home)));

    const auto choiceOf = [&](const char* name) {
        const Entry* entry = find(manager.entries(), QString::fromUtf8(name));
        return entry ? std::optional(entry->userChoice) : std::nullopt;
    };
    // An entry still found and still missing keeps the choice from before the rescan. Entries new
    // or newly installed start at skip, and removed ones vanish.
    EXPECT_EQ(choiceOf("Kept"), Choice::transferAnyway);
    EXPECT_EQ(choiceOf("Installed later"), Choice::skip) << "no longer the same entry: installed now";
    EXPECT_EQ(choiceOf("New"), Choice::skip);
    EXPECT_FALSE(choiceOf("Gone"));
}

TEST_F(AppCompatibilityTest, OpensOnlySecureStorePages)
{
    AppCompatibilityManager manager(environment());
    Entry entry{QStringLiteral("Tool"), QStringLiteral("com.example.Tool"), 1, QString(), Status::missing,
                std::nullopt, Choice::skip};
    // No store link here and a plain-http one next; neither may open anything.
    manager.openInAppStore(entry);
    entry.storeURL = QUrl(QStringLiteral("http://store.example/app/id42"));
    manager.openInAppStore(entry);
    EXPECT_FALSE(AppCompatibilityManager::hasStorePage(entry));
    EXPECT_TRUE(opened.isEmpty());
    entry.storeURL = QUrl(QStringLiteral("https://store.example/app/id42"));
    manager.openInAppStore(entry);
    // An https link counts as a store page and is the only URL passed to the opener.
    EXPECT_TRUE(AppCompatibilityManager::hasStorePage(entry));
    EXPECT_EQ(opened, QList<QUrl>{*entry.storeURL});
}

} // namespace
} // namespace zuvo
