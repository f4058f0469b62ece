// The category step: what decides Start (selection, sizes, the profile's limit, the destination's
// space), the keychain's consent, the rows and the home-folder picker, Add Folder, the
// application-compatibility card and sheet, and the developer-tools card.
#include "ScreenFixture.h"
#include "WithinWidth.h"

#include "App/Demo/DemoHomeSurvey.h"
#include "App/Demo/DemoEngineeringTools.h"
#include "DataCategories/ManifestBuilder.h"
#include "EngineeringTools/EngineeringAuditReport.h"
#include "UI/EngineeringTools/EngineeringToolsSheet.h"
#include "UI/Manifest/CategoryRow.h"
#include "UI/Manifest/DevDirectoryRow.h"
#include "UI/Manifest/EngineeringToolsCard.h"
#include "UI/Manifest/ManifestView.h"
#include "Platform/ByteCountFormatter.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/SymbolIcon.h"
#include "support/ScopedEnv.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>

namespace zuvo {
namespace {

using Step = MigrationStep;
using Entry = AppCompatibilityEntry;
using Choice = AppCompatibilityEntry::UserChoice;

// test::ScreenFixture supplies the application state, the window and the helpers used unqualified
// here (open, find, click, textOf, settle, isSelected, shows, homeOf, dir and clock).
class ManifestViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // The screens measure the home of the user running them: the fixture's.
    test::ScopedEnv home{"HOME", QFile::encodeName(homeOf())};

    // The source at the category step, the catalogue loaded under `profile`; `before` runs just
    // before the step is entered.
    void toManifest(const std::optional<QByteArray>& profile = std::nullopt,
                    const std::function<void(AppState&)>& before = {})
    {
        // Each call reopens the fixture with the given profile, so a test can call this twice to
        // see a second profile.
        Options options;
        options.profile = profile;
        open(options);
        state->setDeviceRole(DeviceRole::source);
        // The catalogue is loaded before the hook runs, so the hook sees the categories; the hook
        // runs before the step is entered, so what it sets up is there when the step appears.
        state->categoryManager().loadCategories(state->profileManager());
        if (before)
            before(*state);
        // The steps are walked with goToNext until the manifest step; no limit is set on the walk.
        while (state->currentStep() != Step::manifest)
            state->goToNext();
        // The step measures the categories the list was loaded without.
        ASSERT_TRUE(test::waitUntil([&] { return !state->categoryManager().isCalculatingSizes(); }));
        // Settling lets the screen catch up with the measured sizes before the test reads it.
        settle();
    }

    // Only the user files selected, of `size` bytes; nothing selected when `size` is none.
    void selectUserFiles(std::optional<quint64> size)
    {
        // The list is copied, edited and set back as a whole, so the manager takes the new
        // selection in one change.
        QList<DataCategory> categories = state->categoryManager().categories();
        for (DataCategory& category : categories) {
            const bool userFiles = category.id == QLatin1String("userFiles");
            // An optional holding 0 still counts as present, so selectUserFiles(0) selects the
            // user files at zero bytes; only nullopt leaves them out.
            category.isSelected = userFiles && size;
            // Every other category is given one byte, so sizes that are not selected are non-zero
            // yet never counted in the total.
            category.estimatedSize = userFiles ? size.value_or(0) : 1;
            // An empty measurement marks each size as measured, so rows show figures rather than
            // Calculating….
            category.sizeMeasurement = SizeMeasurement{};
        }
        state->categoryManager().setCategories(categories);
        settle();
    }

    CategoryRow* row(const char* id) const
    {
        // Only visible rows count, so a row left hidden is not found; nullptr when no visible row
        // has the id.
        for (CategoryRow* row : window->findChildren<CategoryRow*>()) {
            if (row->isVisible() && row->categoryID() == QLatin1String(id))
                return row;
        }
        return nullptr;
    }

    QCheckBox* checkBoxOf(const char* id) const
    {
        CategoryRow* found = row(id);
        return found ? found->findChild<QCheckBox*>(QStringLiteral("categoryCheckBox")) : nullptr;
    }

    void clickCheckBox(const char* id)
    {
        QCheckBox* box = checkBoxOf(id);
        ASSERT_TRUE(box) << id;
        // An ASSERT failure inside this void helper returns from the helper only; the test goes
        // on.
        QTest::mouseClick(box, Qt::LeftButton);
        settle();
    }

    // A click on the line of the row, away from its check box.
    void clickLine(const char* id, bool andSettle = true)
    {
        CategoryRow* found = row(id);
        ASSERT_TRUE(found) << id;
        QWidget* line = found->findChild<QWidget*>(QStringLiteral("mainLine"));
        // The click lands in the middle of mainLine, away from the check box, so it expands or
        // collapses the row without changing the selection.
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(line->width() / 2, line->height() / 2));
        // Passing false lets a test click several times without events being processed in between,
        // as the folder-picker test does.
        if (andSettle)
            settle();
    }

    bool startEnabled() const
    {
        const QPushButton* start = find<QPushButton>(QStringLiteral("startButton"));
        // false when the button is absent as well as when it is disabled.
        return start && start->isEnabled();
    }

    QString spaceSeverity() const
    {
        const QWidget* box = find(QStringLiteral("spaceIndicator"));
        // none stands for an absent indicator, as distinct from any severity the screen sets.
        return box ? box->property("severity").toString() : QStringLiteral("none");
    }

    QStringList sheetRowIDs(const char* name) const
    {
        QStringList ids;
        // The app IDs of visible rows, in the order the children are found.
        for (QWidget* found : window->findChildren<QWidget*>(QString::fromLatin1(name))) {
            if (found->isVisible())
                ids.append(found->property("appID").toString());
        }
        return ids;
    }

    QWidget* rowOfApp(const char* name, const char* id) const
    {
        for (QWidget* found : window->findChildren<QWidget*>(QString::fromLatin1(name))) {
            if (found->isVisible() && found->property("appID").toString() == QLatin1String(id))
                return found;
        }
        return nullptr;
    }

    static Entry entry(const char* name, Entry::Status status, const char* link = nullptr,
                       std::optional<QString> bundleID = std::nullopt)
    {
        // 34,000,000 bytes, no store link unless one is given, and skip as the starting choice.
        Entry out{QString::fromUtf8(name), std::move(bundleID), 34'000'000, QString(), status, std::nullopt,
                  Choice::skip};
        if (link)
            out.storeURL = QUrl(QString::fromUtf8(link));
        return out;
    }

    // Appended to profiles so that no developer-tools card or size gets into checks that are not
    // about them.
    const QByteArray noDeveloperTools = "<key>zuvo.engineeringToolsEnabled</key><false/>";
};

