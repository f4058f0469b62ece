// The developer-tools sheet: filling the detector and the plan when it appears, the audit tab's
// sections, the plan tab's switches and Homebrew choice, and the export to the desktop folder.
#include "ScreenFixture.h"

#include "App/Demo/DemoEngineeringTools.h"
#include "Platform/DateFormatter.h"
#include "support/ScopedEnv.h"
#include "UI/EngineeringTools/EngineeringToolsAudit.h"
#include "UI/EngineeringTools/EngineeringToolsSheet.h"
#include "UI/Components/ToggleSwitch.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRadioButton>

namespace zuvo {
namespace {

// The audit tab's section names, top to bottom, as the demo inventory fills them all; tests
// compare `sectionsOf("auditTab")` with this list or with a copy that has entries removed.
const QStringList kAllAuditSections{
    "homebrewSection", "shellSection",        "configurationSection", "sensitiveSection",
    "versionManagerSection", "devDirectorySection", "packageSection",
};

// The screen fixture supplies the window, state, temporary `dir`, clock and the
// `find`/`click`/`settle`/`shown` helpers; `m_sheet` tracks the one sheet this fixture opened.
class EngineeringToolsSheetTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    ~EngineeringToolsSheetTest() override
    {
        // Opening the gate first lets a gated npm script still polling leave its loop and exit,
        // rather than keep sleeping until the test's folder is removed.
        openGate();
        // The sheet is deleted while its window still exists; if the window already destroyed it,
        // the `QPointer` is null and the delete does nothing.
        closeSheet();
    }

    // A window whose developer-tools scans wait in their package probe until openGate().
    void openWithGatedScan(const QByteArray& profile = {})
    {
        Options options;
        options.profile = profile;
        // The services come from the same `Options` path as `open()`, so the profile reaches the
        // detector's scan and the plan.
        AppServices gated = services(options);
        // Only the path is taken here; the file is created by `openGate()`, and its existence is
        // what the script polls for.
        const QString gate = dir.file(QStringLiteral("gate-open"));
        EngineeringToolsEnvironment environment;
        // A fixed architecture makes the scanned inventory's `sourceArchitecture` "x86-64", which
        // the scanning test checks.
        environment.architecture = QStringLiteral("x86-64");
        // The home scanned is the program's own, whose tools are asked.
        environment.processHomeFolder = gated.homeFolder;
        // The probe's program, the only one on its search path, waits for the gate, or for the
        // test's folder to go.
        dir.write(QStringLiteral("gated/npm"),
                  "#!/bin/sh\nwhile [ ! -e '" + gate.toUtf8() + "' ] && [ -d '" + dir.path().toUtf8()
                      + "' ]; do sleep 0.01; done\nexit 1\n",
                  0755);
        // With `PATH` holding only the gated folder, the package probe finds the script named npm
        // and no real tool.
        environment.toolEnvironment.insert(QStringLiteral("PATH"), dir.file(QStringLiteral("gated")));
        // This detector replaces the one `services()` built, so every scan the window starts runs
        // with this environment.
        gated.engToolsDetector = std::make_unique<EngineeringToolsDetector>(environment);
        // The window on the state it replaces goes first.
        window.reset();
        // The new state takes over the gated services, detector included; the test then reads the
        // detector through `shown()`.
        state = std::make_unique<AppState>(std::move(gated));
        show();
    }

    // Writing the same empty file again only rewrites it, so the destructor can call this after a
    // test already did.
    void openGate() { dir.write(QStringLiteral("gate-open"), {}); }

    void openDemo(const std::optional<QByteArray>& profile = std::nullopt)
    {
        Options options;
        options.profile = profile;
        open(options);
        // The demonstration is what fills the detector with `demoEngineeringInventory` at the
        // fixture clock's time, marked as scanned.
        startDemonstration();
    }

    EngineeringToolsSheet& showSheet()
    {
        // Deleting any earlier sheet first leaves `find()` and `m_sheet` with a single sheet to
        // look at.
        closeSheet();
        // Parented on the window, the sheet goes with it if the window is reset; `m_sheet` then
        // reads null.
        m_sheet = new EngineeringToolsSheet(shown().selection(), window.get());
        m_sheet->open();
        // Lets the sheet's first fill run, including starting a scan when the detector has not
        // scanned, before the test inspects it.
        settle();
        return *m_sheet;
    }

    void closeSheet()
    {
        delete m_sheet.data();
    }

