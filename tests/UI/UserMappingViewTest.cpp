// The account-mapping screen: the two lists and the choice of accounts, the summary, the safety
// card, when Continue may be pressed and the warning about an account that already has files.
#include "ScreenFixture.h"

#include "UI/UserMapping/AccountRow.h"
#include "UI/UserMapping/UserMappingView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace zuvo {
namespace {

using Step = MigrationStep;

// Every helper below reaches the screen's widgets by their object names through the shared screen
// fixture, so renaming an object name on the screen shows up here as a missing widget, and a test
// fails rather than the build.
class UserMappingViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // The source at the account-mapping step, once the scan of `accounts` has ended.
    void toMapping(const std::optional<QByteArray>& profile = std::nullopt, const QString& currentUser = "tester")
    {
        // The options are read by open(), so the profile and the scan have to be in them before
        // the screen opens; a later change does not reach this screen.
        Options options;
        options.profile = profile;
        // The scan is built around currentUser, which decides the obvious choice: with "tester"
        // that account is chosen on both sides, while a name that matches no account, such as
        // "nobody-here", leaves both sides unchosen.
        options.accountScan = accounts.scan(currentUser);
        open(options);
        // The role is set before stepping, so goToNext walks the source's steps; the loop stops
        // only on the mapping step and so relies on that sequence reaching it.
        state->setDeviceRole(DeviceRole::source);
        while (state->currentStep() != Step::userMapping)
            state->goToNext();
        // The first settle lets the screen build and start its scan; the second, after the wait,
        // lets rows rebuilt by a late safety result lay out before the test reads them.
        settle();
        ASSERT_TRUE(test::waitUntil([&] { return !state->userMapper().isScanning() && checksSettled(); }));
        settle();
    }

    // The safety check started for a mapping has reported.
    bool checksSettled() const
    {
        // On any screen other than the mapping view the cast gives null, and then a mapping counts
        // as not yet settled.
        const auto* view = qobject_cast<UserMappingView*>(screen());
        // With no mapping there is no check to wait for, so this returns true at once, as it does
        // after setMapping(std::nullopt); with a mapping it waits until the view holds a safety
        // result.
        return !state->userMapper().mapping() || (view && view->safetyResult());
    }

    // A section name that finds no widget yields an empty list rather than a failure, so size
    // assertions are what catch a wrong name.
    QList<AccountRow*> rowsIn(const char* section) const
    {
        QList<AccountRow*> rows;
        if (QWidget* holder = find(QString::fromLatin1(section))) {
            // Only visible rows count, so the sizes and choices asserted below are those a user
            // would see.
            for (AccountRow* row : holder->findChildren<AccountRow*>()) {
                if (row->isVisible())
                    rows.append(row);
            }
        }
        return rows;
    }

    // The names come out in the order of the section's rows; the equality checks against one-name
    // lists therefore also fail if two rows in a section are selected.
    QStringList selected(const char* section) const
    {
        QStringList names;
        for (const AccountRow* row : rowsIn(section)) {
            if (row->isSelected())
                names.append(row->username());
        }
        return names;
    }

    // Clicks the account's row and waits until the choice shows and its safety check reported:
    // the screen rebuilds its rows when a late result arrives, which a busy machine delays.
    void clickRow(const char* section, const QString& username)
    {
        // Only the first visible row with that username is clicked and waited on.
        for (AccountRow* row : rowsIn(section)) {
            if (row->username() == username) {
                QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, 4));
                // settle runs inside the predicate, so each poll lets the screen handle events and
                // rebuild; the wait ends only when the name is among the selected rows and any
                // started check has reported.
                EXPECT_TRUE(test::waitUntil([&] {
                    settle();
                    return selected(section).contains(username) && checksSettled();
                })) << "the click on " << username.toStdString() << " did not take";
                settle();
                return;
            }
        }
        // Reached only when no visible row carries the username, for instance a misspelled name or
        // a row the screen hides.
        ADD_FAILURE() << "no row " << username.toStdString() << " in " << section;
    }

    // The badge is an object name looked up among the row's descendants; a missing row also yields
    // false, so an EXPECT_FALSE on a badge passes even when the row itself is absent.
    bool badgeIn(const char* section, const QString& username, const char* badge) const
    {
        for (const AccountRow* row : rowsIn(section)) {
            if (row->username() == username)
                return row->findChild<QWidget*>(QString::fromLatin1(badge)) != nullptr;
        }
        return false;
    }

    // The conflict sheet has a button with this same object name, which is why the documents test
    // reaches that one through the sheet instead.
    QPushButton* continueButton() const { return find<QPushButton>(QStringLiteral("continueButton")); }
};