TEST_F(ManifestViewTest, StartFollowsTheSelectionTheLimitAndTheDestinationsSpace)
{
    struct Case {
        const char* name;
        std::optional<quint64> userFiles;
        std::optional<quint64> freeBytes;
        bool developerTools;
        bool start;
        const char* severity;
        bool overLimit;
    };
    // A 1 MB limit of 1,000,000 bytes; the space verdict turns on the need plus a tenth, so 1000
    // needed with 1100 free is tight and with 1099 is insufficient, while unknown space still
    // allows Start; the developer tools add their plan to the need, so 10,000 no longer fits in
    // 12,000.
    const Case cases[] = {
        {"nothing selected", std::nullopt, 1'000'000'000, false, false, "plenty", false},
        {"exactly the limit", 1'000'000, std::nullopt, false, true, "unavailable", false},
        {"a byte over the limit", 1'000'001, std::nullopt, false, false, "unavailable", true},
        {"twice the need free", 1000, 2000, false, true, "plenty", false},
        {"the need and a tenth free", 1000, 1100, false, true, "tight", false},
        {"less than the need and a tenth", 1000, 1099, false, false, "insufficient", false},
        {"the developer tools lift the need beyond the space", 10'000, 12'000, true, false, "insufficient", false},
    };
    toManifest(QByteArray("<key>zuvo.maxTransferSizeMB</key><integer>1</integer>") + noDeveloperTools);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scan is done only in the last case; its plan stays for the checks after the loop.
        if (c.developerTools)
            DemoHomeSurvey(*state).scanDeveloperTools();
        selectUserFiles(c.userFiles);
        // The free bytes come from the case; nullopt means the destination's space is unknown.
        state->selection().setDestinationSpace(c.freeBytes ? std::optional(VolumeCapacity{*c.freeBytes, 1'000'000'000'000ULL})
                                               : std::nullopt);
        settle();
        EXPECT_EQ(startEnabled(), c.start);
        EXPECT_EQ(spaceSeverity(), QString::fromLatin1(c.severity));
        // The limit line exists only when the selection is over the limit.
        EXPECT_EQ(find(QStringLiteral("limitText")) != nullptr, c.overLimit);
        EXPECT_EQ(textOf(QStringLiteral("totalText")),
                  QStringLiteral("Total: ") + ByteCountFormatter::string(qint64(c.userFiles.value_or(0))))
            << "the total counts the categories alone";
    }
    // The plan must be over 1000 bytes for the following checks on the need to hold.
    const quint64 plan = state->engToolsPlan().totalMigrationSize();
    EXPECT_GT(plan, 1000u);

    // What each verdict says; the need includes the developer tools, and says how it differs
    // from the total.
    selectUserFiles(1000);
    // Free space of one and a half times the need falls between the need plus a tenth and twice
    // the need, the tight verdict; with a plan of 9000, the need is 10,000 and the free space
    // 15,000.
    state->selection().setDestinationSpace(VolumeCapacity{(1000 + plan) * 3 / 2, 1'000'000});
    settle();
    EXPECT_EQ(textOf(QStringLiteral("spaceText")),
              QStringLiteral("Destination has ") + ByteCountFormatter::string(qint64((1000 + plan) * 3 / 2))
                  + QStringLiteral(" available. Migration requires ") + ByteCountFormatter::string(qint64(1000 + plan))
                  + QStringLiteral(" (") + ByteCountFormatter::string(1000) + QStringLiteral(" + ")
                  + ByteCountFormatter::string(qint64(plan))
                  + QStringLiteral(" of developer tools). This will fit but leaves limited free space."));
    // With the user files as large as the plan, the need becomes twice the plan, more than the
    // free space set above; the user files alone also pass the 1 MB limit.
    selectUserFiles(plan);
    settle();
    EXPECT_TRUE(textOf(QStringLiteral("spaceText")).startsWith(QStringLiteral("Not enough space. Migration requires ")));
    EXPECT_TRUE(textOf(QStringLiteral("shortfallText")).startsWith(QStringLiteral("Free up at least ")));
    EXPECT_EQ(textOf(QStringLiteral("limitText")), QStringLiteral("Exceeds 1 MB limit"));
    state->selection().setDestinationSpace(std::nullopt);
    settle();
    EXPECT_EQ(textOf(QStringLiteral("spaceText")),
              QStringLiteral(
                  "Unable to check destination disk space. Verify you have enough space before continuing."));
}

