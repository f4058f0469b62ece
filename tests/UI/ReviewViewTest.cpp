// The review step: the report's cards and texts, a report kept between visits, Start waiting for
// the destination's answer about the files it already has, and the export of the report.
#include "ScreenFixture.h"
#include "WithinWidth.h"

#include "App/PairedMachines.h"
#include "App/SelectionController.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Platform/DateFormatter.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Preflight/PreFlightReportCards.h"
#include "UI/Preflight/PreFlightSummaryView.h"
#include "UI/Preflight/ReviewText.h"
#include "support/ScopedEnv.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTimeZone>

namespace zuvo {
namespace {

using Step = MigrationStep;
using Check = ReviewController::DestinationConflictCheck;

// Texts of the visible labels of this name below `root`, in creation order.
QStringList textsIn(const QWidget& root, const char* name)
{
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>(QString::fromLatin1(name))) {
        if (!label->isHidden())
            texts.append(label->toolTip().isEmpty() ? label->text() : label->toolTip());
    }
    return texts;
}

// A home-relative path longer than the system allows, of folders with names of 200 characters,
// as a listing names a file below them.
QString tooLongPath()
{
    QStringList folders(22, QString(200, QLatin1Char('d')));
    return QStringLiteral("~/Documents/") + folders.join(QLatin1Char('/')) + QStringLiteral("/deep.txt");
}

ConflictSummary conflictAt(const QString& path)
{
    ConflictSummary conflict;
    conflict.path = path;
    conflict.sourceSize = 0;
    conflict.destSize = 2'500'000;
    conflict.sourceModified = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    conflict.destModified = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);
    return conflict;
}

// Every object's keys in the order the text has them, at every depth.
bool keysSorted(const nlohmann::ordered_json& value)
{
    if (value.is_array())
        return std::all_of(value.begin(), value.end(), [](const auto& element) { return keysSorted(element); });
    if (!value.is_object())
        return true;
    std::string previous;
    for (const auto& [key, member] : value.items()) {
        if (key < previous || !keysSorted(member))
            return false;
        previous = key;
    }
    return true;
}

// The estimate table covers each rule. Anything under a minute, including zero and negative
// values, is given in seconds. At 60 it switches to minutes. 3599 shows "~59 min", so leftover
// seconds are dropped, not rounded up. A whole hour drops its "0 min", and 7199 stays at "~1 h 59
// min".
TEST(ReviewTextTest, EstimatesAndCounts)
{
    const std::pair<qint64, const char*> estimates[] = {
        {-5, "~-5s"},       {0, "~0s"},   {59, "~59s"},          {60, "~1 min"},         {3599, "~59 min"},
        {3600, "~1 h"}, {3660, "~1 h 1 min"}, {5400, "~1 h 30 min"}, {7199, "~1 h 59 min"},
    };
    for (const auto& [seconds, text] : estimates)
        EXPECT_EQ(ReviewText::estimate(seconds), QString::fromUtf8(text)) << seconds;

    // The default locale is saved and restored around the check, so the US English grouping used
    // here does not leak into later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // With US English, 14,231 gets a comma and the count is joined to "files" by a no-break space.
    // 2,300,000,000 bytes read as 2.3 GB, so the size uses decimal units.
    EXPECT_EQ(ReviewText::filesAndSize(14'231, 2'300'000'000), QStringLiteral("14,231\u00A0files · 2.3 GB"));
    QLocale::setDefault(before);

    EXPECT_EQ(ReviewText::categoryName(QStringLiteral("engineeringTools")), QStringLiteral("Developer Tools"));
    EXPECT_EQ(ReviewText::categoryName(QStringLiteral("browserData")), QStringLiteral("Browser Data"));
    // An id with no known name falls back to the id itself.
    EXPECT_EQ(ReviewText::categoryName(QStringLiteral("mystery")), QStringLiteral("mystery"));
}

// Each test gets its own HOME and a US English default locale, so the expected texts, with their
// commas and no-break spaces, do not depend on the machine. The destructor sets the default back
// to the system locale.
class ReviewViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // HOME is the fixture's home folder while the test runs. The review and the export dialog take
    // their home folder from here.
    test::ScopedEnv home{"HOME", QFile::encodeName(homeOf())};

    ReviewViewTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~ReviewViewTest() override { QLocale::setDefault(QLocale::system()); }

    // The source with its user files selected, at the step `step`.
    void walkTo(Step step)
    {
        // The app is opened, made the source and given only user files on the first call alone.
        // Later calls only move between steps.
        if (!state) {
            open();
            state->setDeviceRole(DeviceRole::source);
            selectOnlyUserFiles(*state);
        }
        // Forward moves go through the state directly. Backward moves click the back button, so
        // returning to an earlier step goes through the UI. An ASSERT here ends only walkTo, not
        // the test.
        while (state->currentStep() < step)
            state->goToNext();
        while (state->currentStep() > step)
            ASSERT_TRUE(click(QStringLiteral("backButton")));
        settle();
    }

    // The cards of `report` on their own, in the window.
    QWidget* cards(const PreFlightReport& report)
    {
        if (!state)
            open();
        // The cards are built straight from `report`, outside the review screen, under the
        // window's content view. The caller deletes them.
        auto* shown = new PreFlightReportCards(state->review(), report, std::nullopt, window->contentView());
        // 740 wide and 2000 tall, so every card is laid out at once without scrolling. The width
        // checks of the long-path test measure against this width.
        shown->resize(740, 2000);
        shown->show();
        settle();
        return shown;
    }

    bool startEnabled() const { return find<QPushButton>(QStringLiteral("startButton"))->isEnabled(); }
};

