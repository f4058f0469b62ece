/*
 * Checks the rule that turns a received path written relative to '~' into an absolute path under a
 * given home, returning nullopt for anything it refuses. The table test pins the syntax: only '~'
 * itself, or '~/' followed by non-empty segments with no '.', '..', empty segment, trailing slash
 * or NUL, is well formed. isWellFormed agrees with resolve except for the staged-prefs names,
 * which pass the syntax but are refused by location. The later tests cover the home's own shape,
 * forMapping's choice of home, and the folders refused wherever they lie: the application's state,
 * the trash, the cache and the live settings database.
 */
#include "Transfer/Accounts/ReceivedPathRule.h"

#include "Platform/AppPaths.h"

#include "support/ScopedDataHome.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(ReceivedPathRule, AcceptsOnlyTildePathsThatStayInsideTheHome)
{
    // A fixed home: every accepted case below resolves to this prefix joined to the part after
    // '~'.
    const ReceivedPathRule rule(QStringLiteral("/home/bob"));
    struct Case {
        QString path;
        std::optional<QString> resolved;
    };
    // Cases that only look suspicious ('...', 'a..b', a longer name that begins like the
    // staged-prefs folder) resolve, because only whole '.' or '..' segments and the exact
    // staged-prefs folder are refused. '~bob' and absolute paths are refused even when they name
    // this very home.
    const std::vector<Case> cases{
        {QStringLiteral("~"), QStringLiteral("/home/bob")},
        {QStringLiteral("~/a"), QStringLiteral("/home/bob/a")},
        {QStringLiteral("~/Documents/x y/é.txt"), QStringLiteral("/home/bob/Documents/x y/é.txt")},
        {QStringLiteral("~/.ssh/config"), QStringLiteral("/home/bob/.ssh/config")},
        {QStringLiteral("~/..."), QStringLiteral("/home/bob/...")},
        {QStringLiteral("~/a..b"), QStringLiteral("/home/bob/a..b")},
        {QStringLiteral("~/.zuvo-staged-prefsX/a"), QStringLiteral("/home/bob/.zuvo-staged-prefsX/a")},
        {QStringLiteral("~bob/x"), std::nullopt},
        {QStringLiteral("~root/x"), std::nullopt},
        {QStringLiteral("/etc/x"), std::nullopt},
        {QStringLiteral("/home/bob/x"), std::nullopt},
        {QStringLiteral("Documents/x"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("~/"), std::nullopt},
        {QStringLiteral("~/a/../b"), std::nullopt},
        {QStringLiteral("~/../x"), std::nullopt},
        {QStringLiteral("~/.."), std::nullopt},
        {QStringLiteral("~/./a"), std::nullopt},
        {QStringLiteral("~/a/."), std::nullopt},
        {QStringLiteral("~//a"), std::nullopt},
        {QStringLiteral("~/a//b"), std::nullopt},
        {QStringLiteral("~/a/"), std::nullopt},
        {QStringLiteral("~/a") + QChar(0) + QStringLiteral("b"), std::nullopt},
        {QStringLiteral("~") + QChar(0), std::nullopt},
        {QStringLiteral("~/.zuvo-staged-prefs"), std::nullopt},
        {QStringLiteral("~/.zuvo-staged-prefs/com.example/bundle.json"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule.resolve(c.path), c.resolved) << c.path.toStdString();
        // isWellFormed takes no home, so it checks syntax alone: it must hold wherever resolve
        // succeeds, and also for the two staged-prefs cases, which resolve refuses only because of
        // where they point.
        EXPECT_EQ(ReceivedPathRule::isWellFormed(c.path), c.resolved.has_value()
                      || c.path.startsWith(QLatin1String("~/.zuvo-staged-prefs")))
            << c.path.toStdString();
    }
}

TEST(ReceivedPathRule, KeepsTheResultsOfTildeResolution)
{
    EXPECT_EQ(ReceivedPathRule(QStringLiteral("/Users/b")).resolve(QStringLiteral("~")), QStringLiteral("/Users/b"));
    EXPECT_EQ(ReceivedPathRule(QStringLiteral("/Users/b")).resolve(QStringLiteral("~/Documents/x")),
              QStringLiteral("/Users/b/Documents/x"));
    // A trailing slash on the home is dropped before joining, so the result has no doubled slash.
    EXPECT_EQ(ReceivedPathRule(QStringLiteral("/Users/b/")).resolve(QStringLiteral("~/Documents/x")),
              QStringLiteral("/Users/b/Documents/x"));
    EXPECT_EQ(ReceivedPathRule(QStringLiteral("/Users/b")).resolve(QStringLiteral("/tmp/x")), std::nullopt);
}

TEST(ReceivedPathRule, ResolvesAgainstTheMappedHomeOrTheUsersOwn)
{
    // With no mapping the rule resolves against the running user's home as Qt reports it. With a
    // mapping it resolves against the destination home /home/bob, not the source home /home/ann.
    EXPECT_EQ(ReceivedPathRule::forMapping(std::nullopt).resolve(QStringLiteral("~/Documents/x")),
              QDir::homePath() + QStringLiteral("/Documents/x"));
    const UserMapping mapping{QStringLiteral("ann"), QStringLiteral("/home/ann"), QStringLiteral("bob"),
                              QStringLiteral("/home/bob"), false, {}};
    EXPECT_EQ(ReceivedPathRule::forMapping(mapping).resolve(QStringLiteral("~/Documents/x")),
              QStringLiteral("/home/bob/Documents/x"));
}

TEST(ReceivedPathRule, AHomeThatIsNotAnAbsolutePathRefusesEverything)
{
    // An empty, relative or tilde home refuses every path, so even the well-formed '~/a' yields
    // nullopt.
    for (const QString& home : {QString(), QStringLiteral("home/bob"), QStringLiteral("~")})
        EXPECT_FALSE(ReceivedPathRule(home).resolve(QStringLiteral("~/a"))) << home.toStdString();
}

TEST(ReceivedPathRule, RefusesTheApplicationsOwnStateFolders)
{
    // The tests' data folder holds the checkpoints and logs; resolve from a home that contains it.
    const QString data = QFileInfo(AppPaths::applicationSupportPath()).path();
    const QString transfers = AppPaths::transfersFolder();
    // The transfers folder must lie inside that parent; otherwise the paths below would not reach
    // it and the refusals would prove nothing.
    ASSERT_TRUE(transfers.startsWith(data + QLatin1Char('/')));
    const ReceivedPathRule rule(data);
    // The transfers and logs folders are refused both as themselves and with anything under them.
    EXPECT_FALSE(rule.resolve(QStringLiteral("~/zuvo/transfers/6F9619FF.json")));
    EXPECT_FALSE(rule.resolve(QStringLiteral("~/zuvo/transfers")));
    EXPECT_FALSE(rule.resolve(QStringLiteral("~/zuvo/logs/migration_1.json")));
    // The refusal goes by whole segments: a sibling such as 'other', or a name that only begins
    // with 'transfers', still resolves.
    EXPECT_EQ(rule.resolve(QStringLiteral("~/zuvo/other")), data + QStringLiteral("/zuvo/other"));
    EXPECT_EQ(rule.resolve(QStringLiteral("~/zuvo/transfers-old")), data + QStringLiteral("/zuvo/transfers-old"));
}

using test::ScopedEnv;

TEST(ReceivedPathRule, RefusesTheSameStateFoldersInsideAnotherAccountsHome)
{
    test::TempDir own;
    // HOME and the data home are pointed into a temporary folder so the state folders' place
    // relative to the running user's home is known; the assertion confirms Qt sees the override.
    const ScopedEnv home("HOME", own.path().toLocal8Bit());
    const test::ScopedDataHome data(own.path() + QStringLiteral("/.local/share"));
    ASSERT_EQ(QDir::homePath(), own.path());

    // A rule for a different home still refuses the same relative state paths, so the refusal is
    // not tied to the running user's absolute data folder.
    const ReceivedPathRule rule(QStringLiteral("/home/bob"));
    EXPECT_FALSE(rule.resolve(QStringLiteral("~/.local/share/zuvo/transfers/X.json")));
    EXPECT_FALSE(rule.resolve(QStringLiteral("~/.local/share/zuvo/logs/x")));
    EXPECT_FALSE(rule.resolve(QStringLiteral("~/.zuvo-staged-prefs/a")));
    EXPECT_TRUE(rule.resolve(QStringLiteral("~/.local/share/other/x")));

    const ReceivedPathRule ownRule(own.path());
    EXPECT_FALSE(ownRule.resolve(QStringLiteral("~/.local/share/zuvo/transfers/X.json")));
    // The staged-prefs folder itself is refused for the running user's own home too.
    EXPECT_FALSE(ownRule.resolve(QStringLiteral("~/.zuvo-staged-prefs")));
}

TEST(ReceivedPathRule, RefusesWhatNeverMovesAndTheLiveSettingsDatabase)
{
    const ReceivedPathRule rule(QStringLiteral("/home/bob"));
    // The trash, the cache and the live settings database are refused as whole folders, and so is
    // the application's own data folder even outside transfers and logs.
    for (const char* refused : {"~/.local/share/Trash/files/old.txt", "~/.local/share/Trash", "~/.cache/x/y",
                                "~/.local/share/zuvo/other", "~/.config/dconf/user", "~/.config/dconf"})
        EXPECT_FALSE(rule.resolve(QString::fromLatin1(refused))) << refused;
    // Names that only begin like them, and the settings keyfiles that are applied through dconf.
    for (const char* accepted : {"~/.local/share/Trashcan/x", "~/.cached/x", "~/.config/dconfig",
                                 "~/.config/_zuvo_settings/desktop.ini", "~/.local/share/keyrings/login.keyring"})
        EXPECT_TRUE(rule.resolve(QString::fromLatin1(accepted))) << accepted;
}

} // namespace
} // namespace zuvo
