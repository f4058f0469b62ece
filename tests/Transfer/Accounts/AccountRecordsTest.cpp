/*
 * Tests for the account records exchanged in a transfer. They cover how a path rewrite rule
 * replaces an old home with a new one, and how user mappings and rewrite logs round-trip through
 * JSON with required and optional keys. They also cover how an account a peer describes is vetted
 * and bounded, and how a destination's list of accounts is read from a pre-flight answer. Each
 * test builds its values directly; the only shared code is two helpers that build a mapping and an
 * answer's JSON text.
 */
#include "Transfer/Accounts/PathRewriteLog.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/UserAccount.h"

#include <QSet>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// A path pattern matches only where it stands as a whole path. It must follow the start or a
// non-path separator, not more path, and it must be followed by the end, a slash or a separator.
// So "/home/anne" is left alone because the match would go on into "e", and "/mnt/old/home/ann" is
// left because more path comes before it.
TEST(PathRewriteRule, APathPatternMatchesOnlyAsAWholePath)
{
    const PathRewriteRule rule{QStringLiteral("/home/ann"), QStringLiteral("/home/annabel")};
    struct Case {
        const char* text;
        const char* expected;
        // The number of replacements apply reports through its out-parameter.
        qsizetype count;
    };
    const std::vector<Case> cases{
        {"/home/ann", "/home/annabel", 1},
        {"/home/ann/Documents", "/home/annabel/Documents", 1},
        // A path that merely holds the old home, or one that goes on in its last name.
        {"/mnt/old/home/ann/x", "/mnt/old/home/ann/x", 0},
        {"~/old/home/ann/x", "~/old/home/ann/x", 0},
        {"/home/anne/Documents", "/home/anne/Documents", 0},
        {"/home/ann.bak", "/home/ann.bak", 0},
        {"/home/ann_old/x", "/home/ann_old/x", 0},
        {"/home/anne and /home/ann", "/home/anne and /home/annabel", 1},
        // The separators of configuration formats, before and after.
        {"<dir>/home/ann</dir>", "<dir>/home/annabel</dir>", 1},
        {"${D:-/home/ann}", "${D:-/home/annabel}", 1},
        {"${D:+/home/ann}/x", "${D:+/home/annabel}/x", 1},
        {"paths=/home/ann,/tmp", "paths=/home/annabel,/tmp", 1},
        {"PATH=/home/ann/bin:/home/ann:/usr/bin", "PATH=/home/annabel/bin:/home/annabel:/usr/bin", 2},
        {"HOME=/home/ann; cd /home/ann\n", "HOME=/home/annabel; cd /home/annabel\n", 2},
        {"dir = /home/ann\tx", "dir = /home/annabel\tx", 1},
        {"[/home/ann]", "[/home/annabel]", 1},
        {"(/home/ann)", "(/home/annabel)", 1},
        {"{\"a\":\"/home/ann\"}", "{\"a\":\"/home/annabel\"}", 1},
        {"'/home/ann'", "'/home/annabel'", 1},
        {"`/home/ann`", "`/home/annabel`", 1},
        {"file:///home/ann/Pictures/a.png", "file:///home/annabel/Pictures/a.png", 1},
        // JSON's escaped slashes, in the same escaped form.
        {"{\"p\":\"\\/home\\/ann\\/x\"}", "{\"p\":\"\\/home\\/annabel\\/x\"}", 1},
        {"{\"p\":\"\\/home\\/ann\"}", "{\"p\":\"\\/home\\/annabel\"}", 1},
        {"{\"p\":\"\\/mnt\\/home\\/ann\"}", "{\"p\":\"\\/mnt\\/home\\/ann\"}", 0},
        {"{\"u\":\"file:\\/\\/\\/home\\/ann\"}", "{\"u\":\"file:\\/\\/\\/home\\/annabel\"}", 1},
        {"no paths here", "no paths here", 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 means a call that never writes the count fails against an expected zero
        // instead of passing by accident.
        qsizetype count = -1;
        EXPECT_EQ(rule.apply(QString::fromUtf8(c.text), &count), QString::fromUtf8(c.expected)) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
}

// Non-path patterns are replaced literally, scanning on after each match. So "aa" in "aaa" is
// replaced once, giving "ba", never overlapping.
TEST(PathRewriteRule, OtherPatternsAreLiteralNonOverlappingLeftToRight)
{
    EXPECT_EQ((PathRewriteRule{QStringLiteral("aa"), QStringLiteral("b")}).apply(QStringLiteral("aaa")), QStringLiteral("ba"));
    // The inserted replacement is not scanned again: "annie" becomes "anneie", not a longer chain.
    EXPECT_EQ((PathRewriteRule{QStringLiteral("ann"), QStringLiteral("anne")}).apply(QStringLiteral("annie")),
              QStringLiteral("anneie"));
    EXPECT_EQ((PathRewriteRule{QStringLiteral("/x/"), QStringLiteral("/y/")}).apply(QStringLiteral("/x/a/x/")),
              QStringLiteral("/y/a/y/"));
    // An empty pattern matches nothing, so the text comes back unchanged.
    EXPECT_EQ((PathRewriteRule{QString(), QStringLiteral("y")}).apply(QStringLiteral("abc")), QStringLiteral("abc"));
    // Non-ASCII patterns are matched as characters, and a one-character pattern may become two.
    EXPECT_EQ((PathRewriteRule{QStringLiteral("ß"), QStringLiteral("ss")}).apply(QStringLiteral("Straße")),
              QStringLiteral("Strasse"));
}

// Builds an ann-to-bob mapping with the given homes and rules and with destinationIsMDMManaged
// false; the fields are given positionally in UserMapping's member order.
UserMapping mapping(const char* sourceHome, const char* destinationHome, QList<PathRewriteRule> rules)
{
    return {QStringLiteral("ann"), QString::fromUtf8(sourceHome), QStringLiteral("bob"), QString::fromUtf8(destinationHome),
            false, std::move(rules)};
}

// All six keys are required: dropping any one, or a rule's replacement, makes tryDecode fail
// instead of filling in a default.
TEST(UserMapping, JsonRoundTripAndStrictKeys)
{
    UserMapping m = mapping("/home/ann", "/home/bob", {{QStringLiteral("/home/ann"), QStringLiteral("/home/bob")}});
    // Set to a non-default value so the round trip proves the flag is written and read back, not
    // defaulted.
    m.destinationIsMDMManaged = true;
    const QByteArray text = json::encode(m);
    EXPECT_EQ(json::decode<UserMapping>(text), m);
    EXPECT_TRUE(text.contains("\"destinationIsMDMManaged\":true"));

    for (const char* key : {"sourceUsername", "sourceHomeFolder", "destinationUsername", "destinationHomeFolder",
                            "destinationIsMDMManaged", "pathRewriteRules"}) {
        // The text is parsed afresh on each pass, so only one key is missing per attempt.
        Json j = json::parse(text);
        j.erase(key);
        EXPECT_FALSE(json::tryDecode<UserMapping>(json::dump(j))) << key;
    }
    Json badRule = json::parse(text);
    badRule["pathRewriteRules"][0].erase("replacement");
    EXPECT_FALSE(json::tryDecode<UserMapping>(json::dump(badRule)));
}

// The key is left out of the encoding when absent, and a JSON null also reads as absent. The other
// three fields stay required: the last decode, with rewrittenValue missing, must fail.
TEST(PathRewriteLog, TheKeyIsOptional)
{
    const PathRewriteLog text{QStringLiteral("/home/bob/.zshrc"), QStringLiteral("/home/ann"), QStringLiteral("/home/bob"),
                              std::nullopt};
    const QByteArray encoded = json::encode(text);
    EXPECT_FALSE(encoded.contains("key"));
    EXPECT_EQ(json::decode<PathRewriteLog>(encoded), text);
    EXPECT_EQ(json::decode<PathRewriteLog>(R"({"filePath":"f","originalValue":"o","rewrittenValue":"r","key":null})").key,
              std::nullopt);
    PathRewriteLog plist = text;
    plist.key = QStringLiteral("NSRecentDocuments");
    EXPECT_EQ(json::decode<PathRewriteLog>(json::encode(plist)), plist);
    EXPECT_FALSE(json::tryDecode<PathRewriteLog>(R"({"filePath":"f","originalValue":"o"})"));
}

// Equality and hashing cover every field, so two accounts differing only in isMDMManaged are
// distinct set members. id() ignores that flag, so both share one id.
TEST(UserAccount, EqualityAndHashingUseEveryField)
{
    const UserAccount ann{QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("/home/ann"), false, false, true};
    UserAccount managed = ann;
    managed.isMDMManaged = true;
    EXPECT_NE(ann, managed);
    EXPECT_EQ(ann.id(), managed.id());
    EXPECT_EQ(QSet<UserAccount>({ann, ann, managed}).size(), 2);
}

// isAccountHome and fromPeer must agree case by case. A home is accepted only when absolute and
// written plainly (no ".", "..", doubled or trailing slash), and when it is neither the root, a
// top-level folder, nor under a system location such as /etc, /usr/local, /var or /lib64.
TEST(UserAccount, AHomeAPeerTellsMustBeAnAccountsOwnFolderWrittenPlainly)
{
    struct Case {
        const char* home;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"/home/bob", true},
        {"/srv/people/bob", true},
        {"/", false},
        {"/home", false},
        {"/home/../etc", false},
        {"/etc", false},
        {"/etc/bob", false},
        {"/usr/local/bob", false},
        {"/var/home/bob", false},
        {"/lib64/bob", false},
        {"/root", false},
        {"home/bob", false},
        {"", false},
        {"/home/bob/..", false},
        {"/home/./bob", false},
        {"/home//bob", false},
        {"/home/bob/", false},
    };
    for (const Case& c : cases) {
        // A default account with only a username and home set, showing that fromPeer needs nothing
        // else to accept it.
        UserAccount told;
        told.username = QStringLiteral("bob");
        told.homeFolder = QString::fromUtf8(c.home);
        EXPECT_EQ(UserAccount::isAccountHome(told.homeFolder), c.accepted) << c.home;
        EXPECT_EQ(UserAccount::fromPeer(told).has_value(), c.accepted) << c.home;
    }
}

// fromPeer cuts fullName and unavailableReason to kMaxTextLength and fills an empty fullName with
// the username. It rejects a username containing a slash.
TEST(UserAccount, APeersNamesAreBoundedAndAnEmptyFullNameIsTheUserName)
{
    UserAccount told;
    told.username = QStringLiteral("bob");
    told.homeFolder = QStringLiteral("/home/bob");
    told.fullName = QString(100'000, QLatin1Char('B'));
    told.unavailableReason = QString(100'000, QLatin1Char('r'));
    const std::optional<UserAccount> kept = UserAccount::fromPeer(told);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fullName.size(), UserAccount::kMaxTextLength);
    EXPECT_EQ(kept->unavailableReason->size(), UserAccount::kMaxTextLength);
    told.fullName.clear();
    EXPECT_EQ(UserAccount::fromPeer(told)->fullName, "bob");
    told.username = QStringLiteral("a/b");
    EXPECT_FALSE(UserAccount::fromPeer(told));
}

// What a destination tells of its accounts, from `accounts` (JSON objects) and its choice.
QByteArray answerTelling(const QByteArray& accounts, const char* chosen)
{
    // The chosen name is spliced in unescaped, so callers pass only plain names; requestID and
    // conflicts are fixed filler.
    return R"({"requestID":"R","conflicts":[],"accounts":{"accounts":[)" + accounts + R"(],"chosen":")" + chosen
        + R"("}})";
}