// The headline totals come from the report's own totals, not a sum of its categories. Both add up
// here to 14,235 files and about 2.3 GB.
TEST_F(ReviewViewTest, TheCardsShowTheReport)
{
    PreFlightReport report;
    report.categories = {CategorySummary{"userFiles", 14'231, 2'300'000'000, QStringLiteral("Documents, Desktop"), {}, {}},
                         CategorySummary{"engineeringTools", 3, 4000, std::nullopt, {}, {}},
                         CategorySummary{"mystery", 1, 10, QString(), {}, {}}};
    report.totalFiles = 14'235;
    report.totalBytes = 2'300'004'010;
    report.exclusions = {ExclusionSummary{"~/dev/site/node_modules", "node_modules/", 1200, 90'000'000,
                                          "Run `npm install` (or `yarn install`).", QStringLiteral("site")},
                         ExclusionSummary{"~/.cache", ".cache/", 3, 10, "Rebuilt by tools", std::nullopt}};
    report.ghostFiles = {GhostFileSummary{"iCloud", 2, {}}};
    QWidget* shown = cards(report);

    EXPECT_EQ(textsIn(*shown, "headlineTotals"), QStringList{"14,235\u00A0files · 2.3 GB"});
    // The exclusions are listed, but excludedFiles is still zero, so the regenerable headline
    // stays hidden. Once excludedFiles and excludedBytes are set, the same report shows it.
    EXPECT_TRUE(textsIn(*shown, "headlineRegenerable").isEmpty()) << "nothing regenerable counted";
    QWidget* moving = shown->findChild<QWidget*>(QStringLiteral("movingCard"));
    // Category labels go through ReviewText::categoryName, so the unknown "mystery" id shows as it
    // is.
    EXPECT_EQ(textsIn(*moving, "rowLabel"), (QStringList{"User Files", "Developer Tools", "mystery"}));
    EXPECT_EQ(textsIn(*moving, "rowPrimary"),
              (QStringList{"14,231\u00A0files · 2.3 GB", "3\u00A0files · 4 KB", "1\u00A0file · 10 bytes"}));
    // A detail of nullopt and a detail of an empty string both leave the row with no secondary
    // line. Only "Documents, Desktop" shows.
    EXPECT_EQ(textsIn(*moving, "rowSecondary"), QStringList{"Documents, Desktop"}) << "an empty detail has no line";
    QWidget* regenerable = shown->findChild<QWidget*>(QStringLiteral("regenerableCard"));
    ASSERT_TRUE(regenerable);
    // An exclusion with a project is labelled pattern, em dash, project. One without a project
    // shows the pattern alone.
    EXPECT_EQ(textsIn(*regenerable, "rowLabel"), (QStringList{"node_modules/ — site", ".cache/"}));
    // A command is shown in the fixed-width font, whole, without its marks.
    const QList<QLabel*> hints = regenerable->findChildren<QLabel*>(QStringLiteral("rowSecondary"));
    ASSERT_EQ(hints.size(), 2);
    // The hint's backticks are stripped. The accessible name keeps the plain sentence, while the
    // text wraps each of the two commands in its own nowrap span.
    EXPECT_EQ(hints[0]->accessibleName(), QStringLiteral("Run npm install (or yarn install)."));
    EXPECT_FALSE(hints[0]->text().contains(QLatin1Char('`')));
    EXPECT_EQ(hints[0]->text().count(QStringLiteral("white-space: nowrap")), 2);
    EXPECT_TRUE(hints[0]->text().contains(QStringLiteral(">npm install</span>")));
    EXPECT_TRUE(textsIn(*regenerable, "footnote").isEmpty()) << "nothing is promised that is not made";
    // No staged preferences are in the report, so no staged card is made at all.
    EXPECT_FALSE(shown->findChild<QWidget*>(QStringLiteral("stagedCard")));
    QWidget* cloud = shown->findChild<QWidget*>(QStringLiteral("cloudOnlyCard"));
    ASSERT_TRUE(cloud);
    // The placeholder count comes from the ghost-file summary. Its empty path list gives no
    // secondary line.
    EXPECT_EQ(textsIn(*cloud, "rowPrimary"), QStringList{"2 placeholders"});
    EXPECT_TRUE(textsIn(*cloud, "rowSecondary").isEmpty());
    delete shown;

    report.excludedFiles = 1203;
    report.excludedBytes = 90'000'010;
    shown = cards(report);
    EXPECT_EQ(textsIn(*shown, "headlineRegenerable"), QStringList{"1,203\u00A0files (90 MB) can be regenerated"});
    delete shown;
}

// A user folder is named in its own row only when the mapping sends it to a folder of another
// name.
TEST_F(ReviewViewTest, TheUserFoldersThatLandUnderAnotherNameAreNamed)
{
    PreFlightReport report;
    report.categories = {CategorySummary{"userFiles", 2, 20, std::nullopt, {}, {}}};
    QWidget* shown = cards(report);
    QWidget* moving = shown->findChild<QWidget*>(QStringLiteral("movingCard"));
    // With no account mapping set, only the category row shows.
    EXPECT_EQ(textsIn(*moving, "rowLabel"), QStringList{"User Files"}) << "each lands at its own place";
    delete shown;

    // A German desktop's folders into an English one's.
    const UserAccount ann{"ann", "Ann", "/home/ann", false, false, true,
                          {{"documents", "~/Dokumente"}, {"pictures", "~/Bilder"}, {"music", "~/Music"}}};
    const UserAccount bob{"bob", "Bob", "/home/bob", false, false, false,
                          {{"documents", "~/Documents"}, {"pictures", "~/Pictures"}, {"music", "~/Music"}}};
    state->userMapper().setMapping(UserAccountMapper::mappingOf(ann, bob));
    shown = cards(report);
    moving = shown->findChild<QWidget*>(QStringLiteral("movingCard"));
    EXPECT_EQ(textsIn(*moving, "rowLabel"),
              (QStringList{"User Files", "Dokumente \u2192 Documents", "Bilder \u2192 Pictures"}));
    // mid(1) skips the category row, whose primary text is its count and size.
    EXPECT_EQ(textsIn(*moving, "rowPrimary").mid(1), (QStringList{"on the new computer", "on the new computer"}));
    delete shown;
}

