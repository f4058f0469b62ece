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

const QByteArray kFound = R"({"resultCount":1,"results":[{"trackViewUrl":"https://store.example/app/id42"}]})";

// The regular files below a folder, as the category sizes count them closely enough here.
quint64 sizeOf(const QString& folder)
{
    quint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += quint64(QFileInfo(it.next()).size());
    return total;
}

class AppCompatibilityTest : public ::testing::Test {
protected:
    AppCompatibilityTest()
        : home(dir.mkdir(QStringLiteral("home")))
    {
    }

    void support(const QString& name, qint64 size) const
    {
        if (size == 0)
            dir.mkdir(QStringLiteral("home/Library/Application Support/") + name);
        else
            dir.write(QStringLiteral("home/Library/Application Support/") + name + QStringLiteral("/data"),
                      QByteArray(size, 'x'));
    }
    void preference(const QString& name, qint64 size) const
    {
        dir.write(QStringLiteral("home/Library/Preferences/") + name, QByteArray(size, 'x'));
    }

    AppCompatibilityManager::Environment environment(std::optional<QUrl> lookup = std::nullopt)
    {
        return AppCompatibilityManager::Environment{
            home,
            [this] { return installed; },
            &sizeOf,
            [this](const QUrl& url) { opened.append(url); },
            std::move(lookup),
            std::chrono::milliseconds(300),
        };
    }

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
    InstalledAppSet installed;
    QList<QUrl> opened;
};