TEST_F(UserMappingViewTest, OneAccountIsMappedOntoItselfAndItsSourceCardIsInert)
{
    // With a single account and it being the current user, the screen maps it onto itself with no
    // click.
    accounts.add("tester", "Test User");
    toMapping();
    EXPECT_FALSE(find(QStringLiteral("scanningView")));
    ASSERT_EQ(rowsIn("sourceSection").size(), 1);
    EXPECT_EQ(selected("sourceSection"), QStringList{"tester"});
    EXPECT_EQ(selected("destinationSection"), QStringList{"tester"});
    // Source and destination share one home, so there are no paths to rewrite and no hint about
    // them.
    EXPECT_FALSE(find(QStringLiteral("pathsHint"))) << "the same home: nothing to rewrite";
    EXPECT_TRUE(find(QStringLiteral("sameUserSummary")));
    EXPECT_TRUE(find(QStringLiteral("safetyCard"))) << "the obvious choice is checked";
    EXPECT_TRUE(continueButton()->isEnabled());

    // The mapping is cleared first so the click is what gets tested: had it stayed set, the
    // mapping would be present whether the click did anything or not.
    state->userMapper().setMapping(std::nullopt);
    settle();
    clickRow("sourceSection", "tester");
    EXPECT_FALSE(state->userMapper().mapping()) << "the single source card does nothing";
}

TEST_F(UserMappingViewTest, TheLoggedInUserIsChosenOnBothSidesAndBadgedOnlyAsTheDestination)
{
    // The third argument marks admin so that its rows on both sides carry the managed badge, while
    // tester, the scan's current user, is badged as logged in only in the destination section.
    accounts.add("admin", "IT Admin", true);
    accounts.add("tester", "Test User");
    toMapping();
    EXPECT_EQ(selected("sourceSection"), QStringList{"tester"});
    EXPECT_EQ(selected("destinationSection"), QStringList{"tester"});
    EXPECT_TRUE(badgeIn("destinationSection", "tester", "loggedInBadge"));
    EXPECT_FALSE(badgeIn("sourceSection", "tester", "loggedInBadge"));
    EXPECT_FALSE(badgeIn("destinationSection", "admin", "loggedInBadge"));
    EXPECT_TRUE(badgeIn("sourceSection", "admin", "managedBadge"));
    EXPECT_TRUE(badgeIn("destinationSection", "admin", "managedBadge"));
}

TEST_F(UserMappingViewTest, ChoosingTheSourceFirstMapsNothingUntilADestinationIsChosen)
{
    accounts.add("ann", "Ann");
    // The username carries markup characters so the sentence below proves they are escaped and not
    // rendered.
    accounts.add("bob<i>", "Bob");
    // "nobody-here" matches no account, so nothing is preselected and Continue starts disabled.
    toMapping(std::nullopt, QStringLiteral("nobody-here"));
    EXPECT_TRUE(selected("sourceSection").isEmpty());
    EXPECT_FALSE(continueButton()->isEnabled());

    // A source alone makes no mapping: no summary, no safety card, and Continue stays off.
    clickRow("sourceSection", "bob<i>");
    EXPECT_EQ(selected("sourceSection"), QStringList{"bob<i>"});
    EXPECT_FALSE(find(QStringLiteral("differentUserSummary")));
    EXPECT_FALSE(find(QStringLiteral("safetyCard")));
    EXPECT_FALSE(continueButton()->isEnabled());

    clickRow("destinationSection", "ann");
    // The card is awaited rather than asserted, since it appears only once the view rebuilds with
    // the check's result.
    ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("safetyCard")) != nullptr; }));
    EXPECT_TRUE(find(QStringLiteral("differentUserSummary")));
    // User names are never read as markup.
    EXPECT_EQ(textOf(QStringLiteral("mappingSentence")),
              QStringLiteral("Your files, settings, and app data from the <b>bob&lt;i&gt;</b> account will be "
                             "placed into the <b>ann</b> account on this computer."));
    // bob<i> and ann have different homes, so both the hint and the rewrite line appear.
    EXPECT_TRUE(find(QStringLiteral("pathsHint")));
    EXPECT_TRUE(find(QStringLiteral("rewriteLine")));
    EXPECT_TRUE(continueButton()->isEnabled());
}