// Seven entries share a place. The card shows five rows and counts the other two.
TEST_F(ReviewViewTest, TheFilesThatShareAPlaceAreNamedWithWhereEachLands)
{
    PreFlightReport report;
    QWidget* shown = cards(report);
    EXPECT_FALSE(shown->findChild<QWidget*>(QStringLiteral("sharedPlacesCard"))) << "none shares a place";
    delete shown;

    // The first entry has no origin, so its secondary line says a folder lands there. The second
    // names its origin ahead of where it lands.
    report.sharedPlaces = {{"~/Documents/x", "userFiles", "~/Documents/x", "~/Documents/x (from Documents)",
                            std::nullopt},
                           {"~/Documents/x.txt", "userFiles", "~/Documents/x.txt", "~/Documents/x (from Documents).txt",
                            QStringLiteral("~/Dokumente/x.txt")}};
    for (int i = 0; i < 5; ++i)
        report.sharedPlaces.append({QStringLiteral("~/Music/%1.ogg").arg(i), "userFiles",
                                    QStringLiteral("~/Music/%1.ogg").arg(i),
                                    QStringLiteral("~/Music/%1 (from Music).ogg").arg(i),
                                    QStringLiteral("~/Dokumente/Musik/%1.ogg").arg(i)});
    shown = cards(report);
    QWidget* card = shown->findChild<QWidget*>(QStringLiteral("sharedPlacesCard"));
    ASSERT_TRUE(card);
    EXPECT_EQ(textsIn(*card, "rowLabel").mid(0, 2), (QStringList{"~/Documents/x", "~/Documents/x.txt"}));
    EXPECT_EQ(textsIn(*card, "rowPrimary").mid(0, 2),
              (QStringList{"lands as x (from Documents)", "lands as x (from Documents).txt"}));
    EXPECT_EQ(textsIn(*card, "rowSecondary").mid(0, 2),
              (QStringList{"A folder lands at ~/Documents/x", "~/Dokumente/x.txt lands at ~/Documents/x.txt"}));
    EXPECT_EQ(textsIn(*card, "rowLabel").size(), 5);
    EXPECT_EQ(textsIn(*card, "moreSharedPlaces"), QStringList{"…and 2 more"});
    delete shown;
}

// What the listing found but cannot move is named before the run, each entry by itself.
TEST_F(ReviewViewTest, WhatCannotBeMovedIsNamedEntryByEntry)
{
    PreFlightReport report;
    QWidget* shown = cards(report);
    EXPECT_FALSE(shown->findChild<QWidget*>(QStringLiteral("unlistedCard")));
    delete shown;

    const QString notText = QStringLiteral("The name is not valid UTF-8");
    // The backslash sequences are literal text in the path. The label must show them exactly as
    // given.
    report.unlisted = {{QStringLiteral("~/Music/caf\\xE9.txt"), "userFiles", notText},
                       {QStringLiteral("~/Music/caf\\xE8.txt"), "userFiles", notText}};
    for (int i = 0; i < 5; ++i)
        report.unlisted.append({QStringLiteral("~/deep/%1").arg(i), "userFiles", "The path is longer than the system allows"});
    shown = cards(report);
    QWidget* card = shown->findChild<QWidget*>(QStringLiteral("unlistedCard"));
    ASSERT_TRUE(card);
    EXPECT_EQ(textsIn(*card, "unlistedCount"), QStringList{CountText::of(7, "entry", "entries") + " cannot be moved."});
    EXPECT_EQ(textsIn(*card, "rowLabel").mid(0, 2), (QStringList{"~/Music/caf\\xE9.txt", "~/Music/caf\\xE8.txt"}));
    EXPECT_EQ(textsIn(*card, "rowPrimary").mid(0, 2), (QStringList{notText, notText}));
    EXPECT_EQ(textsIn(*card, "rowLabel").size(), 5);
    EXPECT_TRUE(textsIn(*card, "footnote").join("\n").contains("and 2 more"));
    delete shown;
}