    void showPlanTab()
    {
        // A fatal failure here returns only from this helper; the failure is still recorded and
        // the calling test continues.
        ASSERT_TRUE(click(QStringLiteral("planTabButton")));
        // Tab index 0 is the audit and 1 the plan.
        ASSERT_EQ(m_sheet->selectedTab(), 1);
    }

    // The names of the visible sections of a tab, top to bottom.
    QStringList sectionsOf(const char* tab) const
    {
        QStringList names;
        // An absent holder, such as a tab replaced by the scanning view, gives an empty list.
        if (QWidget* holder = find(QString::fromLatin1(tab))) {
            // Direct children only, so widgets nested inside a section whose names end in
            // "Section" are not counted twice; the order is that of the children.
            for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Hidden sections are left out, which is how a section the profile or an empty
                // inventory removes drops from the list.
                if (child->isVisible() && child->objectName().endsWith(QLatin1String("Section")))
                    names.append(child->objectName());
            }
        }
        return names;
    }

    // The entries listed in a section of the plan tab, in order.
    QStringList planRowsIn(const char* section) const
    {
        QStringList names;
        if (QWidget* holder = find(QString::fromLatin1(section))) {
            // Rows are found at any depth by the object name "planRow" and named by their
            // "itemName" property; a row counts whether its switch is on or off.
            for (const QWidget* row : holder->findChildren<QWidget*>(QStringLiteral("planRow")))
                names.append(row->property("itemName").toString());
        }
        return names;
    }

    QStringList cannotMigrateTitles() const
    {
        QStringList titles;
        if (QWidget* holder = find(QStringLiteral("cannotMigrateSection"))) {
            // Each row's "title" property, not its label text, gives the title.
            for (const QWidget* row : holder->findChildren<QWidget*>(QStringLiteral("cannotMigrateRow")))
                titles.append(row->property("title").toString());
        }
        return titles;
    }

    ToggleSwitch* switchOf(const QString& item) const
    {
        // Searches the whole window rather than the sheet, and skips hidden switches; it matches
        // an item by accessible name and returns null when none shows, which callers that
        // dereference it directly do not check.
        for (ToggleSwitch* toggle : window->findChildren<ToggleSwitch*>(QStringLiteral("itemSwitch"))) {
            if (toggle->isVisible() && toggle->accessibleName() == item)
                return toggle;
        }
        return nullptr;
    }

    // Label and value of every labelled row of a section of the audit.
    QList<std::pair<QString, QString>> labeledRowsIn(const char* section) const
    {
        QList<std::pair<QString, QString>> rows;
        if (QWidget* holder = find(QString::fromLatin1(section))) {
            for (const QWidget* row : holder->findChildren<QWidget*>(QStringLiteral("auditRow"))) {
                const auto* label = row->findChild<QLabel*>(QStringLiteral("rowLabel"));
                const auto* value = row->findChild<QLabel*>(QStringLiteral("rowValue"));
                // A row lacking either label is skipped rather than counted with an empty side.
                if (label && value)
                    rows.append({label->text(), value->text()});
            }
        }
        return rows;
    }

    QStringList textsIn(const char* name) const
    {
        QStringList texts;
        if (QWidget* holder = find(QString::fromLatin1(name))) {
            // Labels at any depth; hidden or empty ones are skipped, so the list holds only what
            // the user can read.
            for (const QLabel* label : holder->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty())
                    texts.append(label->text());
            }
        }
        return texts;
    }

    // The same plan the sheet edits and `install()` rebuilds, held by the shown state.
    const EngineeringMigrationPlan& plan() const { return shown().engToolsPlan(); }

    std::optional<MigrationItem> planItem(const QString& name) const
    {
        // Regular items first, then development folders; the first item with the name wins, and
        // `nullopt` means the plan never listed it, as with ".ssh" when the profile forbids
        // sensitive entries.
        for (const MigrationItem& item : plan().items() + plan().devDirectoryItems()) {
            if (item.name == name)
                return item;
        }
        return std::nullopt;
    }

    // Puts `inventory` in place as if scanned, with the plan built from it for a destination of
    // that processor, if known.
    void install(const EngineeringToolsInventory& inventory,
                 const std::optional<QString>& destinationArchitecture = std::nullopt)
    {
        shown().engToolsDetector().setInventory(inventory);
        // Marked as scanned so that opening the sheet afterwards starts no scan over the inventory
        // put in place.
        shown().engToolsDetector().markScanned();
        // A `nullopt` destination means the destination's processor is unknown.
        shown().engToolsPlan().buildForDestination(inventory, destinationArchitecture, true, true);
        // Lets the sheet redraw from the new inventory and plan before the test reads it.
        settle();
    }

    // A `QPointer`, so a sheet destroyed with its window leaves null instead of a dangling
    // pointer.
    QPointer<EngineeringToolsSheet> m_sheet;
};