// A scan that ends only when the test lets it: the step is shown with the accounts and the
// mapping left by an earlier visit, tester onto bob, while the obvious choice would be tester
// onto tester.
class LateScanTest : public UserMappingViewTest {
protected:
    // Homes passed to the safety check, in call order, so a test can count the checks and see
    // whose account each was for.
    QStringList checkedHomes;

    void toMappingWhileScanning()
    {
        // Each account's home is the folder accounts.add made for it, so the check receives a real
        // path.
        const UserAccount tester{"tester", "Test User", accounts.add("tester", "Test User"), false, false, true};
        const UserAccount bob{"bob", "Bob", accounts.add("bob", "Bob"), false, false, false};
        Options options;
        // A held scan keeps running until releaseHeldScan, so the step opens while still scanning.
        options.accountScan = accounts.heldScan("tester");
        // The check records the home and reports an empty result, so what the card shows does not
        // matter here, only which homes were checked.
        options.safetyCheck = [this](const QString& home) {
            checkedHomes.append(home);
            return MDMSafetyResult();
        };
        open(options);
        UserAccountMapper& mapper = state->userMapper();
        // Accounts and mapping set on the mapper before the step is reached stand for the earlier
        // visit: tester onto bob.
        mapper.setSourceAccounts({tester, bob});
        mapper.setDestinationAccounts({tester, bob});
        mapper.createMapping(tester, bob);
        state->setDeviceRole(DeviceRole::source);
        while (state->currentStep() != Step::userMapping)
            state->goToNext();
        settle();
        // The scanning view proves the step opened before the scan ended, which both tests below
        // depend on.
        ASSERT_TRUE(find(QStringLiteral("scanningView")));
    }

    void finishScan()
    {
        // Release fails the test if no scan is being held, for example when the screen never
        // started one.
        ASSERT_TRUE(accounts.releaseHeldScan());
        ASSERT_TRUE(test::waitUntil([&] { return !state->userMapper().isScanning(); }));
        settle();
    }

    QString mappedDestination() const
    {
        const std::optional<UserMapping>& mapping = state->userMapper().mapping();
        return mapping ? mapping->destinationUsername : QStringLiteral("<none>");
    }
};

TEST_F(LateScanTest, TheEarlierChoiceStandsAndItsAccountIsChecked)
{
    toMappingWhileScanning();
    finishScan();
    ASSERT_TRUE(test::waitUntil([&] { return checksSettled(); }));
    settle();
    // The finished scan would propose tester onto tester; the mapping staying on bob shows the
    // earlier choice was kept.
    EXPECT_EQ(mappedDestination(), "bob");
    EXPECT_EQ(selected("destinationSection"), QStringList{"bob"});
    EXPECT_TRUE(find(QStringLiteral("safetyCard")));
    // Exactly one check: a count of two would mean the obvious choice was checked too, or bob
    // twice.
    ASSERT_EQ(checkedHomes.size(), 1);
    EXPECT_TRUE(checkedHomes.first().endsWith(QStringLiteral("/bob")));
}

TEST_F(LateScanTest, AChoiceConfirmedWhileTheScanRunsIsTheOneUsed)
{
    toMappingWhileScanning();
    // A mapping already exists, so Continue works before the scan ends.
    ASSERT_TRUE(continueButton()->isEnabled()) << "the earlier mapping may be confirmed at once";
    ASSERT_TRUE(click(QStringLiteral("continueButton")));
    // The step moves on while the scan still runs; finishing the scan afterwards must leave both
    // the mapper's mapping and the confirmed one on bob.
    ASSERT_EQ(state->currentStep(), Step::manifest);
    finishScan();
    EXPECT_EQ(mappedDestination(), "bob");
    EXPECT_EQ(state->userMapper().mapping(), state->accounts().confirmedUserMapping())
        << "the transfer reads the mapper's mapping, which must stay the confirmed one";
    // No check ran, because the screen was gone before the scan could finish.
    EXPECT_TRUE(checkedHomes.isEmpty()) << "the screen has gone";
}