// A path or a name too long to show keeps to the width of the review: shortened in its middle,
// whole in its tool tip and in what a reader hears, wherever the review names one.
TEST_F(ReviewViewTest, APathTooLongToShowIsShortenedInItsMiddleWhereverTheReviewNamesIt)
{
    // Each case puts the over-long path, or a 255-character name, into one place of one card. It
    // then checks three things: the cards still fit 740 pixels, no widget sticks out, and the
    // label's tool tip and accessible name carry the whole value.
    const QString path = tooLongPath();
    const QString name = QString(255, QLatin1Char('n'));
    // card and label are object names looked up in the shown cards, full is the untruncated text
    // expected there, and names fills the report for that case.
    struct Case {
        const char* card;
        const char* label;
        QString full;
        std::function<void(PreFlightReport&)> names;
    };
    const Case cases[] = {
        {"unlistedCard", "rowLabel", path,
         [&](PreFlightReport& report) { report.unlisted = {{path, "userFiles", AccountedEntry::kPathTooLong}}; }},
        {"conflictsCard", "rowLabel", name,
         [&](PreFlightReport& report) { report.conflicts = {conflictAt(QStringLiteral("~/Documents/") + name)}; }},
        {"conflictsCard", "rowSecondary", path,
         [&](PreFlightReport& report) { report.conflicts = {conflictAt(path)}; }},
        {"sharedPlacesCard", "rowLabel", path,
         [&](PreFlightReport& report) { report.sharedPlaces = {{path, "userFiles", path, path + "x", std::nullopt}}; }},
        {"sharedPlacesCard", "rowPrimary", "lands as " + name,
         [&](PreFlightReport& report) {
             const QString at = QStringLiteral("~/Documents/a");
             report.sharedPlaces = {{at, "userFiles", at, "~/Documents/" + name, std::nullopt}};
         }},
        {"cloudOnlyCard", "rowSecondary", path,
         [&](PreFlightReport& report) { report.ghostFiles = {{"Dropbox", 1, {path}}}; }},
        {"stagedCard", "rowLabel", name,
         [&](PreFlightReport& report) { report.stagedPrefs = {{name, "org.example." + name, 2, 300}}; }},
        {"regenerableCard", "rowLabel", "node_modules/ — " + name,
         [&](PreFlightReport& report) {
             report.exclusions = {{"~/dev/" + name + "/node_modules", "node_modules/", 1, 10, "Rebuilt by npm", name}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " " + c.label);
        PreFlightReport report;
        c.names(report);
        QWidget* shown = cards(report);
        // The review's column makes room for no less than this.
        EXPECT_LE(shown->minimumSizeHint().width(), shown->width()) << "the review keeps to the window's width";
        EXPECT_EQ(test::outsideWidth(*shown, *shown), QStringList());
        QWidget* card = shown->findChild<QWidget*>(QString::fromLatin1(c.card));
        ASSERT_TRUE(card);
        const auto* label = card->findChild<QLabel*>(QString::fromLatin1(c.label));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->toolTip(), c.full);
        EXPECT_EQ(label->accessibleName(), c.full);
        delete shown;
    }
}

// Each case gives a number of conflicts, the rows expected, the count and "more" texts (null when
// absent) and the card's tint. For 1200 conflicts, five rows show and the rest, 1200 − 5 = 1,195,
// is counted.
TEST_F(ReviewViewTest, ConflictsShowTheFirstFiveAndCountTheRest)
{
    struct Case {
        int conflicts;
        int rows;
        const char* count;
        const char* more;
        const char* tint;
    };
    const Case cases[] = {
        {0, 0, nullptr, nullptr, "green"},
        {5, 5, "5\u00A0files already exist on the destination.", nullptr, "orange"},
        {6, 5, "6\u00A0files already exist on the destination.", "…and 1 more", "orange"},
        {1200, 5, "1,200\u00A0files already exist on the destination.", "…and 1,195 more", "orange"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conflicts);
        PreFlightReport report;
        // Every conflict comes from conflictAt, so each row's sizes read 0 against 2,500,000
        // bytes.
        for (int i = 0; i < c.conflicts; ++i)
            report.conflicts.append(conflictAt(QStringLiteral("~/Documents/file%1.txt").arg(i)));
        QWidget* shown = cards(report);
        QWidget* card = shown->findChild<QWidget*>(QStringLiteral("conflictsCard"));
        EXPECT_EQ(card->property("tint").toString(), QString::fromLatin1(c.tint));
        EXPECT_EQ(textsIn(*card, "rowLabel").size(), c.rows);
        EXPECT_EQ(textsIn(*card, "conflictCount"), c.count ? QStringList{c.count} : QStringList{});
        EXPECT_EQ(textsIn(*card, "moreConflicts"), c.more ? QStringList{c.more} : QStringList{});
        // The "no conflicts" line appears only when the report has none. The green tint goes with
        // it.
        EXPECT_EQ(textsIn(*card, "noConflicts").size(), c.conflicts == 0 ? 1 : 0);
        EXPECT_TRUE(card->findChild<QWidget*>(QStringLiteral("conflictPolicyPicker"))) << "the choice is always there";
        if (c.rows > 0) {
            // The row label is the file name alone. The full home-relative path is on the
            // secondary line.
            EXPECT_EQ(textsIn(*card, "rowLabel").first(), QStringLiteral("file0.txt"));
            // The source side of 0 bytes shows as "0 KB", and 2,500,000 bytes as "2.5 MB".
            EXPECT_EQ(textsIn(*card, "rowPrimary").first(), QStringLiteral("source 0 KB vs dest 2.5 MB"));
            EXPECT_EQ(textsIn(*card, "rowSecondary").first(), QStringLiteral("~/Documents/file0.txt"));
        }
        delete shown;
    }
}

// Nothing asks yet: "Ask for each conflict" skips, and the review, where it is chosen too, says
// so as the checks do.
TEST_F(ReviewViewTest, ChoosingToBeAskedSaysThereThatTheConflictsAreSkipped)
{
    QWidget* shown = cards(PreFlightReport());
    auto* policy = shown->findChild<QComboBox*>(QStringLiteral("conflictPolicyPicker"));
    ASSERT_TRUE(policy);
    // Returns empty text when the note label is absent or hidden, so both count as no note.
    const auto note = [shown] {
        const auto* label = shown->findChild<QLabel*>(QStringLiteral("conflictPolicyNote"));
        return label && !label->isHidden() ? label->text() : QString();
    };
    // The policy is chosen in its open list.
    const auto choose = [policy](Qt::Key key) {
        // F4 opens the combo box's list. The key moves the current item in the popup view, and
        // Return commits it, as a user picking from the list would.
        QTest::keyClick(policy, Qt::Key_F4);
        QTest::keyClick(policy->view(), key);
        QTest::keyClick(policy->view(), Qt::Key_Return);
    };
    EXPECT_EQ(note(), QString());
    // End goes to the list's last item, which the next assert checks is "ask".
    choose(Qt::Key_End);
    ASSERT_EQ(state->review().conflictPolicy(), ConflictPolicy::ask);
    EXPECT_EQ(note(), QStringLiteral("‘Ask’ is not yet implemented in the UI — for now this behaves like Skip. Pick "
                                     "another option to control the behavior."));
    // Up moves to the item before "ask", and the note goes away.
    choose(Qt::Key_Up);
    EXPECT_EQ(note(), QString()) << "another choice does what it says";
    delete shown;
}

// Eight conflicts are alike except the last, whose destination is 3,000 bytes smaller and 3 days
// older. That one is sorted to the top, and the others keep the report's order.
TEST_F(ReviewViewTest, AConflictShowsBothSidesAndTheFilesThatDifferComeFirst)
{
    // Eight files exist on the destination; the last one has changed there.
    const QDateTime then(QDate(2026, 3, 1), QTime(9, 30, 15), Qt::UTC);
    PreFlightReport report;
    for (int i = 0; i < 8; ++i) {
        ConflictSummary same{QStringLiteral("~/Documents/file%1.txt").arg(i), 12'000, 12'000, then, then, std::nullopt};
        report.conflicts.append(same);
    }
    // Only the last conflict is made to differ, so a top row of file7 shows the sorting, not the
    // report's order.
    report.conflicts.last().destSize = 9'000;
    report.conflicts.last().destModified = then.addDays(-3);
    QWidget* shown = cards(report);
    QWidget* card = shown->findChild<QWidget*>(QStringLiteral("conflictsCard"));

    EXPECT_EQ(textsIn(*card, "conflictCount"), QStringList{"8\u00A0files already exist on the destination."});
    EXPECT_EQ(textsIn(*card, "differingConflicts"), QStringList{"1 of them differs from the file on this computer."});
    const QStringList labels = textsIn(*card, "rowLabel");
    ASSERT_EQ(labels.size(), 5);
    EXPECT_EQ(labels.first(), QStringLiteral("file7.txt")) << "the changed file is not hidden among the rest";
    EXPECT_EQ(labels.at(1), QStringLiteral("file0.txt"));
    EXPECT_EQ(textsIn(*card, "rowPrimary").mid(0, 2),
              (QStringList{"source 12 KB vs dest 9 KB", "source 12 KB vs dest 12 KB"}));
    // The dates are formatted from local time with the same formatter as the view, so the expected
    // text holds in any time zone.
    const QString at = DateFormatter::numericDateTime(then.toLocalTime());
    const QString earlier = DateFormatter::numericDateTime(then.addDays(-3).toLocalTime());
    EXPECT_EQ(textsIn(*card, "rowNote").mid(0, 2),
              (QStringList{"modified " + at + " vs " + earlier, "modified " + at + " vs " + at}));
    EXPECT_EQ(textsIn(*card, "rowSecondary").first(), QStringLiteral("~/Documents/file7.txt"));
    QList<bool> differs;
    // Each row carries a boolean "differs" property. Only the first of the five is the changed
    // file.
    for (const QWidget* row : card->findChildren<QWidget*>(QStringLiteral("summaryRow")))
        differs.append(row->property("differs").toBool());
    EXPECT_EQ(differs, (QList<bool>{true, false, false, false, false}));
    // Eight conflicts minus the five rows shown leaves 3.
    EXPECT_EQ(textsIn(*card, "moreConflicts"), QStringList{"…and 3 more"});
    delete shown;

    // Nothing differs: no such line, the report's order.
    report.conflicts.last() = report.conflicts.first();
    report.conflicts.last().path = QStringLiteral("~/Documents/file7.txt");
    shown = cards(report);
    card = shown->findChild<QWidget*>(QStringLiteral("conflictsCard"));
    EXPECT_TRUE(textsIn(*card, "differingConflicts").isEmpty());
    EXPECT_EQ(textsIn(*card, "rowLabel").first(), QStringLiteral("file0.txt"));
    delete shown;
}

TEST_F(ReviewViewTest, TheConnectionCardSuggestsThunderboltOnlyWhereItHelps)
{
    // Each case is a connection type, whether Thunderbolt is available, the expected label, and
    // whether the hint is expected. The hint appears for Wi-Fi or Ethernet with Thunderbolt
    // available, and not on Thunderbolt itself.
    const std::tuple<ConnectionType, bool, const char*, bool> cases[] = {
        {ConnectionType::wifi, true, "Wi-Fi", true},
        {ConnectionType::ethernet, true, "Ethernet", true},
        {ConnectionType::thunderbolt, true, "Thunderbolt", false},
        {ConnectionType::wifi, false, "Wi-Fi", false},
    };
    for (const auto& [type, available, label, hint] : cases) {
        SCOPED_TRACE(label);
        PreFlightReport report;
        report.connectionType = type;
        report.thunderboltAvailable = available;
        // 3660 seconds is formatted as in the estimate table, "~1 h 1 min".
        report.estimatedSeconds = 3660;
        QWidget* shown = cards(report);
        QWidget* card = shown->findChild<QWidget*>(QStringLiteral("connectionCard"));
        EXPECT_EQ(textsIn(*card, "rowLabel"), QStringList{label});
        EXPECT_EQ(textsIn(*card, "rowPrimary"), QStringList{"~1 h 1 min"});
        EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("thunderboltHint")) != nullptr, hint);
        delete shown;
    }
}