TEST_F(EngineeringToolsSheetTest, DemoModeFillsThePlanOnceAndTheSheetAlwaysOpensOnTheAudit)
{
    openDemo();
    showSheet();
    const EngineeringToolsDetector& detector = shown().engToolsDetector();
    EXPECT_TRUE(detector.hasScanned());
    EXPECT_FALSE(detector.isScanning());
    // The demo inventory is stamped with the fixture clock's now, so equality needs the same clock
    // reading.
    EXPECT_EQ(detector.inventory(), demoEngineeringInventory(clock.now()));
    EXPECT_FALSE(plan().homebrewForceBrewfile());

    EXPECT_EQ(m_sheet->selectedTab(), 0);
    EXPECT_EQ(sectionsOf("auditTab"), kAllAuditSections);
    EXPECT_EQ(textOf(QStringLiteral("auditSummary")), shown().selection().engineeringAuditReport().summary());
    EXPECT_FALSE(find(QStringLiteral("architectureBanner")));

    showPlanTab();
    // Once the plan tab is chosen, `find` no longer sees the audit tab.
    EXPECT_FALSE(find(QStringLiteral("auditTab")));
    EXPECT_EQ(sectionsOf("migrationPlanTab"),
              (QStringList{"includedSection", "homebrewSection", "sensitiveSection", "devDirectorySection",
                           "cannotMigrateSection"}));
    EXPECT_EQ(planRowsIn("includedSection"),
              (QStringList{".zshrc", ".zprofile", ".gitconfig", ".cargo", "nvm", "rbenv", "pyenv"}));
    EXPECT_EQ(planRowsIn("sensitiveSection"), (QStringList{".ssh", ".aws", ".docker"}));
    EXPECT_EQ(planRowsIn("devDirectorySection"), (QStringList{"Projects", "Developer"}));
    EXPECT_TRUE(textsIn("sensitiveSection").contains("Contains AWS access keys and secret keys"));
    EXPECT_TRUE(textsIn("devDirectorySection").contains(*planItem("Projects")->sensitivityNote));
    EXPECT_TRUE(find(QStringLiteral("strategyFact")));
    EXPECT_EQ(cannotMigrateTitles(), (QStringList{"Homebrew binaries", "Language runtime binaries"}));

    // Closed on the plan with a choice made; shown again it opens on the audit, and neither the
    // inventory nor the choice is touched.
    switchOf(".gitconfig")->click();
    ASSERT_TRUE(click(QStringLiteral("doneButton")));
    EXPECT_FALSE(m_sheet->isVisible());
    // Emptying the inventory after closing shows that reopening rebuilds the audit from the
    // detector but leaves the plan as the user set it.
    shown().engToolsDetector().setInventory(EngineeringToolsInventory{});
    showSheet();
    EXPECT_EQ(m_sheet->selectedTab(), 0);
    EXPECT_EQ(detector.inventory(), EngineeringToolsInventory{});
    EXPECT_FALSE(planItem(".gitconfig")->isIncluded);
    // With an empty inventory no audit section shows, and the summary gives its empty-state text.
    EXPECT_EQ(sectionsOf("auditTab"), QStringList{});
    EXPECT_EQ(textOf(QStringLiteral("auditSummary")), "No developer tools detected.");
}