// The summary names the computer the account is on: this one, or, on a source told the new
// computer's accounts, that one.
TEST_F(UserMappingViewTest, TheSummaryTellsWhatTheMappingDoes)
{
    // Each case sets a mapping and gives the summary card expected, the managed line's text or
    // null, and whether the rewrite line appears.
    struct Case {
        const char* name;
        UserMapping mapping;
        bool toldByTheNewComputer;
        const char* card;
        const char* managedLine;
        bool rewriteLine;
    };
    const char* const managedHere = "This computer is set up by your IT department. The migration won't change your "
                                    "setup or any settings managed by IT.";
    // The mapping's fields run: source name and home, destination name and home, then a flag. The
    // flag alone does not bring the managed line: the first case sets it with the same name and
    // gets none. The rewrite line follows the homes: in the second case both are /home/ann, so it
    // is absent, and in the third /home/ann differs from /home/bob, so it shows.
    const Case cases[] = {
        {"same name, even managed and with another home", {"ann", "/home/ann", "ann", "/srv/ann", true, {}}, false,
         "sameUserSummary", nullptr, false},
        {"another name, the same home", {"ann", "/home/ann", "bob", "/home/ann", false, {}}, false,
         "differentUserSummary", nullptr, false},
        {"another name on a managed computer", {"ann", "/home/ann", "bob", "/home/bob", true, {}}, false,
         "differentUserSummary", managedHere, true},
        {"another name on a managed new computer that told its accounts", {"ann", "/home/ann", "bob", "/home/bob", true, {}},
         true, "differentUserSummary",
         "The new computer is set up by your IT department. The migration won't change your setup or any settings "
         "managed by IT.",
         true},
    };
    accounts.add("ann");
    toMapping();
    // All cases share one screen in order; the peer accounts taken for the last case stay
    // afterwards, so that case has to stay last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.toldByTheNewComputer) {
            MachineAccounts told;
            told.accounts = {{QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("/home/bob"), true, false,
                              false, {}}};
            told.chosen = QStringLiteral("bob");
            state->userMapper().takePeerAccounts(told, false);
        }
        state->userMapper().setMapping(c.mapping);
        settle();
        EXPECT_TRUE(find(QString::fromLatin1(c.card)));
        // The managed line must exist exactly when the case gives text for it.
        EXPECT_EQ(find(QStringLiteral("managedLine")) != nullptr, c.managedLine != nullptr);
        if (c.managedLine) {
            EXPECT_EQ(find(QStringLiteral("managedLine"))->findChild<QLabel*>(QStringLiteral("lineText"))->text(),
                      QString::fromUtf8(c.managedLine));
        }
        EXPECT_EQ(find(QStringLiteral("rewriteLine")) != nullptr, c.rewriteLine);
        // Only the different-user card carries the mapping sentence, whose ending switches between
        // this computer and the new computer.
        if (QLatin1String(c.card) == QLatin1String("differentUserSummary")) {
            EXPECT_EQ(textOf(QStringLiteral("mappingSentence")),
                      QStringLiteral("Your files, settings, and app data from the <b>ann</b> account will be placed "
                                     "into the <b>bob</b> account on %1.")
                          .arg(c.toldByTheNewComputer ? QStringLiteral("the new computer") : QStringLiteral("this computer")));
        }
    }
}