TEST_F(ReviewViewTest, TheReportIsScannedOnceAndAFailedCheckIsShownInOrange)
{
    // A single 2000-byte file gives the headline "1 file · 2 KB".
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(2000, 'r'));
    walkTo(Step::preflight);
    // The spy starts at the step before the review, so it counts only the scans the review itself
    // starts. One scan shows as two signals here and a second scan as four.
    QSignalSpy scans(&state->review(), &ReviewController::preFlightScanRunningChanged);
    walkTo(Step::preflightSummary);
    // Without a session the destination cannot be asked.
    ASSERT_TRUE(test::waitUntil([&] { return state->review().destinationConflictCheck() == Check::failed; }));
    settle();
    EXPECT_FALSE(find(QStringLiteral("reviewScanning")));
    EXPECT_EQ(textOf(QStringLiteral("headlineTotals")), QStringLiteral("1\u00A0file · 2 KB"));
    EXPECT_EQ(textOf(QStringLiteral("conflictCheckFailed")),
              QStringLiteral("Couldn't check the destination for existing files."));
    EXPECT_FALSE(find(QStringLiteral("noConflicts")));
    EXPECT_EQ(find(QStringLiteral("conflictsCard"))->property("tint"), QStringLiteral("orange"));
    // Start stays enabled: a failed check still lets the migration go on.
    EXPECT_TRUE(startEnabled()) << "a failed check does not hold the migration";
    EXPECT_EQ(scans.count(), 2);

    // Going back one step and returning keeps the report and the signal count. Going back to the
    // manifest step and returning scans again.
    walkTo(Step::preflight);
    walkTo(Step::preflightSummary);
    EXPECT_EQ(scans.count(), 2) << "the report of the earlier visit is shown again";
    walkTo(Step::manifest);
    walkTo(Step::preflightSummary);
    ASSERT_TRUE(test::waitUntil([&] { return state->review().canStartTransfer(); }));
    EXPECT_EQ(scans.count(), 4) << "a new choice of categories is scanned anew";

    // With the check settled, Start leads to the progress step.
    ASSERT_TRUE(click(QStringLiteral("startButton")));
    EXPECT_EQ(state->currentStep(), Step::progress);
}