// carol's home "/" fails fromPeer, so she is dropped from the list. If she is the chosen account,
// the whole accounts field reads as absent.
TEST(MachineAccounts, ARefusedChoiceReadsAsAPeerThatToldNoAccounts)
{
    const QByteArray bob = R"({"username":"bob","homeFolder":"/home/bob"})";
    const QByteArray root = R"({"username":"carol","homeFolder":"/"})";
    const auto told = json::decode<PreFlightConflictResponse>(answerTelling(bob + "," + root, "bob"));
    ASSERT_TRUE(told.accounts);
    ASSERT_EQ(told.accounts->accounts.size(), 1) << "the refused account is left out";
    EXPECT_EQ(told.accounts->chosenAccount()->homeFolder, "/home/bob");

    const auto refused = json::decode<PreFlightConflictResponse>(answerTelling(bob + "," + root, "carol"));
    EXPECT_FALSE(refused.accounts) << "as an older destination, which tells none";
}

// Of 20,000 accounts only the first kMaxAccounts are kept. A choice inside that bound (u1) is
// found; a choice beyond it makes accounts absent.
TEST(MachineAccounts, APeerIsReadForNoMoreThanAFewThousandAccounts)
{
    QByteArray many;
    // Objects are joined with commas, none before the first, to form a valid JSON array body.
    for (int i = 0; i < 20'000; ++i) {
        if (i > 0)
            many += ',';
        many += R"({"username":"u)" + QByteArray::number(i) + R"(","homeFolder":"/home/u)" + QByteArray::number(i)
            + R"("})";
    }
    const auto told = json::decode<PreFlightConflictResponse>(answerTelling(many, "u1"));
    ASSERT_TRUE(told.accounts);
    EXPECT_EQ(told.accounts->accounts.size(), MachineAccounts::kMaxAccounts);
    // Past the bound a chosen account is never read.
    EXPECT_FALSE(json::decode<PreFlightConflictResponse>(answerTelling(many, "u19999")).accounts);
}

} // namespace
} // namespace zuvo