TEST_F(EngineeringToolsSheetTest, ASwitchFlipsItsPlanItemAndShowsWhatThePlanHolds)
{
    openDemo();
    showSheet();
    showPlanTab();

    ToggleSwitch* gitconfig = switchOf(".gitconfig");
    ASSERT_TRUE(gitconfig);
    EXPECT_TRUE(gitconfig->isChecked());
    QTest::mouseClick(gitconfig, Qt::LeftButton);
    settle();
    EXPECT_FALSE(planItem(".gitconfig")->isIncluded);
    EXPECT_FALSE(switchOf(".gitconfig")->isChecked());
    // Seven is the demo's count: .zshrc, .zprofile, .gitconfig, .cargo, nvm, rbenv and pyenv.
    EXPECT_EQ(planRowsIn("includedSection").size(), 7) << "the section lists its entries whether on or off";

    // A sensitive entry starts off and is switched on by the user; it stays in its section.
    ASSERT_FALSE(switchOf(".ssh")->isChecked());
    QTest::mouseClick(switchOf(".ssh"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(planItem(".ssh")->isIncluded);
    EXPECT_TRUE(switchOf(".ssh")->isChecked());
    EXPECT_EQ(planRowsIn("sensitiveSection"), (QStringList{".ssh", ".aws", ".docker"}));
    // The switch is looked up again because the row is redrawn after the click.
    EXPECT_EQ(QApplication::focusWidget(), switchOf(".ssh")) << "the redrawn switch keeps the focus";

    QTest::mouseClick(switchOf("Projects"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(planItem("Projects")->isIncluded);

    // The plan changed elsewhere (the manifest screen's card): the tab follows.
    shown().engToolsPlan().toggleItem(QStringLiteral("nvm"));
    settle();
    EXPECT_FALSE(switchOf("nvm")->isChecked());
}

TEST_F(EngineeringToolsSheetTest, HomebrewMovesByItsBrewfileAloneAsThePlanSays)
{
    openDemo();
    showSheet();
    showPlanTab();

    // The plan says the binaries cannot move, and offers no copy of the installation beside it.
    EXPECT_TRUE(find(QStringLiteral("strategyFact")));
    EXPECT_TRUE(cannotMigrateTitles().contains("Homebrew binaries"));
    for (const QString& text : visibleTexts())
        EXPECT_FALSE(text.contains(QLatin1String("Copy Homebrew"))) << qPrintable(text);
    for (const QRadioButton* option : find(QStringLiteral("migrationPlanTab"))->findChildren<QRadioButton*>())
        EXPECT_FALSE(option->isVisible()) << qPrintable(option->text());

    // An x86-64 source whose destination is not known is taken to move to its like: the choice
    // stays.
    EngineeringToolsInventory intel = demoEngineeringInventory(clock.now());
    // The demo source is ARM64 (its audit row says so), so this makes the source x86-64 while its
    // destination stays unknown.
    intel.sourceArchitecture = QStringLiteral("x86-64");
    // `install()` rebuilds the plan with no destination: the Brewfile strategy stays and the
    // choice still shows.
    install(intel);
    EXPECT_TRUE(find(QStringLiteral("strategyFact")));
    EXPECT_EQ(plan().homebrewStrategy(), HomebrewStrategy::brewfileReinstall);

    // A destination known to be ARM64: no choice is left, and the audit says why.
    shown().engToolsPlan().setHomebrewStrategy(HomebrewStrategy::copyInstallation);
    // The strategy was set to copy first, so an ARM64 destination is seen to override it back to
    // the Brewfile.
    install(intel, QStringLiteral("ARM64"));
    EXPECT_EQ(plan().homebrewStrategy(), HomebrewStrategy::brewfileReinstall);
    EXPECT_FALSE(find(QStringLiteral("strategyFact")));
    EXPECT_TRUE(find(QStringLiteral("architectureMismatch")));
    ASSERT_TRUE(click(QStringLiteral("auditTabButton")));
    EXPECT_EQ(textOf(QStringLiteral("architectureMismatchText")),
              "Your source computer is x86-64 and your destination is ARM64. Homebrew binaries can't be directly "
              "copied \u2014 zuvo will reinstall via Brewfile on the destination instead.");

    // Homebrew recorded but not installed: neither the banner, the section nor the row.
    intel.homebrew->installed = false;
    // Homebrew stays in the record but is no longer installed, so nothing about it should show
    // even with the mismatching destination.
    install(intel, QStringLiteral("ARM64"));
    EXPECT_FALSE(find(QStringLiteral("architectureBanner")));
    EXPECT_FALSE(sectionsOf("auditTab").contains("homebrewSection"));
    showPlanTab();
    EXPECT_FALSE(find(QStringLiteral("homebrewSection")));
    EXPECT_FALSE(cannotMigrateTitles().contains("Homebrew binaries"));
}

TEST_F(EngineeringToolsSheetTest, TheProfileHidesSensitiveAndDevelopmentSectionsFromBothTabs)
{
    openDemo(QByteArray("<key>zuvo.engineeringToolsSensitiveOptInAllowed</key><false/>"
                        "<key>zuvo.engineeringToolsDevDirectoriesAllowed</key><false/>"));
    showSheet();
    // Five dotfiles remain in the inventory; only the sheet and the plan drop the sections the
    // profile forbids.
    EXPECT_EQ(shown().engToolsDetector().inventory().dotfiles.size(), 5) << "the demo inventory keeps them";
    QStringList allowed = kAllAuditSections;
    allowed.removeAll("sensitiveSection");
    allowed.removeAll("devDirectorySection");
    EXPECT_EQ(sectionsOf("auditTab"), allowed);

    showPlanTab();
    EXPECT_EQ(sectionsOf("migrationPlanTab"),
              (QStringList{"includedSection", "homebrewSection", "cannotMigrateSection"}));
    // The profile keeps ".ssh" out of the plan altogether, not just out of view.
    EXPECT_FALSE(planItem(".ssh"));
    EXPECT_TRUE(plan().devDirectoryItems().isEmpty());
}

TEST_F(EngineeringToolsSheetTest, TheAuditRowsShowTheInventorysDetails)
{
    open();
    startDemonstration();
    EngineeringToolsInventory inventory = demoEngineeringInventory(clock.now());
    install(inventory);
    showSheet();

    EXPECT_EQ(labeledRowsIn("homebrewSection"),
              (QList<std::pair<QString, QString>>{{"Version", "Homebrew 4.4.3"},
                                                  {"Architecture", "ARM64"},
                                                  {"Formulae", "47"},
                                                  {"Casks", "23"},
                                                  {"Install size", "~4.8 GB"},
                                                  {"Outdated", "3\u00A0packages"}}));
    EXPECT_EQ(find(QStringLiteral("shellSection"))->findChildren<QLabel*>(QStringLiteral("pathReferences")).size(), 1);
    EXPECT_TRUE(textsIn("shellSection").contains(QStringLiteral("3\u00A0path refs")));
    EXPECT_EQ(labeledRowsIn("packageSection").size(), 4);
    EXPECT_FALSE(find(QStringLiteral("xcodeSection"))) << "nothing is said of what was not found";

    // Sparser records.
    inventory.homebrew->outdatedPackages.clear();
    inventory.homebrew->isAppleSilicon = false;
    // Only the second count is nonzero, so the package section keeps a single row, pip's.
    inventory.globalPackages = GlobalPackages{0, 12, 0, 0};
    inventory.devDirectories.first().totalSize = 0;
    shown().engToolsDetector().setInventory(inventory);
    settle();
    // Six rows become five: the Outdated row goes with the cleared list.
    EXPECT_EQ(labeledRowsIn("homebrewSection").size(), 5);
    EXPECT_EQ(labeledRowsIn("homebrewSection")[1].second, "x86-64");
    EXPECT_EQ(labeledRowsIn("packageSection"), (QList<std::pair<QString, QString>>{{"pip", "12"}}));

    // Transfer times follow the link; without one, Wi-Fi's rate applies. An empty folder still
    // takes a minute.
    const auto estimates = [&] {
        QStringList texts;
        QWidget* section = find(QStringLiteral("devDirectorySection"));
        for (const QLabel* label : section->findChildren<QLabel*>(QStringLiteral("transferEstimate")))
            texts.append(label->text());
        return texts;
    };
    // With no active transport the Wi-Fi rate applies: the emptied first folder still shows the
    // one-minute floor, the second about 14 minutes, then about 3 on Ethernet.
    shown().connectionManager().setActiveTransport(std::nullopt);
    settle();
    EXPECT_EQ(estimates(), (QStringList{"~1m", "~14m"}));
    shown().connectionManager().setActiveTransport(ConnectionType::ethernet);
    settle();
    EXPECT_EQ(estimates(), (QStringList{"~1m", "~3m"}));

    // All counts zero, sensitive entries only: those sections go.
    inventory.globalPackages = GlobalPackages{};
    // Keeping only sensitive dotfiles, together with zero package counts, removes the
    // configuration and package sections while shell, sensitive and the rest stay.
    inventory.dotfiles.removeIf([](const DotfileEntry& entry) { return !entry.isSensitive; });
    shown().engToolsDetector().setInventory(inventory);
    settle();
    EXPECT_EQ(sectionsOf("auditTab"), (QStringList{"homebrewSection", "shellSection", "sensitiveSection",
                                                   "versionManagerSection", "devDirectorySection"}));

    // The links of another account's home the scan did not follow come last, each by its path.
    inventory.linksNotFollowed = {QStringLiteral("~/.nvm/versions"), QStringLiteral("~/code")};
    shown().engToolsDetector().setInventory(inventory);
    settle();
    // The section of links not followed comes after every other section.
    EXPECT_EQ(sectionsOf("auditTab").constLast(), QStringLiteral("notLookedAtSection"));
    EXPECT_TRUE(textsIn("notLookedAtSection").contains(QStringLiteral("~/.nvm/versions")));
    EXPECT_TRUE(textsIn("notLookedAtSection").contains(QStringLiteral("~/code")));
}

TEST_F(EngineeringToolsSheetTest, ScanningShowsOnlyTheIndicatorThenFillsThePlanOnce)
{
    // The profile forbids sensitive opt-in, so the scan never lists .ssh, even though a file is
    // written there.
    openWithGatedScan(QByteArray("<key>zuvo.engineeringToolsSensitiveOptInAllowed</key><false/>"));
    dir.write(QStringLiteral("laptop/home/.zshrc"), "export PATH=/opt/bin:$PATH\n");
    dir.write(QStringLiteral("laptop/home/.ssh/config"), "Host example\n");
    dir.mkdir(QStringLiteral("laptop/home/Projects/app/.git"));

    showSheet();
    const EngineeringToolsDetector& detector = shown().engToolsDetector();
    // Opening the sheet started the scan, and the npm probe holds it until the gate opens.
    ASSERT_TRUE(detector.isScanning());
    EXPECT_TRUE(find(QStringLiteral("scanningView")));
    EXPECT_FALSE(find(QStringLiteral("sheetScroll")));
    showPlanTab();
    EXPECT_TRUE(find(QStringLiteral("scanningView"))) << "whichever tab is chosen";
    // Export stays enabled while the scan runs, whichever tab is chosen.
    EXPECT_TRUE(find(QStringLiteral("exportReportButton"))->isEnabled());
    openGate();

    // Polls until the scan reports done; the assert fails if it never finishes.
    ASSERT_TRUE(test::waitUntil([&] { return detector.hasScanned() && !detector.isScanning(); }));
    settle();
    EXPECT_FALSE(find(QStringLiteral("scanningView")));
    EXPECT_TRUE(planRowsIn("includedSection").contains(".zshrc"));
    EXPECT_EQ(planRowsIn("devDirectorySection"), QStringList{"Projects"});
    EXPECT_FALSE(planItem(".ssh")) << "the scan was asked not to look at sensitive files";
    // The destination's processor is not known, so it is taken to be this x86-64 machine's.
    EXPECT_EQ(shown().engToolsDetector().inventory().sourceArchitecture, QStringLiteral("x86-64"));
    // With an unknown destination taken to be x86-64, like the source, Homebrew is not forced to
    // its Brewfile.
    EXPECT_FALSE(plan().homebrewForceBrewfile());

    // Shown again: no second scan, the plan as the user left it.
    QTest::mouseClick(switchOf(".zshrc"), Qt::LeftButton);
    settle();
    // A second `showSheet()` deletes the first sheet and opens a new one, which must neither
    // rescan nor reset the switch just turned off.
    showSheet();
    EXPECT_FALSE(detector.isScanning());
    EXPECT_FALSE(planItem(".zshrc")->isIncluded);
}

TEST_F(EngineeringToolsSheetTest, TheSheetClosedDuringAScanStillGetsThePlanBuilt)
{
    openWithGatedScan();
    dir.write(QStringLiteral("laptop/home/.zprofile"), "export EDITOR=vi\n");
    showSheet();
    ASSERT_TRUE(shown().engToolsDetector().isScanning());
    // The sheet is gone before the scan ends, so the plan has to be built without it.
    closeSheet();
    openGate();
    // Only `hasScanned()` is awaited; the plan item is read after `settle()` lets the result reach
    // the plan.
    ASSERT_TRUE(test::waitUntil([&] { return shown().engToolsDetector().hasScanned(); }));
    settle();
    EXPECT_TRUE(planItem(".zprofile"));
}

// The export goes to the home of the process, whatever the application state's home.
class AuditExportTest : public EngineeringToolsSheetTest {
protected:
    // Declared before the two environment overrides, so its path exists when they are initialised
    // from it.
    test::TempDir home;
    test::ScopedEnv homeVariable{"HOME", home.path().toLocal8Bit()};
    test::ScopedEnv configVariable{"XDG_CONFIG_HOME", home.file(QStringLiteral(".config")).toLocal8Bit()};

    // The name depends only on the clock's date, so exports on the same day share it.
    QString exportName() const { return SelectionController::engineeringAuditFileName(clock.now().date()); }

    // Every file below the home but the user folders' list.
    QStringList filesInHome() const
    {
        QStringList files;
        // Hidden files are included, so a dot-file written by mistake would also show up.
        QDirIterator walk(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = QDir(home.path()).relativeFilePath(walk.next());
            // The user-dirs file is written by the tests themselves, so it is left out of the
            // comparison.
            if (path != QLatin1String(".config/user-dirs.dirs"))
                files.append(path);
        }
        return files;
    }
};

TEST_F(AuditExportTest, ExportWritesTheMarkdownAuditIntoTheDesktopFolderReplacingThatDaysExport)
{
    // A Desktop folder is created because, as the next test shows, nothing is written when the
    // desktop folder is missing.
    home.mkdir(QStringLiteral("Desktop"));
    open();
    install(demoEngineeringInventory(clock.now()));
    showSheet();
    // The name is "zuvo-engineering-audit-", the date stamp, then ".md".
    EXPECT_EQ(exportName(), "zuvo-engineering-audit-" + DateFormatter::fileNameStamp(clock.now().date()) + ".md");

    ASSERT_TRUE(click(QStringLiteral("exportReportButton")));
    // Exactly one file appears, in the desktop folder; the sheet writes nothing else under the
    // home.
    EXPECT_EQ(filesInHome(), QStringList{"Desktop/" + exportName()});
    EXPECT_EQ(home.read("Desktop/" + exportName()),
              shown().selection().engineeringAuditReport().exportMarkdown(clock).toUtf8());
    EXPECT_TRUE(m_sheet->isVisible()) << "the sheet stays open, nothing else shown";

    EngineeringToolsInventory fewer = shown().engToolsDetector().inventory();
    fewer.devDirectories.clear();
    // A smaller inventory changes the report, so the second export's contents can be told apart
    // from the first.
    shown().engToolsDetector().setInventory(fewer);
    ASSERT_TRUE(click(QStringLiteral("exportReportButton")));
    // Still a single file: the second export of the same day replaces the first rather than adding
    // a sibling.
    EXPECT_EQ(filesInHome(), QStringList{"Desktop/" + exportName()});
    EXPECT_EQ(home.read("Desktop/" + exportName()),
              shown().selection().engineeringAuditReport().exportMarkdown(clock).toUtf8());
}

TEST_F(AuditExportTest, TheUserFoldersNameTheDesktopAndAMissingOneGetsNothing)
{
    struct Case {
        const char* userDirs;
        const char* created;
        const char* expected;
    };
    // The cases: user-dirs names Schreibtisch and it exists, so the export lands there;
    // Schreibtisch exists with no user-dirs file and no Desktop, so nothing is written; and no
    // folders at all, so nothing is written.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch", "Schreibtisch"},
        {nullptr, "Schreibtisch", nullptr},
        {nullptr, nullptr, nullptr},
    };
    open();
    install(demoEngineeringInventory(clock.now()));
    showSheet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userDirs ? c.userDirs : "no user folders");
        // Each case starts from an empty home, so folders and files from the previous case cannot
        // satisfy it.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        if (c.userDirs)
            home.write(QStringLiteral(".config/user-dirs.dirs"), c.userDirs);
        if (c.created)
            home.mkdir(QString::fromLatin1(c.created));
        ASSERT_TRUE(click(QStringLiteral("exportReportButton")));
        // A null `expected` means the export wrote no file anywhere under the home.
        const QStringList expected
            = c.expected ? QStringList{QString::fromLatin1(c.expected) + '/' + exportName()} : QStringList{};
        EXPECT_EQ(filesInHome(), expected);
    }
}

TEST_F(AuditExportTest, ADemonstrationWritesNoReportOnThisComputer)
{
    home.mkdir(QStringLiteral("Desktop"));
    openDemo();
    showSheet();
    // The demonstration offers no export button at all, so nothing can be written into the real
    // home.
    EXPECT_FALSE(find(QStringLiteral("exportReportButton")));
    EXPECT_TRUE(filesInHome().isEmpty());
}

} // namespace
} // namespace zuvo