// A home holding a file below folders of 200-character names, deeper than the system allows: the
// review names it in the window, its start and its end around an ellipsis.
TEST_F(ReviewViewTest, TheReviewOfAHomeWithAPathTooLongKeepsWithinTheWindow)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(2000, 'r'));
    // Besides the ordinary file, a file is placed below folders nested deeper than the system
    // allows, so the scan lists it as unlisted.
    dir.writeTooDeep(QStringLiteral("laptop/home/Documents"));
    walkTo(Step::preflight);
    // The window's width before the review is kept, to show the long path did not widen the
    // window.
    const int windowWidth = window->width();
    walkTo(Step::preflightSummary);
    ASSERT_TRUE(test::waitUntil([&] { return state->review().canStartTransfer(); }));
    settle();
    auto* scroll = find<QScrollArea>(QStringLiteral("reviewScroll"));
    ASSERT_TRUE(scroll);
    QWidget* row = find(QStringLiteral("unlistedRow"));
    ASSERT_TRUE(row);
    const auto* label = row->findChild<QLabel*>(QStringLiteral("rowLabel"));
    ASSERT_TRUE(label);
    const QString full = label->toolTip();
    // More than 4096 bytes once encoded for the file system, so the whole path is present in the
    // tool tip, not a cut one.
    EXPECT_GT(QFile::encodeName(full).size(), 4096);
    EXPECT_TRUE(full.startsWith(QStringLiteral("~/Documents/dddd"))) << full.left(40).toStdString();
    EXPECT_EQ(label->accessibleName(), full);
    // The visible text holds an ellipsis, U+2026, where the middle was cut out.
    EXPECT_TRUE(label->text().contains(QChar(0x2026))) << "shortened: " << label->text().size() << " characters";
    EXPECT_EQ(test::outsideWidth(*scroll->widget(), *scroll->viewport()), QStringList()) << "nothing is out of sight";
    EXPECT_EQ(window->width(), windowWidth);
    EXPECT_TRUE(find(QStringLiteral("startButton"))->isVisible());
}