TEST_F(UserMappingViewTest, TheSafetyCardListsEncryptionAndTheWarningsInOrder)
{
    accounts.add("tester");
    // The fixture's safety check returns this result: encryption on adds its line, and the
    // warnings must appear as given, markup included, in their order.
    safety.isFileVaultEnabled = true;
    safety.warnings = {QStringLiteral("First <warning>"), QStringLiteral("Second warning")};
    toMapping();
    QWidget* card = find(QStringLiteral("safetyCard"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->findChild<QWidget*>(QStringLiteral("encryptionLine")));
    QStringList warnings;
    for (QWidget* line : card->findChildren<QWidget*>(QStringLiteral("safetyWarning")))
        warnings.append(line->findChild<QLabel*>(QStringLiteral("lineText"))->text());
    EXPECT_EQ(warnings, (QStringList{"First <warning>", "Second warning"}));

    // An empty result is set and toMapping reopens the screen, so the card is built again with
    // nothing in it.
    safety = {};
    accounts.add("other");
    toMapping();
    card = find(QStringLiteral("safetyCard"));
    ASSERT_TRUE(card) << "an empty result still shows its card";
    EXPECT_FALSE(card->findChild<QWidget*>(QStringLiteral("encryptionLine")));
    EXPECT_FALSE(card->findChild<QWidget*>(QStringLiteral("safetyWarning")));
}

TEST_F(UserMappingViewTest, ANetworkHomeBlocksContinueUntilTheChoiceChanges)
{
    accounts.add("tester");
    toMapping();
    ASSERT_TRUE(continueButton()->isEnabled());
    UserAccountMapper& mapper = state->userMapper();
    // The home under /Network/Servers is what the warning below reacts to once this account is
    // chosen.
    UserAccount remote{"remote", "Remote", "/Network/Servers/home/remote", false, true, false};
    // The destination list keeps its first account, tester, and adds the remote one.
    mapper.setDestinationAccounts({mapper.destinationAccounts().first(), remote});
    settle();
    clickRow("destinationSection", "remote");
    EXPECT_TRUE(find(QStringLiteral("networkHomeWarning")));
    EXPECT_TRUE(shows(QStringLiteral("Network Home Folder Detected")));
    EXPECT_FALSE(continueButton()->isEnabled());

    // Choosing a local home again removes the warning and enables Continue.
    clickRow("destinationSection", "tester");
    EXPECT_FALSE(find(QStringLiteral("networkHomeWarning")));
    EXPECT_TRUE(continueButton()->isEnabled());
}

TEST_F(UserMappingViewTest, AnAccountWithDocumentsAsksBeforeTheMappingIsConfirmed)
{
    const QString home = accounts.add("tester");
    QDir(home).mkpath(QStringLiteral("Documents"));
    toMapping();

    // An empty Documents folder holds nothing to protect.
    ASSERT_TRUE(click(QStringLiteral("continueButton")));
    EXPECT_EQ(state->currentStep(), Step::manifest);
    EXPECT_EQ(state->accounts().confirmedUserMapping(), state->userMapper().mapping());

    // Going back reruns the scan and the check, so the test waits for both before Continue is
    // clicked.
    state->goBack();
    settle();
    ASSERT_TRUE(test::waitUntil([&] { return !state->userMapper().isScanning() && checksSettled(); }));
    // A single hidden file counts as a file in the account: files whose names begin with a dot are
    // not passed over.
    QFile(home + QStringLiteral("/Documents/.hidden")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(click(QStringLiteral("continueButton")));
    ASSERT_TRUE(find(QStringLiteral("conflictWarningSheet")));
    EXPECT_EQ(textOf(QStringLiteral("conflictExplanation")),
              QStringLiteral("There are already files in this account. If any files overlap with what's being migrated, "
                             "the existing files will be kept \u2014 nothing will be overwritten."));

    // Go Back on the sheet closes it, stays on the mapping step and leaves nothing confirmed.
    ASSERT_TRUE(click(QStringLiteral("goBackButton")));
    EXPECT_FALSE(find(QStringLiteral("conflictWarningSheet")));
    EXPECT_EQ(state->currentStep(), Step::userMapping);
    EXPECT_FALSE(state->accounts().confirmedUserMapping());

    ASSERT_TRUE(click(QStringLiteral("continueButton")));
    QWidget* sheet = find(QStringLiteral("conflictWarningSheet"));
    ASSERT_TRUE(sheet);
    // This is the sheet's own Continue, reached through the sheet since its object name matches
    // the screen's button.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("continueButton")), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->currentStep(), Step::manifest);
    EXPECT_TRUE(state->accounts().confirmedUserMapping());
}

// What the new computer told of the account it receives into shows on the old one: that its
// program cannot write there, and that the account's files could not be checked.
TEST_F(UserMappingViewTest, WhatTheNewComputerCannotDoWithItsAccountIsSaid)
{
    accounts.add("tester");
    toMapping();
    // The accounts the new computer told replace the destination list, so only carol's row shows
    // afterwards.
    MachineAccounts told;
    told.accounts = {{QStringLiteral("carol"), QStringLiteral("Carol"), QStringLiteral("/home/carol"), false, false,
                      false, {}}};
    told.chosen = QStringLiteral("carol");
    // This flag brings the sheet whose title says the account's files could not be checked.
    told.chosenFilesUnchecked = true;
    state->userMapper().takePeerAccounts(told, false);
    settle();
    ASSERT_EQ(rowsIn("destinationSection").size(), 1);
    // The row is kept so the test can prove the access report changes it in place instead of
    // replacing it.
    AccountRow* carol = rowsIn("destinationSection").first();
    // The report names carol's home, bob as the user the new computer's program runs as, and no
    // write access, which the refusal text below states.
    state->setPeerHomeAccess(HomeAccess{QStringLiteral("carol"), QStringLiteral("bob"), false});
    settle();

    // The chosen account's own row says it, changed in place.
    ASSERT_EQ(rowsIn("destinationSection"), QList<AccountRow*>{carol});
    const auto* refusal = carol->findChild<QLabel*>(QStringLiteral("receivingHomeRefusal"));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text(),
              QStringLiteral("zuvo on the new computer runs as bob and cannot write into carol's home. Install the "
                             "privileged helper there, or run zuvo there as carol."));
    // The row's accessible description repeats the refusal, so assistive tools read the same
    // words.
    EXPECT_EQ(carol->accessibleDescription(), refusal->text());
    // The source goes on to its checks, which block there.
    ASSERT_TRUE(continueButton()->isEnabled());
    ASSERT_TRUE(click(QStringLiteral("continueButton")));
    ASSERT_TRUE(find(QStringLiteral("conflictWarningSheet")));
    EXPECT_TRUE(shows(QStringLiteral("This Account's Files Could Not Be Checked")));
    EXPECT_EQ(textOf(QStringLiteral("conflictExplanation")),
              QStringLiteral("The files already in this account could not be checked: zuvo cannot read them. If any "
                             "files overlap with what's being migrated, the existing files will be kept \u2014 nothing "
                             "will be overwritten."));

    // Once it can, nothing is said.
    ASSERT_TRUE(click(QStringLiteral("goBackButton")));
    // With write access reported, the refusal label is removed.
    state->setPeerHomeAccess(HomeAccess{QStringLiteral("carol"), QStringLiteral("bob"), true});
    settle();
    EXPECT_FALSE(find(QStringLiteral("receivingHomeRefusal")));
}

TEST_F(UserMappingViewTest, TheWarningNamesAPolicyThatReplacesFiles)
{
    const QString home = accounts.add("tester");
    // A subfolder makes Documents non-empty, so Continue opens the warning sheet.
    QDir(home).mkpath(QStringLiteral("Documents/Taxes"));
    // The profile sets the conflict policy to overwrite, so the explanation names that policy
    // instead of promising that nothing is overwritten.
    toMapping(QByteArray("<key>zuvo.conflictPolicy</key><string>overwrite</string>"));
    ASSERT_TRUE(click(QStringLiteral("continueButton")));
    const QString text = textOf(QStringLiteral("conflictExplanation"));
    EXPECT_FALSE(text.contains(QStringLiteral("nothing will be overwritten"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\u201COverwrite destination\u201D"))) << text.toStdString();
}

// The warning says what the source's policy will do, also when the source changes it while the
// warning is open: it never promises more.
TEST_F(UserMappingViewTest, TheWarningSaysWhatTheSourcesPolicyWillDo)
{
    const QString home = accounts.add("tester");
    QDir(home).mkpath(QStringLiteral("Documents/Taxes"));
    toMapping();
    // The source's policy is told before Continue; switching it to skip while the sheet is open
    // changes the text after a settle.
    state->setPeerConflictPolicy(ConflictPolicy::overwrite);
    ASSERT_TRUE(click(QStringLiteral("continueButton")));
    QString text = textOf(QStringLiteral("conflictExplanation"));
    EXPECT_TRUE(text.contains(QStringLiteral("\u201COverwrite destination\u201D"))) << text.toStdString();

    state->setPeerConflictPolicy(ConflictPolicy::skip);
    settle();
    text = textOf(QStringLiteral("conflictExplanation"));
    EXPECT_TRUE(text.contains(QStringLiteral("nothing will be overwritten"))) << text.toStdString();
}

TEST_F(UserMappingViewTest, ADemonstrationShowsItsAccountsAtOnce)
{
    // The screen opens with default options; the demonstration is a separate AppState, and its
    // steps are the ones walked here.
    open();
    AppState& demonstration = startDemonstration();
    while (demonstration.currentStep() != Step::userMapping)
        demonstration.goToNext();
    settle();
    EXPECT_FALSE(find(QStringLiteral("scanningView")));
    // A demonstration does not scan, so its accounts and check show without waiting.
    EXPECT_FALSE(demonstration.userMapper().isScanning());
    ASSERT_EQ(rowsIn("sourceSection").size(), 1);
    ASSERT_EQ(rowsIn("destinationSection").size(), 2);
    EXPECT_EQ(selected("destinationSection"),
              QStringList{demonstration.userMapper().destinationAccounts().first().username});
    EXPECT_TRUE(find(QStringLiteral("pathsHint")));
    QWidget* card = find(QStringLiteral("safetyCard"));
    ASSERT_TRUE(card);
    // The demonstration's safety result has encryption on and no warnings.
    EXPECT_TRUE(card->findChild<QWidget*>(QStringLiteral("encryptionLine")));
    EXPECT_FALSE(card->findChild<QWidget*>(QStringLiteral("safetyWarning")));
}

} // namespace
} // namespace zuvo