TEST_F(AppCompatibilityTest, ListsApplicationDataAndWhatIsMissing)
{
    support(QStringLiteral("Tool"), 3);
    support(QStringLiteral("Empty"), 0);
    support(QStringLiteral("Beta"), 1);
    support(QStringLiteral("alpha"), 1);
    support(QStringLiteral("Alpha"), 1);
    support(QStringLiteral("Zoom"), 1);
    support(QStringLiteral("org.example.Dotted"), 1);
    support(QStringLiteral("Apple"), 1);
    support(QStringLiteral("com.apple.sharedfilelist"), 1);
    support(QStringLiteral("CrashReporter"), 1);
    dir.write(QStringLiteral("home/Library/Application Support/stray.txt"), "not a folder");
    preference(QStringLiteral("com.example.Tool.plist"), 4);
    preference(QStringLiteral("com.microsoft.VSCode.plist"), 0);
    preference(QStringLiteral("org.videolan.VLC.plist"), 2);
    preference(QStringLiteral("a.one.Dup.plist"), 5);
    preference(QStringLiteral("b.two.Dup.plist"), 6);
    preference(QStringLiteral("com.apple.finder.plist"), 1);
    preference(QStringLiteral(".GlobalPreferences.plist"), 1);
    preference(QStringLiteral("loginwindow.plist"), 1);
    preference(QStringLiteral("com.example.Notes.PLIST"), 1);
    installed.names = {QStringLiteral("Alpha"), QStringLiteral("Zoom"), QStringLiteral("Tool")};
    installed.bundleIdentifiers = {QStringLiteral("com.microsoft.VSCode")};

    test::HttpTestServer store(200, kFound);
    AppCompatibilityManager manager(environment(store.url(QStringLiteral("/"))));
    QSignalSpy scanning(&manager, &AppCompatibilityManager::isScanningChanged);
    ASSERT_TRUE(test::run(manager.scan()));

    const QList<Entry>& entries = manager.entries();
    // Missing first, then installed, each by name (code points: capitals first).
    EXPECT_EQ(names(entries), (QStringList{QStringLiteral("Beta"), QStringLiteral("Dup"), QStringLiteral("Tool"),
                                           QStringLiteral("VLC"), QStringLiteral("alpha"),
                                           QStringLiteral("org.example.Dotted"), QStringLiteral("Alpha"),
                                           QStringLiteral("Visual Studio Code"), QStringLiteral("Zoom")}));

    // A folder and a preference file of one name are one application, judged by the identifier.
    const Entry* tool = find(entries, QStringLiteral("Tool"));
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->bundleID, QStringLiteral("com.example.Tool"));
    EXPECT_EQ(tool->dataSize, 7u);
    EXPECT_EQ(tool->dataPath, QStringLiteral("~/Library/Application Support/Tool"));
    EXPECT_EQ(tool->status, Status::missing);
    EXPECT_EQ(tool->storeURL, QUrl(QStringLiteral("https://store.example/app/id42")));
    EXPECT_EQ(tool->id(), QStringLiteral("com.example.Tool"));

    const Entry* dup = find(entries, QStringLiteral("Dup"));
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->bundleID, QStringLiteral("b.two.Dup"));
    EXPECT_EQ(dup->dataSize, 11u);
    EXPECT_EQ(dup->dataPath, QStringLiteral("~/Library/Preferences/a.one.Dup.plist"));

    const Entry* code = find(entries, QStringLiteral("Visual Studio Code"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->status, Status::installed);
    EXPECT_EQ(code->dataSize, 0u) << "an empty preference file is listed";
    EXPECT_FALSE(code->storeURL);

    // Known only by a folder: judged by name, never looked up.
    for (const char* name : {"Beta", "alpha", "org.example.Dotted"}) {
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
    EXPECT_EQ(targets, (QList<QByteArray>{"/lookup?bundleId=b.two.Dup&entity=macSoftware",
                                          "/lookup?bundleId=com.example.Tool&entity=macSoftware",
                                          "/lookup?bundleId=org.videolan.VLC&entity=macSoftware"}));

    EXPECT_TRUE(manager.hasIncompatibilities());
    EXPECT_EQ(manager.missingApps().size(), 6);
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(scanning.count(), 2);
}

TEST_F(AppCompatibilityTest, NothingOfTheUsersOwnGivesAnEmptyList)
{
    support(QStringLiteral("Apple"), 4);
    preference(QStringLiteral("com.apple.dock.plist"), 4);
    AppCompatibilityManager manager(environment());
    ASSERT_TRUE(test::run(manager.scan()));
    EXPECT_TRUE(manager.entries().isEmpty());
    EXPECT_FALSE(manager.hasIncompatibilities());
    EXPECT_TRUE(manager.missingApps().isEmpty());
}

TEST_F(AppCompatibilityTest, TakesOnlyASecureLinkFromTheStoresAnswer)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> answer; // none: the server never answers
        int status;
        std::optional<QUrl> link;
        bool logged;
    };
    const std::vector<Case> cases{
        {"found", kFound, 200, QUrl(QStringLiteral("https://store.example/app/id42")), false},
        {"no results", R"({"resultCount":0,"results":[]})", 200, std::nullopt, false},
        {"no link", R"({"results":[{"trackName":"Tool"}]})", 200, std::nullopt, false},
        {"link of another kind", R"({"results":[{"trackViewUrl":42}]})", 200, std::nullopt, false},
        {"insecure link", R"({"results":[{"trackViewUrl":"http://store.example/app/id42"}]})", 200, std::nullopt, false},
        {"other scheme", R"({"results":[{"trackViewUrl":"file:///etc/passwd"}]})", 200, std::nullopt, false},
        {"error page", "<html><body>Not Found</body></html>", 404, std::nullopt, true},
        {"slow", std::nullopt, 0, std::nullopt, true},
    };
    preference(QStringLiteral("com.example.Tool.plist"), 4);
    for (const Case& c : cases) {
        auto store = c.answer ? std::make_unique<test::HttpTestServer>(c.status, *c.answer)
                              : std::make_unique<test::HttpTestServer>(std::nullopt);
        test::LogCapture log("com.zuvo.app.AppCompat");
        AppCompatibilityManager manager(environment(store->url(QString())));
        ASSERT_TRUE(test::run(manager.scan(), 5s)) << c.name;

        ASSERT_EQ(manager.entries().size(), 1) << c.name;
        EXPECT_EQ(manager.entries()[0].storeURL, c.link) << c.name;
        EXPECT_EQ(store->requests().size(), 1) << c.name;
        ASSERT_EQ(log.texts().size(), c.logged ? 1 : 0) << c.name;
        if (c.logged) {
            EXPECT_EQ(log.messages()[0].type, QtDebugMsg) << c.name;
            EXPECT_TRUE(log.texts()[0].startsWith(QStringLiteral("App Store lookup failed for <private>: ")))
                << c.name << ": " << log.texts()[0].toStdString();
        }
    }
}

TEST_F(AppCompatibilityTest, TheIdentifierCannotChangeTheLookupQuery)
{
    preference(QStringLiteral("com.odd&entity=x y+z.Tool.plist"), 1);
    test::HttpTestServer store(200, "{}");
    AppCompatibilityManager manager(environment(store.url(QStringLiteral("/store/"))));
    ASSERT_TRUE(test::run(manager.scan()));
    ASSERT_EQ(store.requests().size(), 1);
    EXPECT_EQ(store.requests()[0].target,
              QByteArray("/store/lookup?bundleId=com.odd%26entity%3Dx%20y%2Bz.Tool&entity=macSoftware"));
}

TEST_F(AppCompatibilityTest, WithoutALookupServiceNothingIsFetched)
{
    preference(QStringLiteral("com.example.Tool.plist"), 4);
    AppCompatibilityManager manager(environment());
    ASSERT_TRUE(test::run(manager.scan()));
    ASSERT_EQ(manager.entries().size(), 1);
    EXPECT_EQ(manager.entries()[0].status, Status::missing);
    EXPECT_FALSE(manager.entries()[0].storeURL);
}

TEST_F(AppCompatibilityTest, OverlappingScansShareOneRun)
{
    preference(QStringLiteral("com.example.Tool.plist"), 4);
    test::HttpTestServer store(200, kFound);
    AppCompatibilityManager manager(environment(store.url(QString())));
    QSignalSpy changes(&manager, &AppCompatibilityManager::entriesChanged);

    auto first = manager.scan();
    auto second = manager.scan();
    ASSERT_TRUE(test::run(std::move(second)));
    EXPECT_FALSE(manager.isScanning()) << "the joined scan finished with the running one";
    ASSERT_TRUE(test::run(std::move(first)));

    EXPECT_EQ(store.requests().size(), 1);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(manager.entries().size(), 1);
    EXPECT_TRUE(manager.entries()[0].storeURL);
}

TEST_F(AppCompatibilityTest, ChoicesChangeOnlyWhatTheyName)
{
    AppCompatibilityManager manager(environment());
    const auto entry = [](const char* name, std::optional<QString> bundleID, Status status) {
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

    manager.setChoice(Choice::install, QStringLiteral("nobody"));
    EXPECT_EQ(changes.count(), 0);
    manager.setChoice(Choice::install, QStringLiteral("com.example.Tool"));
    EXPECT_EQ(choices(), (QList<Choice>{Choice::install, Choice::skip, Choice::skip})) << "the first with that id";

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
    manager.skipAllMissing();
    EXPECT_EQ(changes.count(), before) << "nothing changed, nothing announced";
}

TEST_F(AppCompatibilityTest, ARescanKeepsTheChoicesOfTheSameApplications)
{
    support(QStringLiteral("Kept"), 1);
    support(QStringLiteral("Installed later"), 1);
    support(QStringLiteral("Gone"), 1);
    AppCompatibilityManager manager(environment());
    ASSERT_TRUE(test::run(manager.scan()));
    ASSERT_EQ(manager.missingApps().size(), 3);
    manager.transferAllMissing();

    QDir(home + QStringLiteral("/Library/Application Support/Gone")).removeRecursively();
    support(QStringLiteral("New"), 1);
    installed.names.insert(QStringLiteral("Installed later"));
    ASSERT_TRUE(test::run(manager.scan()));

    const auto choiceOf = [&](const char* name) {
        const Entry* entry = find(manager.entries(), QString::fromUtf8(name));
        return entry ? std::optional(entry->userChoice) : std::nullopt;
    };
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
    manager.openInAppStore(entry);
    entry.storeURL = QUrl(QStringLiteral("http://store.example/app/id42"));
    manager.openInAppStore(entry);
    EXPECT_FALSE(AppCompatibilityManager::hasStorePage(entry));
    EXPECT_TRUE(opened.isEmpty());
    entry.storeURL = QUrl(QStringLiteral("https://store.example/app/id42"));
    manager.openInAppStore(entry);
    EXPECT_TRUE(AppCompatibilityManager::hasStorePage(entry));
    EXPECT_EQ(opened, QList<QUrl>{*entry.storeURL});
}

} // namespace
} // namespace zuvo
