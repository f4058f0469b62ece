/*
 * Tests ManagedPreferences, which loads a property-list file and answers typed reads by key. The
 * fixture writes the file into a temporary directory with a chosen mode, and passes the effective
 * user id as the owner the file must have. The tests check the coercions each typed read applies.
 * They also check that a file writable by group or others, owned by someone else, or reached
 * through a symbolic link is not loaded, and that a missing or malformed file loads nothing.
 */
#include "Platform/ManagedPreferences.h"

#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuvo {
namespace {

// Wraps the given entries in a property-list document whose root is a dict.
QByteArray plist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        + body + "</dict></plist>\n";
}

// One key for each coercion case: string and mixed lists, real booleans, boolean-like and other
// text, integers, a real, number text padded with spaces, and empty text.
const QByteArray kValues = plist(R"(
    <key>list</key><array><string>a</string><string>b</string></array>
    <key>mixedList</key><array><string>a</string><integer>1</integer></array>
    <key>yes</key><true/>
    <key>no</key><false/>
    <key>textYes</key><string>YES</string>
    <key>textOne</key><string>1</string>
    <key>textNo</key><string>nope</string>
    <key>number</key><integer>42</integer>
    <key>negative</key><integer>-5</integer>
    <key>real</key><real>2.75</real>
    <key>numberText</key><string> 17 </string>
    <key>text</key><string>hello</string>
    <key>emptyText</key><string></string>
)");

class ManagedPreferencesTest : public ::testing::Test {
protected:
    // The expected owner is always the running user, so for files written here only the mode
    // decides whether they load.
    ManagedPreferences load(const QByteArray& content, unsigned mode = 0644)
    {
        return ManagedPreferences(dir.write(QStringLiteral("prefs.plist"), content, mode), ::geteuid());
    }

    test::TempDir dir;
};

TEST_F(ManagedPreferencesTest, TypedReadsFollowTheStoreRules)
{
    const ManagedPreferences prefs = load(kValues);
    ASSERT_TRUE(prefs.isLoaded());

    EXPECT_EQ(prefs.stringArray(QStringLiteral("list")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // A list is returned only when every element is a string. A mixed list, a scalar or a missing
    // key gives no value.
    EXPECT_FALSE(prefs.stringArray(QStringLiteral("mixedList")));
    EXPECT_FALSE(prefs.stringArray(QStringLiteral("text")));
    EXPECT_FALSE(prefs.stringArray(QStringLiteral("missing")));

    // A true boolean, the text YES or 1, and a non-zero integer read as true. Other text, a list
    // or a missing key read as false.
    const std::vector<std::pair<const char*, bool>> bools = {
        {"yes", true}, {"no", false}, {"textYes", true}, {"textOne", true}, {"textNo", false},
        {"number", true}, {"missing", false}, {"list", false},
    };
    for (const auto& [key, expected] : bools)
        EXPECT_EQ(prefs.boolValue(QString::fromLatin1(key)), expected) << key;

    // A real is truncated (2.75 gives 2), padded number text is trimmed and parsed, non-numeric
    // text gives 0, and true gives 1.
    const std::vector<std::pair<const char*, qint64>> integers = {
        {"number", 42}, {"negative", -5}, {"real", 2}, {"numberText", 17}, {"text", 0},
        {"yes", 1}, {"missing", 0},
    };
    for (const auto& [key, expected] : integers)
        EXPECT_EQ(prefs.integer(QString::fromLatin1(key)), expected) << key;

    EXPECT_EQ(prefs.string(QStringLiteral("text")), QStringLiteral("hello"));
    EXPECT_EQ(prefs.string(QStringLiteral("emptyText")), QString());
    // An integer is returned as its decimal text, and an empty string is present but empty. A list
    // or a missing key gives no value.
    EXPECT_EQ(prefs.string(QStringLiteral("number")), QStringLiteral("42"));
    EXPECT_FALSE(prefs.string(QStringLiteral("list")));
    EXPECT_FALSE(prefs.string(QStringLiteral("missing")));

    EXPECT_TRUE(prefs.contains(QStringLiteral("no")));
    EXPECT_FALSE(prefs.contains(QStringLiteral("missing")));
}

TEST_F(ManagedPreferencesTest, AStoreAnAdministratorDoesNotControlIsIgnored)
{
    EXPECT_FALSE(load(kValues, 0666).isLoaded()) << "writable by others";
    EXPECT_FALSE(load(kValues, 0664).isLoaded()) << "writable by the group";
    EXPECT_TRUE(load(kValues, 0600).isLoaded());

    const QString path = dir.write(QStringLiteral("other.plist"), kValues, 0644);
    // Only the expected owner changes here, to an id that is not the file's actual owner.
    EXPECT_FALSE(ManagedPreferences(path, ::geteuid() + 1).isLoaded()) << "owned by someone else";

    const QString link = dir.file(QStringLiteral("link.plist"));
    // The link's target loads when opened directly, so the failure comes from the symbolic link
    // alone.
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(ManagedPreferences(link, ::geteuid()).isLoaded()) << "a symbolic link";
}

TEST_F(ManagedPreferencesTest, MissingOrMalformedStoresAreEmpty)
{
    EXPECT_FALSE(ManagedPreferences(dir.file(QStringLiteral("absent.plist")), ::geteuid()).isLoaded());
    EXPECT_FALSE(load("not a property list").isLoaded());
    // A well-formed property list whose root is an array and not a dict is refused, while an empty
    // dict loads with no keys.
    EXPECT_FALSE(load("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>").isLoaded());
    const ManagedPreferences empty = load(plist(""));
    EXPECT_TRUE(empty.isLoaded());
    EXPECT_FALSE(empty.contains(QStringLiteral("anything")));
}

} // namespace
} // namespace zuvo