TEST_F(ManifestViewTest, ALimitInMegabytesReadsAndWeighsInTheUnitsOfTheTotal)
{
    // The limit of 40,000 MB is taken as 40,000,000,000 bytes and reads as 40 GB, the decimal
    // units in which the total is shown.
    toManifest(QByteArray("<key>zuvo.maxTransferSizeMB</key><integer>40000</integer>") + noDeveloperTools);
    selectUserFiles(40'000'000'000);
    EXPECT_FALSE(find(QStringLiteral("limitText"))) << "40 GB is within a limit of 40,000 MB";
    selectUserFiles(40'000'000'001);
    EXPECT_EQ(textOf(QStringLiteral("limitText")), QStringLiteral("Exceeds 40 GB limit"));
    EXPECT_FALSE(startEnabled());
}

TEST_F(ManifestViewTest, StartWaitsWhileSizesAreCalculated)
{
    toManifest(noDeveloperTools);
    EXPECT_TRUE(startEnabled());
    // A small home is measured so fast that the calculation may end before calculateSizes()
    // returns: the screen is looked at the moment the calculation starts.
    DataCategoryManager& categories = state->categoryManager();
    // The watcher is the connection's context, so the slot stops running when the watcher goes at
    // the end of the test.
    int starts = 0;
    QObject watcher;
    QObject::connect(&categories, &DataCategoryManager::isCalculatingSizesChanged, &watcher, [&] {
        // The change back to not calculating is skipped, so the checks run only at the start of a
        // calculation, when the screen must show it is calculating.
        if (!categories.isCalculatingSizes())
            return;
        ++starts;
        EXPECT_TRUE(find(QStringLiteral("calculatingSizes")));
        EXPECT_FALSE(find(QStringLiteral("totalText")));
        EXPECT_FALSE(startEnabled());
    });
    // test::run drives the calculation to its end; exactly one start is expected.
    ASSERT_TRUE(test::run(categories.calculateSizes()));
    EXPECT_EQ(starts, 1);
    settle();
    EXPECT_FALSE(find(QStringLiteral("calculatingSizes")));
    EXPECT_TRUE(startEnabled());

    // Once sizes are known, Start leads on to the checks step.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("startButton")), Qt::LeftButton);
    EXPECT_EQ(state->currentStep(), Step::preflight);
}

TEST_F(ManifestViewTest, TheKeychainIsSelectedOnlyWithConsentAndLeftAtOnce)
{
    toManifest(noDeveloperTools);
    ASSERT_FALSE(isSelected("keychain")) << "secrets move only by choice";

    // A click on the box only opens the warning; the selection and the box stay unchanged until
    // the sheet is answered.
    clickCheckBox("keychain");
    ASSERT_TRUE(find<QDialog>(QStringLiteral("keychainWarningSheet")));
    EXPECT_FALSE(isSelected("keychain"));
    EXPECT_FALSE(checkBoxOf("keychain")->isChecked()) << "the box shows the selection, not the click";
    ASSERT_TRUE(click(QStringLiteral("dontIncludeButton")));
    EXPECT_FALSE(find<QDialog>(QStringLiteral("keychainWarningSheet")));
    EXPECT_FALSE(isSelected("keychain"));

    clickCheckBox("keychain");
    // Rejecting the dialog stands for closing it other than by its buttons.
    find<QDialog>(QStringLiteral("keychainWarningSheet"))->reject();
    settle();
    EXPECT_FALSE(isSelected("keychain")) << "a sheet closed otherwise declines too";

    clickCheckBox("keychain");
    auto* include = find<QPushButton>(QStringLiteral("includeKeychainButton"));
    ASSERT_TRUE(include);
    // The include button must be at least as wide as it asks to be, so its label is not cut off.
    EXPECT_GE(include->width(), include->sizeHint().width()) << "the sheet is as wide as its labels";
    ASSERT_TRUE(click(QStringLiteral("includeKeychainButton")));
    EXPECT_TRUE(isSelected("keychain"));
    EXPECT_TRUE(checkBoxOf("keychain")->isChecked());

    // Leaving the keychain out again asks nothing.
    clickCheckBox("keychain");
    EXPECT_FALSE(find<QDialog>(QStringLiteral("keychainWarningSheet")));
    EXPECT_FALSE(isSelected("keychain"));
}

TEST_F(ManifestViewTest, EveryRowEndsInAFigureEmptyCategoriesIncluded)
{
    // 5000 bytes in Documents, and nothing else in the home, so several categories measure zero.
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(5000, 'r'));
    // The list is loaded without sizes; the step measures it.
    toManifest(noDeveloperTools);
    QStringList texts;
    for (const DataCategory& category : state->categoryManager().categories()) {
        // Each category's row is found by its id.
        const CategoryRow* shown = row(category.id.toLatin1().constData());
        const QLabel* size = shown->findChild<QLabel*>(QStringLiteral("categorySize"));
        const QString text = size->text();
        texts.append(text);
        EXPECT_EQ(text, ByteCountFormatter::string(qint64(category.estimatedSize))) << category.id.toStdString();
    }
    // toManifest waited for the measuring, so no row should still be calculating.
    EXPECT_FALSE(texts.contains(QStringLiteral("Calculating…")));
    // At least three categories have nothing in this home, and each shows a zero figure rather
    // than a blank.
    EXPECT_GE(texts.count(ByteCountFormatter::string(0)), 3) << "the categories this home has nothing of";
}

TEST_F(ManifestViewTest, ARowShowsItsSizeItsWarningAndItsDetails)
{
    // An existing browser folder, so that exactly one detail line of the browser row can be
    // revealed.
    dir.mkdir(QStringLiteral("laptop/home/.local/share/epiphany"));
    toManifest(noDeveloperTools);
    selectUserFiles(0);
    // A size ends in a figure, 0 included, or says what could not be read.
    const struct {
        const char* name;
        quint64 size;
        std::optional<SizeMeasurement> measured;
        QString text;
    } sizes[] = {
        {"not measured yet", 0, std::nullopt, QStringLiteral("Calculating…")},
        {"measured empty", 0, SizeMeasurement{}, ByteCountFormatter::string(0)},
        {"measured", 12'000, SizeMeasurement{}, ByteCountFormatter::string(12'000)},
        {"nothing readable", 0, SizeMeasurement{{QStringLiteral("~/Documents")}},
         QStringLiteral("1\u00A0item can't be read")},
        {"partly readable", 12'000, SizeMeasurement{{QStringLiteral("~/Music"), QStringLiteral("~/Videos")}},
         ByteCountFormatter::string(12'000) + QStringLiteral(" · 2\u00A0items can't be read")},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.name);
        QList<DataCategory> categories = state->categoryManager().categories();
        // The list's first category is taken to be the user files, the row checked below.
        categories.first().estimatedSize = c.size;
        categories.first().sizeMeasurement = c.measured;
        state->categoryManager().setCategories(categories);
        settle();
        const QLabel* size = row("userFiles")->findChild<QLabel*>(QStringLiteral("categorySize"));
        EXPECT_EQ(size->text(), c.text);
        // The tool tip lists the unreadable paths one per line, and is empty when nothing was
        // measured.
        EXPECT_EQ(size->toolTip(), c.measured ? c.measured->unreadablePaths.join('\n') : QString());
    }
    // The keychain row carries the sensitivity warning; the browser row does not.
    EXPECT_TRUE(row("keychain")->findChild<QWidget*>(QStringLiteral("sensitivityWarning"))->isVisible());
    EXPECT_FALSE(row("browserData")->findChild<QWidget*>(QStringLiteral("sensitivityWarning"))->isVisible());

    CategoryRow* browsers = row("browserData");
    EXPECT_FALSE(browsers->isExpanded());
    clickLine("browserData");
    ASSERT_TRUE(browsers->isExpanded());
    EXPECT_FALSE(isSelected("browserData")) << "a click on the line only opens it";
    QStringList labels;
    QStringList reveals;
    QStringList icons;
    // Only visible detail lines are read; a reveal button is present only on some lines.
    for (QWidget* line : browsers->findChildren<QWidget*>(QStringLiteral("detailLine"))) {
        if (!line->isVisible())
            continue;
        labels.append(line->findChild<QLabel*>(QStringLiteral("detailLabel"))->text());
        icons.append(line->findChild<SymbolIcon*>(QStringLiteral("detailIcon"))->symbol());
        if (auto* reveal = line->findChild<QPushButton*>(QStringLiteral("revealButton")))
            reveals.append(reveal->text());
    }
    // Five lines, of which only the epiphany folder, which exists, can be revealed; the first line
    // shows a folder icon and the last a check mark.
    EXPECT_EQ(labels.size(), 5);
    EXPECT_EQ(reveals, QStringList{"~/.local/share/epiphany"}) << "only a folder that exists can be opened";
    EXPECT_EQ(icons.last(), QStringLiteral("checkmark")) << "a line without a folder";
    EXPECT_EQ(icons.first(), QStringLiteral("folder"));

    // A second click collapses the row and hides its expanded area.
    clickLine("browserData");
    EXPECT_FALSE(browsers->isExpanded());
    EXPECT_FALSE(browsers->findChild<QWidget*>(QStringLiteral("expandedArea"))->isVisible());
}

TEST_F(ManifestViewTest, TheFolderPickerScansOnceAndItsChoiceIsTheUserFiles)
{
    // Three folders in the home; Projects is not one that the picker selects by default, hence 2
    // of 3.
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(5000, 'r'));
    dir.write(QStringLiteral("laptop/home/Desktop/note.txt"), QByteArray(3000, 'n'));
    dir.write(QStringLiteral("laptop/home/Projects/app/main.c"), QByteArray(7000, 'p'));
    toManifest(noDeveloperTools);
    HomeFolderScanner& scanner = state->homeFolderScanner();
    QSignalSpy scanning(&scanner, &HomeFolderScanner::isScanningChanged);

    // Opened, closed and opened again while the first scan runs: one scan.
    clickLine("userFiles", false);
    clickLine("userFiles", false);
    clickLine("userFiles", false);
    ASSERT_TRUE(test::waitUntil([&] { return !scanner.isScanning(); }));
    settle();
    // isScanningChanged fires once when the scan starts and once when it ends: two signals for one
    // scan.
    EXPECT_EQ(scanning.count(), 2) << "one scan, started and ended";
    // Shown again after a scan with results: no new scan.
    clickLine("userFiles");
    clickLine("userFiles");
    EXPECT_EQ(scanning.count(), 2);

    EXPECT_EQ(textOf(QStringLiteral("pickerSummary")), QStringLiteral("2 of 3 folders · ")
                                                           + ByteCountFormatter::string(qint64(scanner.totalSelectedSize())));
    QWidget* projects = nullptr;
    for (QWidget* line : window->findChildren<QWidget*>(QStringLiteral("folderLine"))) {
        if (line->isVisible() && line->property("folderName") == QStringLiteral("Projects"))
            projects = line;
    }
    ASSERT_TRUE(projects);
    // Projects carries a customMark label and is left unselected at first, as 2 of 3 shows.
    EXPECT_TRUE(projects->findChild<QLabel*>(QStringLiteral("customMark")));
    const quint64 defaults = scanner.totalSelectedSize();
    // The user files' size is the picker's selected total.
    EXPECT_EQ(state->categoryManager().selectedCategories().first().estimatedSize, defaults)
        << "the user files are what the picker selects";

    // Ticking Projects makes it 3 of 3 and raises the user files' size; the defaults-only button
    // brings the size back.
    QTest::mouseClick(projects->findChild<QCheckBox*>(QStringLiteral("folderCheckBox")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(textOf(QStringLiteral("pickerSummary")).startsWith(QStringLiteral("3 of 3 folders · ")));
    EXPECT_GT(state->categoryManager().selectedCategories().first().estimatedSize, defaults);
    ASSERT_TRUE(click(QStringLiteral("defaultsOnlyButton")));
    EXPECT_EQ(state->categoryManager().selectedCategories().first().estimatedSize, defaults);
}

TEST_F(ManifestViewTest, TheUsersDocumentsMoveWhetherOrNotThePickerWasOpened)
{
    dir.write(QStringLiteral("laptop/home/Documents/report.txt"), QByteArray(5000, 'r'));
    dir.write(QStringLiteral("laptop/home/Projects/main.c"), QByteArray(700, 'p'));
    toManifest(noDeveloperTools);
    // The size given is one byte, but the manifest and the checks measure the real files: the
    // 5000-byte report, and not Projects/main.c, which is not a default folder.
    selectUserFiles(1);
    const auto documentsMove = [&] {
        // The manifest is built to its end; a failed build gives an empty one and so an empty
        // list.
        const TransferManifest manifest = test::run(state->selection().buildTransferManifest()).value_or(TransferManifest());
        QStringList paths;
        for (const TransferManifest::FileItem& item : manifest.items())
            paths.append(item.relativePath);
        return paths;
    };
    // What the checks step measures is what the transfer would send.
    const auto measured = [&] {
        state->goToNext();
        EXPECT_TRUE(test::waitUntil([&] { return state->preflightChecker().hasRun() && !state->preflightChecker().isRunning(); }));
        const quint64 required = state->preflightChecker().result().requiredBytes;
        EXPECT_TRUE(click(QStringLiteral("backButton")));
        return required;
    };

    EXPECT_EQ(documentsMove(), QStringList{"~/Documents/report.txt"});
    EXPECT_EQ(measured(), 5000u);

    clickLine("userFiles");
    ASSERT_TRUE(test::waitUntil([&] { return !state->homeFolderScanner().folders().isEmpty(); }));
    // Opening the picker preselects Documents and not Projects, so the transfer and the measured
    // need stay the same.
    EXPECT_EQ(documentsMove(), QStringList{"~/Documents/report.txt"}) << "the picker preselects the usual folders";
    EXPECT_EQ(measured(), 5000u);
}

TEST_F(ManifestViewTest, AddFolderTakesOnlyAFolderInsideTheHome)
{
    const QString inside = dir.mkdir(QStringLiteral("laptop/home/Projects/app"));
    dir.write(QStringLiteral("laptop/home/Projects/app/main.c"), QByteArray(900, 'p'));
    const QString outside = dir.mkdir(QStringLiteral("elsewhere"));
    toManifest(noDeveloperTools);
    selectUserFiles(std::nullopt);
    auto* view = qobject_cast<ManifestView*>(screen());
    ASSERT_TRUE(view);
    std::optional<QString> answer;
    std::optional<PathChooser::Request> asked;
    // The chooser is replaced: it records the request and answers at once with `answer`, where
    // nullopt stands for a cancelled choice.
    view->setPathChooser(PathChooser([&](QWidget*, const PathChooser::Request& request, PathChooser::Done done) {
        asked = request;
        done(answer);
    }));

    answer = outside;
    ASSERT_TRUE(click(QStringLiteral("addFolderButton")));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->kind, PathChooser::Request::Kind::folder);
    // A folder outside the home is turned away with an error, and no path is added.
    EXPECT_EQ(textOf(QStringLiteral("addFolderError")), QStringLiteral("Only folders inside your home folder can be added."));
    EXPECT_TRUE(state->categoryManager().customPaths().isEmpty());

    answer.reset();
    ASSERT_TRUE(click(QStringLiteral("addFolderButton")));
    // The error from the previous attempt stays after the cancel.
    EXPECT_TRUE(find(QStringLiteral("addFolderError"))) << "a cancelled choice changes nothing";

    answer = inside;
    ASSERT_TRUE(click(QStringLiteral("addFolderButton")));
    EXPECT_FALSE(find(QStringLiteral("addFolderError")));
    // The path is kept relative to the home, with a leading ~.
    EXPECT_EQ(state->categoryManager().customPaths(), QStringList{"~/Projects/app"});
    EXPECT_TRUE(isSelected("userFiles")) << "an added folder moves with the user files";
    // The added folder's size arrives later; the user files' own size is 0 here, so the selected
    // total is exactly the added folder's size.
    ASSERT_TRUE(test::waitUntil([&] { return state->categoryManager().customPathsSize() > 0; }));
    EXPECT_EQ(state->categoryManager().totalSelectedSize(), state->categoryManager().customPathsSize())
        << "its size joins the user files";
    settle();
    // Shown on the screen with its size, it can be taken out there, and its size with it.
    const quint64 size = state->categoryManager().customPathsSize();
    const QWidget* added = find(QStringLiteral("addedFolder"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->property("folderPath").toString(), QStringLiteral("~/Projects/app"));
    EXPECT_EQ(textOf(QStringLiteral("addedFolderSize")), ByteText::of(size));
    EXPECT_EQ(textOf(QStringLiteral("totalText")), QStringLiteral("Total: ") + ByteText::of(size));
    // Removing the folder empties the custom paths and brings the total back to 0.
    ASSERT_TRUE(click(QStringLiteral("removeFolderButton")));
    settle();
    EXPECT_TRUE(state->categoryManager().customPaths().isEmpty());
    EXPECT_FALSE(find(QStringLiteral("addedFolder")));
    EXPECT_EQ(state->categoryManager().totalSelectedSize(), 0u);

    // A profile that refuses user overrides takes the Add Folder button away.
    toManifest(QByteArray("<key>zuvo.allowUserOverride</key><false/>") + noDeveloperTools);
    EXPECT_FALSE(find(QStringLiteral("addFolderButton")));
}

// Names and paths hundreds of characters long, without a space, keep the step within the window:
// a folder of the home, the same folder added and an application's name are each shortened in
// their middle, whole in their tool tip and in what a reader hears.
TEST_F(ManifestViewTest, NamesTooLongToShowKeepTheStepWithinTheWindow)
{
    // 250 characters with no space, which cannot wrap.
    const QString folder(250, QLatin1Char('f'));
    dir.write(QStringLiteral("laptop/home/") + folder + QStringLiteral("/notes.txt"), "notes");
    toManifest(noDeveloperTools);
    const int windowWidth = window->width();
    auto* view = qobject_cast<ManifestView*>(screen());
    ASSERT_TRUE(view);
    // The chooser answers with the long folder inside the home, so it is added.
    view->setPathChooser(PathChooser([&](QWidget*, const PathChooser::Request&, PathChooser::Done done) {
        done(homeOf() + QLatin1Char('/') + folder);
    }));
    ASSERT_TRUE(click(QStringLiteral("addFolderButton")));
    const QString application(300, QLatin1Char('a'));
    // A missing application with a 300-character name, so it shows on the compatibility card.
    state->appCompatibility().setEntries({entry(application.toUtf8().constData(), Entry::Status::missing)});
    // The picker is opened and scanned so the folder's own line exists.
    clickLine("userFiles");
    ASSERT_TRUE(test::waitUntil([&] { return !state->homeFolderScanner().isScanning(); }));
    settle();

    QWidget* folderLine = nullptr;
    for (QWidget* line : window->findChildren<QWidget*>(QStringLiteral("folderLine"))) {
        if (line->isVisible() && line->property("folderName") == folder)
            folderLine = line;
    }
    ASSERT_TRUE(folderLine);
    const struct {
        const char* what;
        const QLabel* shown;
        QString full;
    } names[] = {
        {"the home's folder", folderLine->findChild<QLabel*>(QStringLiteral("rowTitle")), folder},
        {"the folder added", find<QLabel>(QStringLiteral("addedFolderName")), QStringLiteral("~/") + folder},
        {"the application", find<QLabel>(QStringLiteral("appName")), application},
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.what);
        ASSERT_TRUE(name.shown);
        EXPECT_EQ(name.shown->toolTip(), name.full);
        EXPECT_EQ(name.shown->accessibleName(), name.full);
        const QString text = name.shown->text();
        // The ellipsis must lie strictly inside the text, and what is on either side of it must
        // match the start and the end of the full name, for example fff…fff.
        const qsizetype cut = text.indexOf(QChar(0x2026));
        ASSERT_GT(cut, 0) << "shortened: " << text.toStdString();
        EXPECT_LT(cut, text.size() - 1) << "in its middle: " << text.toStdString();
        EXPECT_TRUE(name.full.startsWith(text.left(cut)) && name.full.endsWith(text.mid(cut + 1)));
    }
    auto* scroll = find<QScrollArea>(QStringLiteral("manifestScroll"));
    ASSERT_TRUE(scroll);
    // outsideWidth lists any widgets that extend beyond the given widget; an empty list means
    // everything fits.
    EXPECT_EQ(test::outsideWidth(*scroll->widget(), *scroll->viewport()), QStringList()) << "nothing is out of sight";
    EXPECT_EQ(test::outsideWidth(*screen(), *screen()), QStringList());
    // The long names must not widen the window.
    EXPECT_EQ(window->width(), windowWidth);
    EXPECT_TRUE(find(QStringLiteral("startButton"))->isVisible());
}

TEST_F(ManifestViewTest, TheFolderChoosersOwnSettingsAreNotMovedAsApplicationData)
{
    // The person's settings are in the home, and another program's among them.
    const test::ScopedEnv config{"XDG_CONFIG_HOME", QFile::encodeName(homeOf() + QStringLiteral("/.config"))};
    dir.write(QStringLiteral("laptop/home/.config/vlc/vlcrc"), "volume=1");
    const QString projects = dir.mkdir(QStringLiteral("laptop/home/Projects"));
    toManifest(noDeveloperTools);

    // A folder added through the file dialog itself.
    ASSERT_TRUE(click(QStringLiteral("addFolderButton")));
    // The QPointer turns null once the dialog is deleted, which the wait below watches for.
    const QPointer<QFileDialog> dialog = screen()->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(projects);
    // As its Choose button does.
    QMetaObject::invokeMethod(dialog, "accept");
    // Closed, it goes, saving its settings as it does.
    ASSERT_TRUE(test::waitUntil([&] {
        // Deferred deletions are sent on each pass, so the dialog's deletion can happen, and be
        // seen, inside the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }));
    EXPECT_EQ(state->categoryManager().customPaths(), QStringList{"~/Projects"});

    QList<DataCategory> categories = state->categoryManager().categories();
    // Only application data is selected, so the manifest holds nothing but settings.
    for (DataCategory& category : categories)
        category.isSelected = category.id == QLatin1String("applicationData");
    state->categoryManager().setCategories(categories);
    // The manifest is built at once from the category manager's request, with no transfer running.
    const ManifestRequest request =
        state->categoryManager().manifestRequest(QStringLiteral("T-1"), nullptr, std::nullopt, false, nullptr);
    const TransferManifest manifest = ManifestBuilder().build(request).manifest;
    QStringList paths;
    for (const TransferManifest::FileItem& item : manifest.items())
        paths.append(item.relativePath);
    EXPECT_EQ(paths, QStringList{"~/.config/vlc/vlcrc"}) << "the person's settings move, the dialog's do not";
}

TEST_F(ManifestViewTest, SelectingApplicationDataListsTheApplicationsAgain)
{
    std::unique_ptr<QSignalSpy> spy;
    // The spy is made in the hook, before the step is entered, so it catches the listing started
    // when the step appears.
    toManifest(noDeveloperTools, [&](AppState& appState) {
        spy = std::make_unique<QSignalSpy>(&appState.appCompatibility(), &AppCompatibilityManager::isScanningChanged);
    });
    AppCompatibilityManager& applications = state->appCompatibility();
    QSignalSpy& listings = *spy;
    ASSERT_TRUE(test::waitUntil([&] { return !applications.isScanning(); }));
    // Two signals, the start and the end, for one listing.
    EXPECT_EQ(listings.count(), 2) << "listed on appearing: application data is selected and nothing is listed";

    // Unticking application data lists nothing; ticking it again lists once more, two more
    // signals.
    clickCheckBox("applicationData");
    EXPECT_FALSE(isSelected("applicationData"));
    EXPECT_EQ(listings.count(), 2) << "leaving it out lists nothing";
    clickCheckBox("applicationData");
    ASSERT_TRUE(test::waitUntil([&] { return !applications.isScanning(); }));
    EXPECT_EQ(listings.count(), 4);
}

TEST_F(ManifestViewTest, TheCompatibilityCardOffersOnlySecureStorePagesAndKeepsTheChoices)
{
    toManifest(noDeveloperTools);
    ASSERT_TRUE(test::waitUntil([&] { return !state->appCompatibility().isScanning(); }));
    // With no entries there is no card.
    EXPECT_FALSE(find(QStringLiteral("compatibilityCard"))) << "no applications, no card";
    // Figma has an https link and Sketch an http one; the tool has neither a link nor a bundle ID,
    // so its name stands as its ID; Slack is installed.
    state->appCompatibility().setEntries({
        entry("Figma", Entry::Status::missing, "https://store.example/figma", QStringLiteral("com.figma.Desktop")),
        entry("Sketch", Entry::Status::missing, "http://store.example/sketch", QStringLiteral("com.sketch")),
        entry("Tool <b>", Entry::Status::missing),
        entry("Slack", Entry::Status::installed, nullptr, QStringLiteral("com.slack")),
    });
    settle();
    ASSERT_TRUE(find(QStringLiteral("compatibilityCard")));
    // Three missing; the installed Slack is left out of the badge and the card's rows.
    EXPECT_EQ(textOf(QStringLiteral("missingBadge")), QStringLiteral("3 missing"));
    // Rows keep the entries' order and are keyed by bundle ID, or by name when there is none.
    EXPECT_EQ(sheetRowIDs("missingAppRow"), (QStringList{"com.figma.Desktop", "com.sketch", "Tool <b>"}));
    EXPECT_TRUE(rowOfApp("missingAppRow", "com.figma.Desktop")->findChild<QPushButton*>(QStringLiteral("installButton")));
    EXPECT_FALSE(rowOfApp("missingAppRow", "com.sketch")->findChild<QPushButton*>(QStringLiteral("installButton")))
        << "a link that is not https offers no Install";
    EXPECT_FALSE(rowOfApp("missingAppRow", "Tool <b>")->findChild<QPushButton*>(QStringLiteral("installButton")));
    // The name is shown literally, not read as markup.
    EXPECT_TRUE(shows(QStringLiteral("Tool <b>"))) << "names are shown as they are";

    // Choosing to transfer Sketch's preferences marks that row only.
    QTest::mouseClick(rowOfApp("missingAppRow", "com.sketch")->findChild<QPushButton*>(QStringLiteral("transferPrefsButton")),
                      Qt::LeftButton);
    settle();
    EXPECT_TRUE(rowOfApp("missingAppRow", "com.sketch")->findChild<QLabel*>(QStringLiteral("willTransfer")));
    EXPECT_FALSE(rowOfApp("missingAppRow", "com.figma.Desktop")->findChild<QLabel*>(QStringLiteral("willTransfer")));

    ASSERT_TRUE(click(QStringLiteral("detailsButton")));
    ASSERT_TRUE(find<QDialog>(QStringLiteral("compatibilitySheet")));
    // The sheet lists every entry, the installed one last, as in the entries.
    EXPECT_EQ(sheetRowIDs("sheetAppRow"), (QStringList{"com.figma.Desktop", "com.sketch", "Tool <b>", "com.slack"}));
    EXPECT_TRUE(rowOfApp("sheetAppRow", "com.slack")->findChild<QLabel*>(QStringLiteral("installedLabel")));
    EXPECT_TRUE(rowOfApp("sheetAppRow", "com.sketch")->findChild<QLabel*>(QStringLiteral("willTransfer")));
    // A choice made in the sheet shows at once in the card behind it.
    QTest::mouseClick(rowOfApp("sheetAppRow", "com.figma.Desktop")->findChild<QPushButton*>(QStringLiteral("transferPrefsButton")),
                      Qt::LeftButton);
    settle();
    EXPECT_TRUE(rowOfApp("missingAppRow", "com.figma.Desktop")->findChild<QLabel*>(QStringLiteral("willTransfer")));
    ASSERT_TRUE(click(QStringLiteral("doneButton")));
    EXPECT_FALSE(find<QDialog>(QStringLiteral("compatibilitySheet")));

    // Only visible labels are counted, so hidden ones left in the window do not count.
    const auto willTransfer = [&] {
        qsizetype shown = 0;
        for (const QLabel* label : window->findChildren<QLabel*>(QStringLiteral("willTransfer")))
            shown += label->isVisible() ? 1 : 0;
        return shown;
    };
    ASSERT_TRUE(click(QStringLiteral("transferAllButton")));
    // Transfer-all marks all three missing applications; skip-all clears them.
    EXPECT_EQ(willTransfer(), 3);
    ASSERT_TRUE(click(QStringLiteral("skipAllButton")));
    EXPECT_EQ(willTransfer(), 0);

    // Unticking application data removes the card.
    clickCheckBox("applicationData");
    EXPECT_FALSE(find(QStringLiteral("compatibilityCard"))) << "only while application data moves";
}

TEST_F(ManifestViewTest, WithoutTheProfilesLeaveNoPreferencesOfMissingApplicationsAreOffered)
{
    // Without overrides, neither a single application's preferences nor all of them can be
    // transferred; skip-all and details remain.
    toManifest(QByteArray("<key>zuvo.allowUserOverride</key><false/>") + noDeveloperTools);
    ASSERT_TRUE(test::waitUntil([&] { return !state->appCompatibility().isScanning(); }));
    state->appCompatibility().setEntries({entry("Sketch", Entry::Status::missing)});
    settle();
    EXPECT_FALSE(find(QStringLiteral("transferPrefsButton")));
    EXPECT_FALSE(find(QStringLiteral("transferAllButton")));
    EXPECT_TRUE(find(QStringLiteral("skipAllButton")));
    EXPECT_TRUE(find(QStringLiteral("detailsButton")));

    // With every application installed, the card says so and offers neither a badge nor details.
    state->appCompatibility().setEntries({entry("Slack", Entry::Status::installed)});
    settle();
    EXPECT_TRUE(find(QStringLiteral("allInstalled")));
    EXPECT_FALSE(find(QStringLiteral("missingBadge")));
    EXPECT_FALSE(find(QStringLiteral("detailsButton")));
}

TEST_F(ManifestViewTest, TheDeveloperToolsCardOfADemonstration)
{
    // Real files in the home, which the demonstration's made-up inventory does not show.
    dir.write(QStringLiteral("laptop/home/.zshrc"), "export PATH");
    dir.mkdir(QStringLiteral("laptop/home/.nvm"));
    Options options;
    options.profile = QByteArray("<key>zuvo.enableDemoMode</key><true/>");
    open(options);
    // The demonstration has an application state of its own, driven here in place of the
    // fixture's.
    AppState& demonstration = startDemonstration();
    demonstration.setDeviceRole(DeviceRole::source);
    demonstration.categoryManager().loadCategories(demonstration.profileManager());
    while (demonstration.currentStep() != Step::manifest)
        demonstration.goToNext();
    settle();

    auto* card = find<EngineeringToolsCard>(QStringLiteral("engineeringToolsCard"));
    ASSERT_TRUE(card) << "the demonstration's inventory stands for a scan";
    // The inventory is the demonstration's, dated by the fixture's clock.
    EXPECT_EQ(demonstration.engToolsDetector().inventory(), demoEngineeringInventory(clock.now()));
    // Homebrew and a count of three tools, joined by a non-breaking space.
    EXPECT_EQ(textOf(QStringLiteral("engToolsBadge")), QStringLiteral("Homebrew + 3\u00A0tools"));
    EXPECT_FALSE(card->isExpanded());
    EXPECT_FALSE(find(QStringLiteral("engToolsDetails")));

    ASSERT_TRUE(click(QStringLiteral("engToolsHeader")));
    ASSERT_TRUE(card->isExpanded());
    // The chevron turns 90 degrees when the card opens.
    EXPECT_EQ(find<SymbolIcon>(QStringLiteral("engToolsChevron"))->rotation(), 90);
    // The summary must equal that of a report built on the same inventory with these arguments.
    const EngineeringAuditReport report{demonstration.engToolsDetector().inventory(), QStringLiteral("ARM64"),
                                        QStringLiteral("thunderbolt")};
    EXPECT_EQ(textOf(QStringLiteral("engToolsSummary")), report.summary());
    // The names of the tool rows inside a group, or an empty list when the group is absent.
    const auto rowsIn = [&](const char* group) {
        QStringList names;
        if (QWidget* holder = find(QString::fromLatin1(group))) {
            for (QWidget* row : holder->findChildren<QWidget*>(QStringLiteral("engToolRow")))
                names.append(row->property("itemName").toString());
        }
        return names;
    };
    EXPECT_EQ(rowsIn("includedGroup"),
              (QStringList{".zshrc", ".zprofile", ".gitconfig", ".cargo", "nvm", "rbenv", "pyenv"}));
    EXPECT_EQ(rowsIn("sensitiveGroup"), (QStringList{".ssh", ".aws", ".docker"}));
    // Two notice lines.
    EXPECT_EQ(card->noticeLines().size(), 2) << "no Xcode line: it was not found";
    EXPECT_TRUE(find(QStringLiteral("devDirectoriesBox")));

    // What this machine's home holds is nothing the made-up one shows.
    EXPECT_TRUE(card->findChildren<QPushButton*>(QStringLiteral("revealButton")).isEmpty());

    // A switch asks the plan; the plan's flag is what shows.
    QWidget* gitconfig = nullptr;
    // The .gitconfig row is looked up by its itemName property.
    for (QWidget* row : card->findChildren<QWidget*>(QStringLiteral("engToolRow"))) {
        if (row->property("itemName") == QStringLiteral(".gitconfig"))
            gitconfig = row;
    }
    ASSERT_TRUE(gitconfig);
    auto* gitconfigSwitch = gitconfig->findChild<ToggleSwitch*>(QStringLiteral("itemSwitch"));
    ASSERT_TRUE(gitconfigSwitch);
    EXPECT_TRUE(gitconfigSwitch->isChecked());
    // After the click, the plan's flag for .gitconfig must be off.
    gitconfigSwitch->click();
    settle();
    const QList<MigrationItem>& items = demonstration.engToolsPlan().items();
    EXPECT_FALSE(std::find_if(items.begin(), items.end(), [](const MigrationItem& item) {
                     return item.name == QLatin1String(".gitconfig");
                 })->isIncluded);

    // Homebrew moves by its Brewfile, which the card says; it offers no copy of the installation.
    EXPECT_TRUE(find(QStringLiteral("homebrewWay")));
    // No radio buttons: there is no choice of copying the installation.
    EXPECT_TRUE(card->findChildren<QRadioButton*>().isEmpty());
    EXPECT_TRUE(card->noticeLines().join(u'\n').contains(QLatin1String("Brewfile saved to Desktop")));

    ASSERT_TRUE(click(QStringLiteral("auditReportLink")));
    const QList<EngineeringToolsSheet*> sheets = window->findChildren<EngineeringToolsSheet*>();
    EXPECT_TRUE(std::any_of(sheets.begin(), sheets.end(), [](const QDialog* sheet) { return sheet->isVisible(); }));
}

TEST_F(ManifestViewTest, TheDeveloperToolsRevealWhatTheHomeHoldsAlsoUnderALeadingDot)
{
    dir.write(QStringLiteral("laptop/home/.zshrc"), "export PATH");
    dir.mkdir(QStringLiteral("laptop/home/.nvm"));
    // A real scan of the fixture's home through DemoHomeSurvey, done before the step appears.
    toManifest(std::nullopt, [](AppState& appState) { DemoHomeSurvey(appState).scanDeveloperTools(); });
    ASSERT_TRUE(click(QStringLiteral("engToolsHeader")));
    auto* card = find<EngineeringToolsCard>(QStringLiteral("engineeringToolsCard"));
    ASSERT_TRUE(card);
    QStringList targets;
    for (QPushButton* reveal : card->findChildren<QPushButton*>(QStringLiteral("revealButton")))
        targets.append(reveal->property("target").toString());
    // Reveal targets are absolute paths in the home, in this order, leading dot included.
    EXPECT_EQ(targets, (QStringList{homeOf() + "/.zshrc", homeOf() + "/.nvm"}));
}

// A scan whose tools could not be asked says why on the card, closed or open, rather than
// showing less than there is in silence.
TEST_F(ManifestViewTest, TheDeveloperToolsCardSaysWhyItsToolsCouldNotBeAsked)
{
    toManifest(std::nullopt, [](AppState& appState) { DemoHomeSurvey(appState).scanDeveloperTools(); });
    ASSERT_TRUE(find(QStringLiteral("engineeringToolsCard")));
    // A scan without a problem shows no problem line.
    EXPECT_FALSE(find(QStringLiteral("engToolsProblem")));

    EngineeringToolsInventory inventory = state->engToolsDetector().inventory();
    inventory.toolsProblem = QStringLiteral("/tmp/zuvo-Ab12Cd/zuvo-tools-Ef34Gh has been removed");
    state->engToolsDetector().setInventory(inventory);
    settle();
    const QString said =
        QStringLiteral("The developer tools could not be listed: /tmp/zuvo-Ab12Cd/zuvo-tools-Ef34Gh has been removed");
    // The problem is shown after a fixed lead-in, the same on the closed card and on the open one.
    EXPECT_EQ(textOf(QStringLiteral("engToolsProblem")), said);
    ASSERT_TRUE(click(QStringLiteral("engToolsHeader")));
    EXPECT_TRUE(find(QStringLiteral("engToolsDetails")));
    EXPECT_EQ(textOf(QStringLiteral("engToolsProblem")), said);
}

// The links of another account's home the scan did not follow are named on the card, closed or
// open, beside why its tools could not be asked.
TEST_F(ManifestViewTest, TheDeveloperToolsCardNamesTheLinksItDidNotFollow)
{
    toManifest(std::nullopt, [](AppState& appState) { DemoHomeSurvey(appState).scanDeveloperTools(); });
    ASSERT_TRUE(find(QStringLiteral("engineeringToolsCard")));
    // No unfollowed links, no line about them.
    EXPECT_FALSE(find(QStringLiteral("engToolsLinksNotFollowed")));

    EngineeringToolsInventory inventory = state->engToolsDetector().inventory();
    inventory.linksNotFollowed = {QStringLiteral("~/.nvm/versions"), QStringLiteral("~/code")};
    state->engToolsDetector().setInventory(inventory);
    settle();
    const QString said = QStringLiteral("Not looked at behind symbolic links, which are not followed in another "
                                        "account's home: ~/.nvm/versions, ~/code");
    // The links are joined with commas after a fixed sentence; a links line alone brings no
    // problem line.
    EXPECT_EQ(textOf(QStringLiteral("engToolsLinksNotFollowed")), said);
    EXPECT_FALSE(find(QStringLiteral("engToolsProblem")));
    ASSERT_TRUE(click(QStringLiteral("engToolsHeader")));
    EXPECT_TRUE(find(QStringLiteral("engToolsDetails")));
    EXPECT_EQ(textOf(QStringLiteral("engToolsLinksNotFollowed")), said);

    // With a problem added, both lines show.
    inventory.toolsProblem = QStringLiteral("another account's tools are asked only with that account's rights");
    state->engToolsDetector().setInventory(inventory);
    settle();
    EXPECT_TRUE(find(QStringLiteral("engToolsProblem")));
    EXPECT_EQ(textOf(QStringLiteral("engToolsLinksNotFollowed")), said);
}

TEST_F(ManifestViewTest, ADevelopmentFolderIsToggledFromTheCardAndStaysOpen)
{
    toManifest(std::nullopt, [](AppState& appState) { DemoHomeSurvey(appState).scanDeveloperTools(); });
    ASSERT_TRUE(click(QStringLiteral("engToolsHeader")));
    auto* card = find<EngineeringToolsCard>(QStringLiteral("engineeringToolsCard"));
    ASSERT_TRUE(card);
    const QList<DevDirectoryRow*> rows = card->findChildren<DevDirectoryRow*>(QStringLiteral("devDirectoryRow"));
    // Two development folders, Projects first.
    ASSERT_EQ(rows.size(), 2);
    DevDirectoryRow* projects = rows.first();
    EXPECT_EQ(projects->devDir().name, QStringLiteral("Projects"));
    const auto included = [&] {
        QStringList names;
        for (const MigrationItem& item : state->engToolsPlan().includedDevDirectories())
            names.append(item.name);
        return names;
    };
    ASSERT_TRUE(included().isEmpty()) << "development folders move only by choice";

    QWidget* header = projects->findChild<QWidget*>(QStringLiteral("directoryHeader"));
    // The card's new content is laid out once the event loop comes round to it.
    ASSERT_TRUE(test::waitUntil([&] { return header->height() > 0; }));
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
    ASSERT_TRUE(projects->isExpanded());

    auto* checkbox = projects->findChild<QCheckBox*>(QStringLiteral("includeCheckbox"));
    ASSERT_TRUE(checkbox);
    QTest::mouseClick(checkbox, Qt::LeftButton);
    settle();
    // Ticking the box includes Projects in the plan.
    EXPECT_EQ(included(), QStringList{QStringLiteral("Projects")});
    // The same row shows the plan's new entry; the card was not rebuilt under the user.
    ASSERT_EQ(card->findChildren<DevDirectoryRow*>(QStringLiteral("devDirectoryRow")).first(), projects);
    EXPECT_TRUE(checkbox->isChecked());
    EXPECT_TRUE(projects->isExpanded());

    // Unticking takes Projects out of the plan again.
    QTest::mouseClick(checkbox, Qt::LeftButton);
    settle();
    EXPECT_TRUE(included().isEmpty());
    EXPECT_FALSE(checkbox->isChecked());
}

TEST_F(ManifestViewTest, TheProfileKeepsSensitiveItemsAndDevelopmentFoldersOffTheCard)
{
    // Both keys off: the included group stays, while the sensitive group and the development
    // folders are gone.
    toManifest(QByteArray("<key>zuvo.engineeringToolsSensitiveOptInAllowed</key><false/>"
                          "<key>zuvo.engineeringToolsDevDirectoriesAllowed</key><false/>"),
               [](AppState& appState) { DemoHomeSurvey(appState).scanDeveloperTools(); });
    ASSERT_TRUE(click(QStringLiteral("engToolsHeader")));
    EXPECT_TRUE(find(QStringLiteral("includedGroup")));
    EXPECT_FALSE(find(QStringLiteral("sensitiveGroup")));
    EXPECT_FALSE(find(QStringLiteral("devDirectoriesBox")));

    // With the developer tools disabled, even a scan brings no card.
    toManifest(noDeveloperTools, [](AppState& appState) { DemoHomeSurvey(appState).scanDeveloperTools(); });
    EXPECT_FALSE(find(QStringLiteral("engineeringToolsCard")));
}

} // namespace
} // namespace zuvo