// An export that fails names the file, and the folder it was for: a name hundreds of characters
// long, without a space, is shortened in its middle and keeps the review within the window, the
// whole message in its tool tip and in what a reader hears.
TEST_F(ReviewViewTest, AnExportErrorNamingAFileTooLongKeepsWithinTheWindow)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(2000, 'r'));
    walkTo(Step::preflight);
    const int windowWidth = window->width();
    walkTo(Step::preflightSummary);
    ASSERT_TRUE(test::waitUntil([&] { return state->review().canStartTransfer(); }));
    settle();
    auto* view = qobject_cast<PreFlightSummaryView*>(screen());
    ASSERT_TRUE(view);
    // The chooser answers at once with a file under a folder that does not exist. Its folder name
    // is 250 characters and its file name 240, so the error names both.
    view->setPathChooser(PathChooser([&](QWidget*, const PathChooser::Request&, PathChooser::Done done) {
        done(dir.file(QStringLiteral("missing/") + QString(250, QLatin1Char('d')) + QLatin1Char('/')
                      + QString(240, QLatin1Char('n')) + QStringLiteral(".json")));
    }));
    ASSERT_TRUE(click(QStringLiteral("exportButton")));
    // The export ends on its own with an error. The test waits only until the view stops
    // exporting.
    ASSERT_TRUE(test::waitUntil([&] { return !view->isExporting(); }));
    settle();

    const auto* text = find<QLabel>(QStringLiteral("exportErrorText"));
    ASSERT_TRUE(text);
    const QString full = text->toolTip();
    const QString name = QString(240, QLatin1Char('n')) + QStringLiteral(".json");
    EXPECT_TRUE(full.startsWith(QStringLiteral("Couldn't write ") + name + QStringLiteral(": ")))
        << full.left(60).toStdString();
    EXPECT_TRUE(full.contains(QString(250, QLatin1Char('d')))) << "the folder it was for";
    EXPECT_EQ(text->accessibleName(), full);
    // The name and the path, each shortened in its middle and kept one word (joined around its
    // ellipsis); the words between them as they are.
    const QString shown = QString(text->text()).remove(QChar(0x2060));
    const QStringList words = shown.split(QLatin1Char(' '));
    ASSERT_GE(words.size(), 3) << shown.toStdString();
    EXPECT_EQ(words.mid(0, 2), QStringList({"Couldn't", "write"}));
    EXPECT_TRUE(words.at(2).startsWith(QStringLiteral("nnn")) && words.at(2).contains(QChar(0x2026))
                && words.at(2).endsWith(QStringLiteral("n.json:")))
        << words.at(2).toStdString();
    // Two ellipses: one inside the file name and one inside the folder path.
    EXPECT_EQ(shown.count(QChar(0x2026)), 2) << shown.toStdString();
    // Everything after the last ellipsis must also end the full message, so the reason after
    // ".json: " is never shortened.
    const QString shownEnd = shown.mid(shown.lastIndexOf(QChar(0x2026)) + 1);
    EXPECT_TRUE(shownEnd.contains(QStringLiteral(".json: ")) && full.endsWith(shownEnd)) << "the reason stays whole";
    // heightForWidth at the label's width must not exceed its height, so the wrapped message is
    // never clipped.
    EXPECT_LE(text->heightForWidth(text->width()), text->height()) << "no line is cut off";
    auto* scroll = find<QScrollArea>(QStringLiteral("reviewScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(test::outsideWidth(*scroll->widget(), *scroll->viewport()), QStringList()) << "nothing is out of sight";
    EXPECT_EQ(window->width(), windowWidth);
    EXPECT_TRUE(find(QStringLiteral("startButton"))->isVisible());
}

TEST_F(ReviewViewTest, TheExportWritesTheReportAsSortedJsonNamedByItsTime)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(2000, 'r'));
    // 05:06:07 at an offset of one hour is 04:06:07 UTC, the time in the proposed file name.
    clock.setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(3600)));
    walkTo(Step::preflightSummary);
    ASSERT_TRUE(test::waitUntil([&] { return state->review().canStartTransfer(); }));
    settle();
    auto* view = qobject_cast<PreFlightSummaryView*>(screen());
    ASSERT_TRUE(view);
    std::optional<PathChooser::Request> asked;
    PathChooser::Done answer;
    // The chooser keeps the request and its callback without answering, so the export stays
    // waiting until the test calls the callback.
    view->setPathChooser(PathChooser([&](QWidget*, const PathChooser::Request& request, PathChooser::Done done) {
        asked = request;
        answer = std::move(done);
    }));
    auto* exportButton = find<QPushButton>(QStringLiteral("exportButton"));

    // While the user chooses, the export waits and cannot be started twice.
    QTest::mouseClick(exportButton, Qt::LeftButton);
    settle();
    ASSERT_TRUE(asked && answer);
    EXPECT_EQ(asked->kind, PathChooser::Request::Kind::saveFile);
    EXPECT_EQ(asked->title, QStringLiteral("Export pre-flight summary"));
    EXPECT_EQ(asked->proposedName, QStringLiteral("zuvo-preflight-2026-03-04T04:06:07Z.json"))
        << "the report's own time, in UTC";
    EXPECT_TRUE(view->isExporting());
    EXPECT_FALSE(exportButton->isEnabled());
    // std::exchange empties `answer` before calling it, so each later click is checked with the
    // new callback alone. Answering nullopt is a cancelled choice.
    std::exchange(answer, nullptr)(std::nullopt);
    settle();
    EXPECT_FALSE(view->isExporting());
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("exportError"))) << "a cancelled choice says nothing";

    // A folder that does not exist cannot take the file.
    const QString nowhere = dir.file(QStringLiteral("missing/zuvo-preflight.json"));
    QTest::mouseClick(exportButton, Qt::LeftButton);
    // Every request opens in the home folder, including the second one.
    EXPECT_EQ(asked->folder, state->homeFolder()) << "the dialog opens in the home folder";
    std::exchange(answer, nullptr)(nowhere);
    // Written off the main thread; the button waits meanwhile.
    ASSERT_TRUE(test::waitUntil([&] { return !view->isExporting(); }));
    settle();
    QWidget* error = find(QStringLiteral("exportError"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(textsIn(*error, "exportErrorText")
                    .join(QString())
                    .startsWith(QStringLiteral("Couldn't write zuvo-preflight.json: ")));

    // An existing file at the target is replaced. The decoded JSON must equal the review's report
    // exactly.
    const QString target = dir.file(QStringLiteral("summary.json"));
    dir.write(QStringLiteral("summary.json"), "an older file");
    QTest::mouseClick(exportButton, Qt::LeftButton);
    std::exchange(answer, nullptr)(target);
    ASSERT_TRUE(test::waitUntil([&] { return !view->isExporting(); }));
    settle();
    EXPECT_FALSE(find(QStringLiteral("exportError"))) << "a good export clears the message";
    const QByteArray written = dir.read(QStringLiteral("summary.json"));
    EXPECT_EQ(json::decode<PreFlightReport>(written), *state->review().preFlightReport());
    // Parsing into ordered_json keeps the keys in the order of the written text, so keysSorted
    // checks the file's own order.
    EXPECT_TRUE(keysSorted(nlohmann::ordered_json::parse(written.toStdString())));
    // Pretty-printed with two spaces of indentation, one member per line.
    EXPECT_TRUE(written.contains("\n  \"categories\": ")) << "one member per line, indented";
}

// The source's review with a destination on the other end of a real session.
class ReviewWithDestinationTest : public ::testing::Test, protected test::PairedMachines {
protected:
    // HOME is the source machine's home, where toReview writes the file that the scan finds.
    test::ScopedEnv home{"HOME", QFile::encodeName(dir.file(QStringLiteral("source/home")))};
    std::unique_ptr<MainWindow> window;

    void toReview()
    {
        // Pairs with a destination that stays silent, writes one four-byte file and selects user
        // files. It then steps straight to the review. It returns once the conflict check is
        // pending, so each test starts with the question sent but unanswered.
        pairWithSilentDestination();
        dir.write(QStringLiteral("source/home/Documents/a.txt"), "aaaa");
        selectOnlyUserFiles(*source);
        window = std::make_unique<MainWindow>(*source, ScreenTable::standard());
        window->show();
        while (source->currentStep() != Step::preflightSummary)
            source->goToNext();
        ASSERT_TRUE(test::waitUntil([&] { return source->review().destinationConflictCheck() == Check::pending; }));
        // A short spin lets the window show the pending state before the test reads it.
        test::spinFor(5ms);
    }

    QWidget* shown(const char* name) const
    {
        // Gives the first visible widget of this name, or null when all of them are hidden or none
        // exists. Widgets of screens not on view do not count.
        for (QWidget* widget : window->findChildren<QWidget*>(QString::fromLatin1(name))) {
            if (widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    bool startEnabled() const
    {
        // Null when no visible start button exists, which reads as not enabled.
        auto* start = qobject_cast<QPushButton*>(shown("startButton"));
        return start && start->isEnabled();
    }
};

// Start stays disabled while the question is open. After one conflict comes back, it is enabled
// and the count uses the singular form.
TEST_F(ReviewWithDestinationTest, StartWaitsForTheDestinationsAnswer)
{
    toReview();
    EXPECT_FALSE(startEnabled()) << "the transfer must not start while the question is open";
    EXPECT_TRUE(shown("conflictCheckPending"));
    EXPECT_FALSE(shown("noConflicts")) << "nothing is known yet";

    const auto request = questionAboutFiles();
    ASSERT_TRUE(request);
    PreFlightConflictResponse response;
    // The response carries the request's id, so the source takes it as the answer to its own
    // question.
    response.requestID = request->requestID;
    response.conflicts = {conflictAt(QStringLiteral("~/Documents/a.txt"))};
    ASSERT_TRUE(answerAsDestination(response));
    ASSERT_TRUE(test::waitUntil([&] { return source->review().destinationConflictCheck() == Check::done; }));
    test::spinFor(5ms);

    EXPECT_TRUE(startEnabled());
    ASSERT_TRUE(shown("conflictCount"));
    EXPECT_EQ(qobject_cast<QLabel*>(shown("conflictCount"))->text(),
              QStringLiteral("1 file already exists on the destination."));
}

// Files the destination could not look at are no conflicts: the review says the receiving
// account's files could not be checked instead of listing made-up ones.
TEST_F(ReviewWithDestinationTest, FilesTheDestinationCannotLookAtAreSaidUncheckedNotListed)
{
    toReview();
    const auto request = questionAboutFiles();
    ASSERT_TRUE(request);
    PreFlightConflictResponse response;
    response.requestID = request->requestID;
    response.uncheckedPaths = 1;
    ASSERT_TRUE(answerAsDestination(response));
    ASSERT_TRUE(test::waitUntil([&] { return source->review().destinationConflictCheck() == Check::done; }));
    test::spinFor(5ms);

    EXPECT_EQ(source->review().destinationUncheckedFiles(), 1);
    ASSERT_TRUE(shown("conflictsUnchecked"));
    EXPECT_EQ(qobject_cast<QLabel*>(shown("conflictsUnchecked"))->text(),
              QStringLiteral("The receiving account's files could not be checked: zuvo on the new computer cannot "
                             "read them. Whether 1 file already exists there is unknown."));
    EXPECT_FALSE(shown("conflictCount"));
    EXPECT_FALSE(shown("noConflicts"));
    EXPECT_TRUE(startEnabled());
}

// A manifest acknowledgement sent in place of the answer marks the check failed. The failure is
// shown, the "no conflicts" line is not, and Start is enabled.
TEST_F(ReviewWithDestinationTest, AnUnusableAnswerIsShownInOrangeAndFreesStart)
{
    toReview();
    ASSERT_TRUE(questionAboutFiles());
    MessageHeader wrongKind;
    wrongKind.type = MessageType::manifestAck;
    // The destination's own session sends the wrong kind of message, so the source receives it
    // where it expects the conflict response.
    ASSERT_TRUE(test::run(destination->connectionManager().transferSession()->send(wrongKind)));
    ASSERT_TRUE(test::waitUntil([&] { return source->review().destinationConflictCheck() == Check::failed; }));
    test::spinFor(5ms);
    EXPECT_TRUE(shown("conflictCheckFailed"));
    EXPECT_FALSE(shown("noConflicts"));
    EXPECT_TRUE(startEnabled());
}

} // namespace
} // namespace zuvo
