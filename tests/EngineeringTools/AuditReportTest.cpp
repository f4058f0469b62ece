/*
 * Tests EngineeringAuditReport: the one-sentence summary, the transfer time estimate per
 * connection, the whole Markdown document against golden files, and which sections appear. The
 * fixture pins the locale to C and passes a fake clock to exportMarkdown, so numbers and the date
 * in the text stay fixed. fullInventory() fills every section, and each case of the last test
 * changes one part of it and checks for texts that must and must not appear.
 */
#include "EngineeringTools/EngineeringAuditReport.h"

#include "FixtureFiles.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <functional>

namespace zuvo {
namespace {

// The texts are compared under the C locale, with the clock at a fixed local time.
class EngineeringAuditReportTest : public ::testing::Test {
protected:
    // Fixes the number formatting that the expected texts depend on.
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(m_saved); }

    // Passed to exportMarkdown so the date in the golden documents is always the same.
    test::FakeClock clock{QDateTime(QDate(2026, 12, 13), QTime(15, 4, 30), Qt::LocalTime)};

private:
    // A default-constructed QLocale holds the default from before SetUp changed it, which TearDown
    // puts back.
    QLocale m_saved;
};

// Each entry lives under /home/ann, and `sensitive` fills two of its fields at once.
DotfileEntry reportDotfile(const char* name, quint64 size, bool sensitive, const char* description,
                     std::optional<QString> reason = std::nullopt)
{
    return {QString::fromLatin1(name), QStringLiteral("/home/ann/") + QLatin1String(name), size, true, sensitive, sensitive,
            QString::fromUtf8(description), std::move(reason)};
}

// An inventory with something in every section; the source architecture differs from the ARM64
// destination the tests use.
EngineeringToolsInventory fullInventory()
{
    EngineeringToolsInventory inventory;
    // The install size of 2'345'678'901 bytes is shown as "~2.35 GB", in decimal gigabytes.
    inventory.homebrew = HomebrewInfo{true, QStringLiteral("Homebrew 4.2.0"), QStringLiteral("/usr/local/bin/brew"), false, 120, 15,
                                      QStringLiteral("brew \"git\"\n"), {QStringLiteral("node"), QStringLiteral("wget")},
                                      2'345'678'901};
    inventory.shellConfigs = {
        {QStringLiteral(".zshrc"), QStringLiteral("/home/ann/.zshrc"), 2'048, std::nullopt, 3, 2},
        {QStringLiteral(".bashrc"), QStringLiteral("/home/ann/.bashrc"), 512, std::nullopt, 0, 1},
    };
    inventory.dotfiles = {
        reportDotfile(".gitconfig", 1'234, false, "Git configuration"),
        reportDotfile(".ssh", 16'384, true, "SSH keys and configuration",
                QStringLiteral("Contains private keys used for server and Git access")),
        reportDotfile(".aws", 4'096, true, "AWS credentials and configuration"),
        reportDotfile(".config", 150'000'000, false, "XDG configuration directory"),
    };
    inventory.devDirectories = {
        {QStringLiteral("Projects"), QStringLiteral("~/Projects"), 25'000'000'000, 1'250, 3, {}},
        {QStringLiteral("Work"), QStringLiteral("~/Work"), 0, 0, 0, {}},
        {QStringLiteral("src"), QStringLiteral("~/src"), 20'634'027'520, 88'000, 12, {}},
    };
    inventory.versionManagers = {
        {QStringLiteral("nvm"), QStringLiteral("~/.nvm"), {QStringLiteral("v18.19.0"), QStringLiteral("v20.11.0")}},
        {QStringLiteral("pyenv"), QStringLiteral("~/.pyenv"), {}},
    };
    // The second count belongs to pip, as the "only pip packages" case shows.
    inventory.globalPackages = GlobalPackages{4, 0, 9, 2};
    inventory.xcode = XcodeInfo{true, std::nullopt, QStringLiteral("/Library/Developer/CommandLineTools"), 3'500'000'000};
    inventory.ides = {{QStringLiteral("VSCode"), QStringLiteral("Visual Studio Code"), QStringLiteral("/u"), QString(), {}, 1}};
    inventory.sourceArchitecture = QStringLiteral("x86-64");
    return inventory;
}

TEST_F(EngineeringAuditReportTest, SummarisesTheInventoryInOneSentence)
{
    EngineeringToolsInventory example;
    example.homebrew = HomebrewInfo{true, {}, {}, true, 120, 15, {}, {}, 0};
    example.versionManagers = {{QStringLiteral("nvm")}, {QStringLiteral("pyenv")}};
    // Only the sensitive .ssh and .aws are named in the summary, as needing approval.
    example.dotfiles = {reportDotfile(".gitconfig", 1, false, ""), reportDotfile(".ssh", 1, true, ""), reportDotfile(".aws", 1, true, "")};
    // The three sizes sum to 45'634'027'520 bytes, shown as "45.63 GB".
    example.devDirectories = {{QStringLiteral("a"), {}, 45'000'000'000}, {QStringLiteral("b"), {}, 634'027'519},
                              {QStringLiteral("c"), {}, 1}};

    EngineeringToolsInventory single;
    single.homebrew = HomebrewInfo{true, {}, {}, false, 1, 1, {}, {}, 0};
    single.versionManagers = {{QStringLiteral("nvm")}};
    // 1'610'612'736 bytes is shown as "1.61 GB" in decimal units, and counts of one take the
    // singular noun.
    single.devDirectories = {{QStringLiteral("a"), {}, 1'610'612'736}};

    // Shell configs, plain dotfiles, global packages, Xcode and IDEs are left out of the summary,
    // and so is a Homebrew whose first field is false, even with 7 formulae; the summary therefore
    // still reads as if nothing was found.
    EngineeringToolsInventory unmentioned;
    unmentioned.homebrew = HomebrewInfo{false, {}, {}, false, 7, 7, {}, {}, 0};
    unmentioned.shellConfigs = {{QStringLiteral(".zshrc")}};
    unmentioned.dotfiles = {reportDotfile(".gitconfig", 1, false, "")};
    unmentioned.globalPackages = GlobalPackages{1, 1, 1, 1};
    unmentioned.xcode = XcodeInfo{true};
    unmentioned.ides = {{QStringLiteral("VSCode")}};

    // A no-break space joins each count to its noun.
    const std::vector<std::pair<EngineeringToolsInventory, const char*>> cases = {
        {{}, "No developer tools detected."},
        {unmentioned, "No developer tools detected."},
        {example, "We found Homebrew with 120\u00A0formulae and 15\u00A0casks, "
                  "2\u00A0language version managers (nvm, pyenv), "
                  ".ssh, .aws requiring explicit approval, 3\u00A0development directories totalling 45.63 GB."},
        {single, "We found Homebrew with 1\u00A0formula and 1\u00A0cask, 1\u00A0language version manager (nvm), "
                 "1\u00A0development directory totalling 1.61 GB."},
    };
    for (const auto& [inventory, summary] : cases)
        EXPECT_EQ(EngineeringAuditReport({inventory, QStringLiteral("ARM64"), QStringLiteral("wifi")}).summary().toStdString(),
                  summary);
}

TEST_F(EngineeringAuditReportTest, EstimatesAtLeastAMinutePerDevelopmentFolder)
{
    // The cases fit fixed rates: 9'000'000'000 bytes over wifi take exactly 1h, which is 2.5 MB/s,
    // so 25 GB take 10'000 s and show as "2h 46m" with the seconds dropped. "WiFi" and an unknown
    // name both get the slowest time, so connection names match exactly. Anything under a minute,
    // including 0 bytes, shows as "1m".
    const std::vector<std::tuple<quint64, const char*, const char*>> cases = {
        {25'000'000'000, "thunderbolt", "1m"},
        {25'000'000'000, "ethernet", "41m"},
        {25'000'000'000, "wifi", "2h 46m"},
        {25'000'000'000, "carrier pigeon", "8h 20m"},
        {25'000'000'000, "WiFi", "8h 20m"},
        {0, "wifi", "1m"},
        {149'999'999, "wifi", "1m"},
        {150'000'000, "wifi", "1m"},
        {9'000'000'000, "wifi", "1h"},
    };
    for (const auto& [bytes, connection, text] : cases)
        EXPECT_EQ(EngineeringAuditReport::estimatedTransferTime(bytes, QString::fromLatin1(connection)).toStdString(), text)
            << bytes << " over " << connection;
}

TEST_F(EngineeringAuditReportTest, WritesTheGoldenDocument)
{
    const EngineeringAuditReport full{fullInventory(), QStringLiteral("ARM64"), QStringLiteral("ethernet")};
    // Compared with the golden files; the empty report documents what is written when nothing was
    // found.
    EXPECT_EQ(full.exportMarkdown(clock).toStdString(), test::golden("audit-full.md").toStdString());

    const EngineeringAuditReport empty{{}, QStringLiteral("ARM64"), QStringLiteral("wifi")};
    EXPECT_EQ(empty.exportMarkdown(clock).toStdString(), test::golden("audit-empty.md").toStdString());
}

TEST_F(EngineeringAuditReportTest, SectionsAppearOnlyWithSomethingToSay)
{
    // `change` is applied to a fresh full inventory, and afterwards each text in `present` must
    // appear and each in `absent` must not.
    struct Case {
        const char* name;
        std::function<void(EngineeringToolsInventory&)> change;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const std::vector<Case> cases = {
        {"same architecture",
         [](auto& i) { i.sourceArchitecture = QStringLiteral("ARM64"); },
         {},
         {"Architecture Mismatch"}},
        {"unknown source architecture", [](auto& i) { i.sourceArchitecture.clear(); }, {}, {"Architecture Mismatch"}},
        {"mismatch without Homebrew",
         [](auto& i) { i.homebrew.reset(); },
         {"> **Architecture Mismatch:** Source is x86-64, destination is ARM64."},
         {"## Homebrew"}},
        {"Homebrew built for ARM64",
         [](auto& i) { i.homebrew->isAppleSilicon = true; },
         {"- Architecture: ARM64\n"},
         {"x86-64\n"}},
        {"only sensitive dotfiles",
         [](auto& i) { i.dotfiles.removeIf([](const DotfileEntry& e) { return !e.isSensitive; }); },
         {"## Sensitive Configuration (Requires Opt-In)"},
         {"## Configuration Files"}},
        {"no sensitive dotfiles",
         [](auto& i) { i.dotfiles.removeIf([](const DotfileEntry& e) { return e.isSensitive; }); },
         {"## Configuration Files"},
         {"## Sensitive Configuration", "requiring explicit approval"}},
        {"Xcode not installed", [](auto& i) { i.xcode = XcodeInfo{}; }, {}, {"## Xcode"}},
        {"Xcode with a version and no simulator data",
         [](auto& i) { i.xcode = XcodeInfo{true, QStringLiteral("15.2"), std::nullopt, 0}; },
         {"- Xcode 15.2\n- Command Line Tools: not found\n\nCommand Line Tools must be reinstalled"},
         {"Simulator data"}},
        {"no global packages", [](auto& i) { i.globalPackages = GlobalPackages{}; }, {}, {"## Global Package Installs"}},
        {"only pip packages",
         [](auto& i) { i.globalPackages = GlobalPackages{0, 12, 0, 0}; },
         {"## Global Package Installs\n\n- pip packages: 12\n\n"},
         {"npm globals", "gem packages", "cargo binaries"}},
        {"Homebrew up to date",
         [](auto& i) { i.homebrew->outdatedPackages.clear(); },
         {"- Install size: ~2.35 GB\n\n"},
         {"Outdated"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineeringToolsInventory inventory = fullInventory();
        c.change(inventory);
        // ARM64 is the destination, so the full inventory's x86-64 source is a mismatch unless a
        // case changes it.
        const QString text = EngineeringAuditReport{inventory, QStringLiteral("ARM64"), QStringLiteral("wifi")}.exportMarkdown(clock);
        for (const char* wanted : c.present)
            EXPECT_TRUE(text.contains(QString::fromUtf8(wanted))) << c.name << ": " << wanted;
        for (const char* unwanted : c.absent)
            EXPECT_FALSE(text.contains(QString::fromUtf8(unwanted))) << c.name << ": " << unwanted;
    }
}

} // namespace
} // namespace zuvo
