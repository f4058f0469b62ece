/*
 * Checks the JSON form, equality and defaults of the inventory records, apart from any scan.
 * expectRoundTrip encodes a value and decodes it back, requiring the result to equal the original.
 * The other tests read the encoded JSON to check key names, optionals that are left out, and the
 * rejection of missing or out-of-range fields. The last tests cover GitRepo equality, hashing and
 * id, and what an empty inventory holds.
 */
#include "EngineeringTools/EngineeringToolsInventory.h"

#include <QSet>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

template<typename T>
void expectRoundTrip(const T& value)
{
    // Pretty output must decode as well as compact output, so the round trip uses the pretty
    // format.
    EXPECT_EQ(json::decode<T>(json::encode(value, json::Format::Pretty)), value);
}

DotfileEntry sshEntry()
{
    // Every field is set, including the optional sensitivityReason, so the tests below can remove
    // fields from it one at a time.
    return {QStringLiteral(".ssh"), QStringLiteral("/home/ann/.ssh"), 4096, true, true, true,
            QStringLiteral("SSH keys and configuration"), QStringLiteral("Contains private keys")};
}

TEST(InventoryRecords, ReadBackWhatTheyWrite)
{
    expectRoundTrip(HomebrewInfo{true, QStringLiteral("4.2.0"), QStringLiteral("/opt/homebrew/bin/brew"), true, 42, 7,
                                 QStringLiteral("brew \"git\"\n"), {QStringLiteral("node")}, 1'500'000'000});
    expectRoundTrip(ShellConfigFile{QStringLiteral(".zshrc"), QStringLiteral("/home/ann/.zshrc"), 812,
                                    QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC), 2, 3});
    // A zero size and an absent date must survive the round trip.
    expectRoundTrip(ShellConfigFile{QStringLiteral(".bashrc"), QStringLiteral("/home/ann/.bashrc"), 0, std::nullopt, 0, 0});
    expectRoundTrip(sshEntry());
    expectRoundTrip(DevDirectory{QStringLiteral("src"), QStringLiteral("~/src"), 9'000'000, 1200, 2,
                                 {{QStringLiteral("zuvo"), QStringLiteral("~/src/zuvo"), 5'000'000},
                                  {QStringLiteral("notes"), QStringLiteral("~/src/old/notes"), 1'000}}});
    // An empty version list must round-trip as well.
    expectRoundTrip(VersionManagerInfo{QStringLiteral("nvm"), QStringLiteral("~/.nvm"), {}});
    expectRoundTrip(GlobalPackages{9, 31, 2, 1});
    // An XcodeInfo with both optionals absent, paired below with one that has them all set.
    expectRoundTrip(XcodeInfo{false, std::nullopt, std::nullopt, 0});
    expectRoundTrip(XcodeInfo{true, QStringLiteral("15.2"), QStringLiteral("/Applications/Xcode.app/Contents/Developer"), 7});
    expectRoundTrip(IDEInfo{QStringLiteral("JetBrains/PyCharm2023.3"), QStringLiteral("JetBrains PyCharm2023.3"),
                            QStringLiteral("/home/ann/.config/JetBrains/PyCharm2023.3"), QString(), {}, 123});
}

TEST(InventoryRecords, WriteFieldNamesAsKeysAndLeaveAbsentOptionalsOut)
{
    DotfileEntry plain = sshEntry();
    plain.sensitivityReason.reset();
    const Json written = json::parse(json::encode(plain));
    // An absent optional is left out of the written JSON entirely, not written as null.
    EXPECT_FALSE(written.contains("sensitivityReason"));
    for (const char* key : {"name", "path", "size", "exists", "isSensitive", "requiresOptIn", "description"})
        EXPECT_TRUE(written.contains(key)) << key;

    const Json xcode = json::parse(json::encode(XcodeInfo{}));
    // A default XcodeInfo writes only its two non-optional fields.
    EXPECT_EQ(xcode, Json::parse(R"({"installed":false,"simulatorDataSize":0})"));
}

TEST(InventoryRecords, RequireEveryKeyButTheOptionalOnes)
{
    const Json entry = json::encodeValue(sshEntry());

    Json withoutReason = entry;
    withoutReason.erase("sensitivityReason");
    // A missing optional key decodes as absent.
    const auto read = json::tryDecode<DotfileEntry>(json::dump(withoutReason));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->sensitivityReason);

    Json nullReason = entry;
    nullReason["sensitivityReason"] = nullptr;
    // An explicit null is accepted for an optional field too.
    EXPECT_TRUE(json::tryDecode<DotfileEntry>(json::dump(nullReason)));

    for (const char* key : {"name", "path", "size", "exists", "isSensitive", "requiresOptIn", "description"}) {
        Json missing = entry;
        missing.erase(key);
        // Removing any required key makes decoding fail.
        EXPECT_FALSE(json::tryDecode<DotfileEntry>(json::dump(missing))) << key;
    }

    // A bad repository rejects the folder that holds it.
    Json folder = json::encodeValue(DevDirectory{QStringLiteral("src"), QStringLiteral("~/src"), 1, 1, 1,
                                                 {{QStringLiteral("a"), QStringLiteral("~/src/a"), 1}}});
    // A repository missing its size makes the whole folder record fail to decode.
    folder["gitRepos"][0].erase("sizeBytes");
    EXPECT_FALSE(json::tryDecode<DevDirectory>(json::dump(folder)));

    Json shell = json::encodeValue(ShellConfigFile{QStringLiteral(".zshrc"), QStringLiteral("/home/ann/.zshrc")});
    // A negative size is rejected.
    shell["size"] = -1;
    EXPECT_FALSE(json::tryDecode<ShellConfigFile>(json::dump(shell)));
}

TEST(InventoryRecords, RepositoriesAreEqualOnlyWhenAllFieldsAre)
{
    const GitRepo repo{QStringLiteral("app"), QStringLiteral("~/src/app"), 100};
    const GitRepo sameNameElsewhere{QStringLiteral("app"), QStringLiteral("~/work/app"), 100};
    const GitRepo grown{QStringLiteral("app"), QStringLiteral("~/src/app"), 200};
    EXPECT_NE(repo, sameNameElsewhere);
    EXPECT_NE(repo, grown);
    EXPECT_EQ(repo, (GitRepo{QStringLiteral("app"), QStringLiteral("~/src/app"), 100}));

    // The duplicate repo collapses, while the two that differ in path or size stay distinct. This
    // shows that hashing agrees with equality.
    const QSet<GitRepo> set{repo, sameNameElsewhere, grown, repo};
    EXPECT_EQ(set.size(), 3);
    // The id is the home-relative path, not the name.
    EXPECT_EQ(repo.id(), QStringLiteral("~/src/app"));
}

TEST(InventoryRecords, TheEmptyInventoryHoldsNothing)
{
    const EngineeringToolsInventory empty;
    EXPECT_FALSE(empty.homebrew);
    EXPECT_FALSE(empty.globalPackages);
    EXPECT_FALSE(empty.xcode);
    // Every list starts empty, and each optional record starts absent.
    EXPECT_TRUE(empty.shellConfigs.isEmpty() && empty.dotfiles.isEmpty() && empty.devDirectories.isEmpty()
                && empty.versionManagers.isEmpty() && empty.ides.isEmpty());
    EXPECT_EQ(empty.sourceArchitecture, QString());
}

} // namespace
} // namespace zuvo
