// A whole interactive migration in one process: a source and a destination, each with its
// application state, real services and window, meet through the in-process discovery network,
// pair over TLS on loopback with the code the source shows, map the accounts, and the source
// chooses what to move, runs the pre-flight scan with the destination's answer, and transfers;
// both end on the completion screen. A cancel on the source mid-way ends both.
#include "App/AppStateFixture.h"
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/Demonstration.h"
#include "App/SelectionController.h"
#include "App/Sessions.h"
#include "support/FakeAccounts.h"
#include "Program/ContentView.h"
#include "Platform/EnumText.h"
#include "Program/MainWindow.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/ResumeState.h"
#include "UI/Components/DisclosureGroup.h"
#include "UI/Components/PairingCodeView.h"
#include "UI/Progress/TransferProgressView.h"
#include "UI/UserMapping/AccountRow.h"
#include "UI/UserMapping/UserMappingView.h"
#include "KeyboardUser.h"
#include "VisibleChild.h"
#include "support/FileStatus.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/ScopedEnv.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

// One machine of the migration: its clock, accounts, application state and window.
struct Machine {
    // The host name it is built with, when not its folder's name.
    std::optional<QString> hostName;
    test::FakeClock clock;
    test::FakeAccounts accounts;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
    test::KeyboardUser keys{[this] { return window.get(); }};

    QWidget* screen() const { return window->contentView()->currentScreen(); }

    // The visible widget of that name in the window or one of its sheets.
    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return test::visibleChild<T>(*window, name);
    }

    // Waits for the named widget to show and clicks it; false when it never shows.
    bool click(const char* name)
    {
        QWidget* widget = nullptr;
        if (!test::waitUntil([&] { return (widget = find(QString::fromLatin1(name))) != nullptr; }))
            return false;
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        test::spinFor(5ms);
        return true;
    }

    // Waits for the account's row in the section and clicks it.
    bool clickAccount(const char* section, const QString& username)
    {
        AccountRow* found = nullptr;
        const bool shown = test::waitUntil([&] {
            QWidget* holder = find(QString::fromLatin1(section));
            for (AccountRow* row : holder ? holder->findChildren<AccountRow*>() : QList<AccountRow*>()) {
                if (row->isVisible() && row->username() == username)
                    found = row;
            }
            return found != nullptr;
        });
        if (!shown)
            return false;
        QTest::mouseClick(found, Qt::LeftButton, {}, QPoint(4, 4));
        test::spinFor(5ms);
        return true;
    }

    // Waits for the named control to show enabled and clicks it.
    bool clickWhenEnabled(const char* name)
    {
        return test::waitUntil([&] {
            QWidget* button = find(QString::fromLatin1(name));
            return button && button->isEnabled();
        }) && click(name);
    }

    // Flips a category on the category step by its check box.
    bool clickCategory(const char* id)
    {
        QCheckBox* box = nullptr;
        const bool shown = test::waitUntil([&] {
            for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("categoryRow"))) {
                if (row->isVisible() && row->property("categoryID").toString() == QLatin1String(id))
                    box = row->findChild<QCheckBox*>(QStringLiteral("categoryCheckBox"));
            }
            return box != nullptr;
        });
        if (!shown)
            return false;
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, 4));
        test::spinFor(5ms);
        return true;
    }

    QString text(const char* name) const
    {
        const auto* label = find<QLabel>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }

    // Alt+click on "Get Started": a demonstration in the window.
    bool startDemonstration()
    {
        QWidget* start = nullptr;
        if (!test::waitUntil([&] { return (start = find(QStringLiteral("getStartedButton"))) != nullptr; }))
            return false;
        QTest::mouseClick(start, Qt::LeftButton, Qt::AltModifier, start->rect().center());
        test::spinFor(5ms);
        return window->sessions()->demonstration() != nullptr;
    }

    bool reaches(Step step) const
    {
        return test::waitUntil([&] { return state->currentStep() == step; });
    }
};

class InteractiveMigrationTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    InteractiveMigrationTest()
    {
        // Ann's files, which the source reads as its running user's.
        write("Documents/report.txt", "quarterly numbers\n", 0640);
        write("Documents/Projects/run.sh", "#!/bin/sh\necho hello\n", 0755);
        write("Documents/archive.bin", archive(), 0600);
        write("Documents/shared.txt", "from the old machine\n", 0644);
        write("Desktop/todo.txt", "water the plants\n", 0644);
        write(".local/share/Example/settings.conf",
              "library=" + sourceHome.toUtf8() + "/Documents/Library\nname=ann\n", 0600);
        // A category the user leaves out.
        write(".mozilla/firefox/p1/places.sqlite", "places", 0644);
        // What Bob's account already holds: the source has a file of the same name.
        dir.write(QStringLiteral("destination/home/Documents/shared.txt"), "kept on the new machine\n", 0644);

        source.accounts.addAt(QStringLiteral("ann"), sourceHome, QStringLiteral("Ann"));
        // The new machine knows Ann's old account by its name and home, beside Bob's.
        destination.accounts.addAt(QStringLiteral("ann"), sourceHome, QStringLiteral("Ann"));
        destination.accounts.addAt(QStringLiteral("bob"), destinationHome, QStringLiteral("Bob"));
        build(source, "source", "ann");
        build(destination, "destination", "bob");
    }

    static QByteArray archive()
    {
        QByteArray bytes(2'600'000, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) % 251);
        return bytes;
    }

    void write(const char* relative, const QByteArray& content, unsigned mode)
    {
        dir.write(QStringLiteral("source/home/") + QString::fromLatin1(relative), content, mode);
    }

    void build(Machine& machine, const char* name, const char* currentUser,
               std::optional<ConnectionType> link = std::nullopt, std::optional<LocalAccountScan> scan = std::nullopt)
    {
        // Made again with another link: the window goes before the state it shows.
        machine.window.reset();
        machine.state.reset();
        Options options;
        if (link)
            options.linkOf = [link](const QHostAddress&) { return link; };
        options.name = QString::fromLatin1(name);
        options.hostName = machine.hostName;
        options.clock = &machine.clock;
        options.accountScan = scan ? *scan : machine.accounts.scan(QString::fromLatin1(currentUser));
        options.safetyCheck = [](const QString&) { return MDMSafetyResult(); };
        machine.state = make(options);
        machine.window = std::make_unique<MainWindow>(*machine.state, ScreenTable::standard());
        machine.window->show();
        test::spinFor(5ms);
    }

    // Both machines choose their role on their screens, the destination picks the source and
    // types the code the source shows: both reach the account mapping.
    void pair()
    {
        ASSERT_TRUE(source.click("getStartedButton"));
        ASSERT_TRUE(source.click("sourceCard"));
        ASSERT_TRUE(destination.click("getStartedButton"));
        ASSERT_TRUE(destination.click("destinationCard"));
        ASSERT_TRUE(destination.click("deviceRow"));
        ASSERT_TRUE(destination.reaches(Step::pairing));
        ASSERT_TRUE(source.reaches(Step::pairing)) << "the source's waiting screen moves on by itself";
        const auto* shown = qobject_cast<PairingCodeView*>(source.screen());
        ASSERT_TRUE(shown);
        ASSERT_TRUE(test::waitUntil([&] { return destination.state->connectionManager().transferSession() != nullptr; }));
        QLineEdit* field = destination.find<QLineEdit>(QStringLiteral("codeField"));
        ASSERT_TRUE(field);
        QTest::keyClicks(field, shown->pairingCode());
        destination.clock.advance(300ms);
        ASSERT_TRUE(destination.reaches(Step::userMapping));
        ASSERT_TRUE(source.reaches(Step::userMapping));
        ASSERT_TRUE(test::waitUntil([&] {
            return qobject_cast<UserMappingView*>(source.screen()) && qobject_cast<UserMappingView*>(destination.screen());
        })) << "both windows show the accounts";
    }

    // Continue on the account mapping, through the warning about files already there.
    static void confirmMapping(Machine& machine)
    {
        ASSERT_TRUE(test::waitUntil([&] {
            auto* next = machine.find<QPushButton>(QStringLiteral("continueButton"));
            return next && next->isEnabled();
        }));
        ASSERT_TRUE(machine.click("continueButton"));
        ASSERT_TRUE(machine.find(QStringLiteral("conflictWarningSheet"))) << "both accounts already hold documents";
        QWidget* sheet = machine.find(QStringLiteral("conflictWarningSheet"));
        QPushButton* proceed = sheet->findChild<QPushButton*>(QStringLiteral("continueButton"));
        QTest::mouseClick(proceed, Qt::LeftButton);
        test::spinFor(5ms);
    }

    // The destination confirms its mapping, then the source, whose What to Move lists and measures
    // everything of the account moved.
    void confirmBothMappingsAndListOnSource()
    {
        confirmMapping(destination);
        EXPECT_TRUE(destination.reaches(Step::progress));
        confirmMapping(source);
        EXPECT_TRUE(source.reaches(Step::manifest));
        const SelectionController& selection = source.state->selection();
        EXPECT_TRUE(test::waitUntil([&] {
            return !selection.isCalculatingSizes() && selection.hasScannedEngineeringTools()
                && !selection.isScanningEngineeringTools();
        }));
        test::spinFor(5ms);
    }

    // The source confirms its mapping, chooses the user files and application data, passes the
    // checks and reaches the review.
    void toReviewOnSource()
    {
        confirmMapping(source);
        ASSERT_TRUE(source.reaches(Step::manifest));
        for (const char* left : {"browserData", "systemSettings"})
            ASSERT_TRUE(source.clickCategory(left));
        QStringList chosen;
        for (const DataCategory& category : source.state->categoryManager().selectedCategories())
            chosen.append(category.id);
        ASSERT_EQ(chosen, QStringList({"userFiles", "applicationData"}));
        ASSERT_TRUE(source.clickWhenEnabled("startButton"));
        ASSERT_TRUE(source.reaches(Step::preflight));
        ASSERT_TRUE(source.clickWhenEnabled("startButton"));
        ASSERT_TRUE(source.reaches(Step::preflightSummary));
    }

    // Pairs, maps Ann's old account onto Bob's on the destination, and takes the source through
    // the choice of categories and the pre-flight scan with the destination's answer, up to the
    // transfer step.
    void toTransfer()
    {
        pair();
        ASSERT_TRUE(destination.clickAccount("sourceSection", QStringLiteral("ann")));
        const std::optional<UserMapping>& mapping = destination.state->userMapper().mapping();
        ASSERT_TRUE(mapping);
        ASSERT_EQ(mapping->destinationHomeFolder, destinationHome);
        confirmMapping(destination);
        ASSERT_TRUE(destination.reaches(Step::progress)) << "the destination goes straight to the transfer";
        EXPECT_EQ(destination.text("headerText"), QStringLiteral("Waiting for the Source Computer"));

        toReviewOnSource();
        // Start waits for the destination's answer about the files it already holds.
        auto* start = source.find<QPushButton>(QStringLiteral("startButton"));
        ASSERT_TRUE(start);
        ASSERT_TRUE(test::waitUntil([&] { return start->isEnabled(); }));
        ASSERT_EQ(source.state->review().destinationConflictCheck(), ReviewController::DestinationConflictCheck::done);
        QStringList conflicts;
        for (const ConflictSummary& conflict : source.state->review().preFlightReport()->conflicts)
            conflicts.append(conflict.path);
        EXPECT_EQ(conflicts, QStringList{"~/Documents/shared.txt"});
        EXPECT_TRUE(test::waitUntil([&] {
            return source.text("conflictCount") == QStringLiteral("1 file already exists on the destination.");
        })) << source.text("conflictCount").toStdString();
        ASSERT_TRUE(source.click("startButton"));
        ASSERT_TRUE(source.reaches(Step::progress));
    }

    // As toTransfer(), up to the first bytes that arrive. A cap makes the source wait on its
    // clock after each chunk, so the test decides when it goes on.
    void toTransferMidWay()
    {
        source.state->review().setMaxTransferMbps(25);
        toTransfer();
        ASSERT_TRUE(test::waitUntil(
            [&] { return destination.state->transfer().transferProgress().bytesTransferred() > 0; }));
    }

    // Both machines again, the destination's account as it was, and no transfer left unfinished.
    void startAgain()
    {
        QDir(destinationHome).removeRecursively();
        dir.write(QStringLiteral("destination/home/Documents/shared.txt"), "kept on the new machine\n", 0644);
        forgetUnfinishedTransfers();
        build(source, "source", "ann");
        build(destination, "destination", "bob");
    }

    // Every file below `root`, as a relative path with its mode.
    static QStringList filesIn(const QString& root)
    {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.append(QDir(root).relativeFilePath(path) + QStringLiteral(" %1").arg(test::statusOf(path).mode, 0, 8));
        }
        files.sort();
        return files;
    }

    // How a demonstration ends: its completion's "New Migration", or back step by step to the
    // welcome.
    enum class Ending {
        newMigration,
        backToWelcome,
    };

    // A demonstration in `role` on the machine's window, from its welcome to its end; `look`
    // sees each screen it reaches once it shows, the transfer's midway.
    static void demonstrate(Machine& machine, DeviceRole role, Ending ending,
                            const std::function<void()>& look = [] {})
    {
        ASSERT_TRUE(machine.startDemonstration());
        const auto demo = [&] { return machine.window->sessions()->demonstration(); };
        const auto at = [&](Step step) {
            const bool reached = test::waitUntil([&] { return demo() && demo()->currentStep() == step; });
            test::spinFor(5ms);
            look();
            return reached;
        };
        ASSERT_TRUE(at(Step::roleSelection));
        if (role == DeviceRole::source) {
            ASSERT_TRUE(machine.click("sourceCard"));
            ASSERT_TRUE(at(Step::discovery));
            ASSERT_TRUE(machine.click("demonstrationContinueButton"));
            ASSERT_TRUE(at(Step::pairing));
            ASSERT_TRUE(machine.click("demonstrationContinueButton"));
            ASSERT_TRUE(at(Step::userMapping));
            ASSERT_TRUE(machine.clickWhenEnabled("continueButton"));
            ASSERT_TRUE(at(Step::manifest));
            EXPECT_EQ(machine.text("mappingBannerText"), QStringLiteral("mchen \u2192 maya.chen"));
            if (ending == Ending::backToWelcome) {
                for (const char* back : {"backButton", "backButton", "backButton", "backButton"})
                    ASSERT_TRUE(machine.click(back)) << back;
                return;
            }
            for (const Step next : {Step::preflight, Step::preflightSummary, Step::progress}) {
                ASSERT_TRUE(machine.clickWhenEnabled("startButton"));
                ASSERT_TRUE(at(next));
            }
        } else {
            ASSERT_TRUE(machine.click("destinationCard"));
            ASSERT_TRUE(at(Step::discovery));
            ASSERT_TRUE(machine.click("deviceRow"));
            ASSERT_TRUE(at(Step::pairing));
            QTest::keyClicks(machine.find<QLineEdit>(QStringLiteral("codeField")), QStringLiteral("737373"));
            machine.clock.advance(300ms);
            ASSERT_TRUE(at(Step::userMapping));
            if (ending == Ending::backToWelcome) {
                for (const char* back : {"backButton", "backButton", "backButton"})
                    ASSERT_TRUE(machine.click(back)) << back;
                return;
            }
            ASSERT_TRUE(machine.clickWhenEnabled("continueButton"));
            ASSERT_TRUE(at(Step::progress));
        }
        ASSERT_TRUE(test::waitUntil([&] {
            machine.clock.advance(500ms);
            return demo()->transfer().transferProgress().bytesTransferred() > 0;
        }));
        test::spinFor(5ms);
        look();
        ASSERT_TRUE(test::waitUntil([&] {
            machine.clock.advance(500ms);
            return demo()->currentStep() == Step::complete;
        }));
        ASSERT_TRUE(at(Step::complete));
        ASSERT_TRUE(machine.click("newMigrationButton"));
    }

    // Every text the window and its sheets show: those of labels, buttons and fields, tips,
    // accessible names and descriptions, and window titles.
    static QStringList readable(const Machine& machine)
    {
        QStringList texts{machine.window->windowTitle()};
        for (const QWidget* widget : machine.window->findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
            if (widget->isWindow())
                texts << widget->windowTitle();
            if (const auto* label = qobject_cast<const QLabel*>(widget))
                texts << label->text();
            else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
                texts << button->text();
            else if (const auto* field = qobject_cast<const QLineEdit*>(widget))
                texts << field->text() << field->placeholderText();
            else if (const auto* choice = qobject_cast<const QComboBox*>(widget)) {
                for (int i = 0; i < choice->count(); ++i)
                    texts << choice->itemText(i);
            }
        }
        texts.removeAll(QString());
        return texts;
    }

    // What a migration shows and plans from the pairing to the review: the accounts each side
    // lists, the source's chip and figure on What to Move, its review and the files it would send.
    struct Observed {
        QStringList sourceFrom;
        QStringList sourceInto;
        QStringList destinationFrom;
        QStringList destinationInto;
        QString chip;
        QString required;
        QStringList review;
        QStringList manifest;

        bool operator==(const Observed&) const = default;
        friend void PrintTo(const Observed& seen, std::ostream* out)
        {
            *out << "\n  accounts: " << qPrintable(seen.sourceFrom.join(u',')) << " -> "
                 << qPrintable(seen.sourceInto.join(u',')) << " on the source, "
                 << qPrintable(seen.destinationFrom.join(u',')) << " -> "
                 << qPrintable(seen.destinationInto.join(u',')) << " on the destination"
                 << "\n  chip: " << qPrintable(seen.chip) << "\n  required: " << qPrintable(seen.required)
                 << "\n  review: " << qPrintable(seen.review.join(QStringLiteral("; ")))
                 << "\n  manifest: " << qPrintable(seen.manifest.join(u' '));
        }
    };

    // What a migration measured, planned and moved: the source's figure on What to Move, the
    // files of its plan, and the destination's count and files.
    struct Run {
        QString required;
        QStringList manifest;
        QString files;
        QStringList landed;

        bool operator==(const Run&) const = default;
        friend void PrintTo(const Run& run, std::ostream* out)
        {
            *out << "\n  required: " << qPrintable(run.required) << "\n  manifest: "
                 << qPrintable(run.manifest.join(u' ')) << "\n  files: " << qPrintable(run.files)
                 << "\n  landed: " << qPrintable(run.landed.join(QStringLiteral(", ")));
        }
    };

    static QStringList accountsIn(const Machine& machine, const char* section)
    {
        QStringList names;
        if (QWidget* holder = machine.find(QString::fromLatin1(section))) {
            for (AccountRow* row : holder->findChildren<AccountRow*>()) {
                if (row->isVisible())
                    names.append(row->username());
            }
        }
        return names;
    }

    // Pairs the two windows, then takes both through the accounts and the source to its review.
    Observed migrate()
    {
        Observed seen;
        pair();
        if (testing::Test::HasFatalFailure())
            return seen;
        // Once the destination told the source its accounts.
        EXPECT_TRUE(test::waitUntil([&] {
            const AccountsController& accounts = source.state->accounts();
            return !accounts.awaitsPeerAccounts() && !accounts.choosesDestinationHere()
                && !accountsIn(source, "destinationSection").isEmpty()
                && !accountsIn(destination, "sourceSection").isEmpty();
        }));
        // Rows added meanwhile show once the event loop comes round to them.
        test::spinFor(20ms);
        seen.sourceFrom = accountsIn(source, "sourceSection");
        seen.sourceInto = accountsIn(source, "destinationSection");
        seen.destinationFrom = accountsIn(destination, "sourceSection");
        seen.destinationInto = accountsIn(destination, "destinationSection");
        EXPECT_TRUE(destination.clickAccount("sourceSection", QStringLiteral("ann")));
        confirmBothMappingsAndListOnSource();
        seen.chip = source.text("mappingBannerText");
        seen.required = source.text("totalText");
        EXPECT_TRUE(source.clickWhenEnabled("startButton"));
        EXPECT_TRUE(source.reaches(Step::preflight));
        EXPECT_TRUE(source.clickWhenEnabled("startButton"));
        EXPECT_TRUE(source.reaches(Step::preflightSummary));
        EXPECT_TRUE(test::waitUntil([&] { return source.state->review().canStartTransfer(); }));
        for (const CategorySummary& category : source.state->review().preFlightReport()->categories) {
            seen.review.append(QStringLiteral("%1 %2 files %3 bytes")
                                   .arg(category.category)
                                   .arg(category.fileCount)
                                   .arg(category.totalBytes));
        }
        if (const std::optional<BuiltManifest> planned = test::run(source.state->selection().plan())) {
            for (const TransferManifest::FileItem& item : planned->manifest.items())
                seen.manifest.append(item.relativePath);
        }
        seen.manifest.sort();
        return seen;
    }

    // Both welcome screens open without the sheet of unfinished transfers, which an earlier
    // test of this process may have left.
    static void forgetUnfinishedTransfers()
    {
        for (const ResumeState& unfinished : ResumeState::listAll())
            ResumeState::remove(unfinished.transferID);
    }

    // The files of a machine's folder: its home, or the folder of its migration logs.
    QStringList filesOf(const char* machine, const char* folder) const
    {
        QStringList files;
        const QString root = dir.file(QString::fromLatin1(machine) + QLatin1Char('/') + QString::fromLatin1(folder));
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(root).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    QString sourceHome = dir.mkdir(QStringLiteral("source/home"));
    QString destinationHome = dir.mkdir(QStringLiteral("destination/home"));
    test::ScopedEnv home{"HOME", sourceHome.toLocal8Bit()};
    Machine source;
    Machine destination;
};

TEST_F(InteractiveMigrationTest, TheSourcesChoiceLandsInTheMappedAccountAndBothEndOnTheCompletion)
{
    toTransfer();
    ASSERT_TRUE(source.reaches(Step::complete));
    ASSERT_TRUE(destination.reaches(Step::complete));
    test::spinFor(20ms);

    ASSERT_EQ(source.state->migrationLogger().allLogs().size(), 1) << "a migration log on each side";
    ASSERT_EQ(destination.state->migrationLogger().allLogs().size(), 1);
    // The file whose paths were rewritten is verified as it arrived: every file passed.
    EXPECT_TRUE(source.state->transfer().transferProgress().verificationMismatches().isEmpty());
    EXPECT_EQ(destination.state->transfer().transferProgress().mismatchCount(), 0);
    // Bob's own shared.txt stays: both say so.
    for (Machine* machine : {&source, &destination}) {
        EXPECT_EQ(machine->text("completionTitle"), QStringLiteral("Migration Complete"));
        EXPECT_EQ(machine->text("statusMessage"),
                  QStringLiteral("Your data has been transferred, but 1\u00A0file the new computer already had "
                                 "differs from the old computer's: it was kept as it was."));
        EXPECT_EQ(machine->state->migrationLogger().allLogs().first().overallStatus, MigrationLog::Status::completed);
    }
    EXPECT_EQ(destination.text("verificationValue"), QStringLiteral("5\u00A0files verified"));
    EXPECT_EQ(destination.text("sourceValue"), QStringLiteral("source")) << "the source's own host name";
    // Loopback is no link either side can name.
    EXPECT_EQ(source.text("connectionValue"), QStringLiteral("Network")) << "the link as the destination saw it";
    EXPECT_EQ(destination.text("connectionValue"), QStringLiteral("Network"));
    EXPECT_EQ(destination.text("skippedValue"), QStringLiteral("1")) << "Bob's own file, kept";
    EXPECT_FALSE(destination.find(QStringLiteral("conflictsValue"))) << "and not counted again";

    // Ann's chosen folders, byte for byte and with their modes; the file Bob already had stays his.
    EXPECT_EQ(filesIn(destinationHome),
              QStringList({".local/share/Example/settings.conf 600", "Desktop/todo.txt 644",
                           "Documents/Projects/run.sh 755", "Documents/archive.bin 600", "Documents/report.txt 640",
                           "Documents/shared.txt 644"}));
    for (const char* file : {"Desktop/todo.txt", "Documents/Projects/run.sh", "Documents/archive.bin",
                             "Documents/report.txt"}) {
        EXPECT_EQ(dir.read(QStringLiteral("destination/home/") + QString::fromLatin1(file)),
                  dir.read(QStringLiteral("source/home/") + QString::fromLatin1(file)))
            << file;
    }
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/shared.txt")), "kept on the new machine\n");
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/.local/share/Example/settings.conf")),
              "library=" + destinationHome.toUtf8() + "/Documents/Library\nname=ann\n")
        << "the old home's path is rewritten for the new one";
    EXPECT_TRUE(ResumeState::listAll().isEmpty()) << "a finished transfer leaves no checkpoint";
}

// A second run after an earlier one: the destination already holds Ann's files, one of which
// she changed since, and she added one. With "Skip existing files" only the new file moves, and
// both machines tell the same account of it on their screens and in their logs.
TEST_F(InteractiveMigrationTest, TheWholeMigrationFromTheKeyboardAlone)
{
    // Roles, the source found and chosen, the code typed.
    for (Machine* machine : {&source, &destination})
        ASSERT_TRUE(machine->keys.activate("getStartedButton"));
    ASSERT_TRUE(source.keys.activate("sourceCard"));
    ASSERT_TRUE(destination.keys.activate("destinationCard"));
    ASSERT_TRUE(destination.keys.activate("deviceRow"));
    ASSERT_TRUE(destination.reaches(Step::pairing));
    ASSERT_TRUE(source.reaches(Step::pairing));
    const auto* shown = qobject_cast<PairingCodeView*>(source.screen());
    ASSERT_TRUE(shown);
    ASSERT_TRUE(test::waitUntil([&] { return destination.state->connectionManager().transferSession() != nullptr; }));
    ASSERT_TRUE(destination.keys.tabTo("codeField"));
    destination.keys.type(shown->pairingCode());
    destination.keys.press(Qt::Key_Return);
    ASSERT_TRUE(destination.reaches(Step::userMapping));
    ASSERT_TRUE(source.reaches(Step::userMapping));

    // The destination maps Ann's old account onto Bob's and goes on past the warning, which
    // opens on its Continue.
    ASSERT_TRUE(destination.keys.tabTo([](const QWidget& widget) {
        const auto* row = qobject_cast<const AccountRow*>(&widget);
        return row && row->username() == QLatin1String("ann") && widget.parentWidget()
            && widget.window()->findChild<QWidget*>(QStringLiteral("sourceSection"))->isAncestorOf(&widget);
    }));
    destination.keys.press(Qt::Key_Return);
    ASSERT_EQ(destination.state->userMapper().mapping()->destinationHomeFolder, destinationHome);
    ASSERT_TRUE(destination.keys.activate("continueButton"));
    ASSERT_TRUE(destination.find(QStringLiteral("conflictWarningSheet")));
    destination.keys.press(Qt::Key_Return);
    ASSERT_TRUE(destination.reaches(Step::progress));

    // The source leaves out two categories, passes the checks and starts from the review.
    ASSERT_TRUE(source.keys.activate("continueButton"));
    ASSERT_TRUE(source.find(QStringLiteral("conflictWarningSheet")));
    source.keys.press(Qt::Key_Return);
    ASSERT_TRUE(source.reaches(Step::manifest));
    for (const char* left : {"browserData", "systemSettings"}) {
        ASSERT_TRUE(source.keys.tabTo([&](const QWidget& widget) {
            return widget.objectName() == QLatin1String("categoryCheckBox")
                && widget.parentWidget()->parentWidget()->property("categoryID").toString() == QLatin1String(left);
        })) << left;
        source.keys.press(Qt::Key_Return);
    }
    QStringList chosen;
    for (const DataCategory& category : source.state->categoryManager().selectedCategories())
        chosen.append(category.id);
    ASSERT_EQ(chosen, QStringList({"userFiles", "applicationData"}));
    ASSERT_TRUE(test::waitUntil([&] { return source.find<QPushButton>(QStringLiteral("startButton"))->isEnabled(); }));
    ASSERT_TRUE(source.keys.activate("startButton"));
    ASSERT_TRUE(source.reaches(Step::preflight));
    ASSERT_TRUE(source.keys.activate("startButton"));
    ASSERT_TRUE(source.reaches(Step::preflightSummary));
    ASSERT_TRUE(test::waitUntil([&] { return source.state->review().canStartTransfer(); }));
    ASSERT_TRUE(source.keys.activate("startButton"));
    ASSERT_TRUE(source.reaches(Step::progress));

    ASSERT_TRUE(source.reaches(Step::complete));
    ASSERT_TRUE(destination.reaches(Step::complete));
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/report.txt")), "quarterly numbers\n");
    for (Machine* machine : {&source, &destination}) {
        EXPECT_EQ(machine->text("completionTitle"), QStringLiteral("Migration Complete"));
        ASSERT_TRUE(machine->keys.activate("newMigrationButton"));
        EXPECT_TRUE(machine->reaches(Step::welcome));
    }
}

TEST_F(InteractiveMigrationTest, AfterSkippingExistingFilesBothMachinesTellTheSameAccount)
{
    // Copies of the source's files with their times, as an earlier run left them.
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-1);
    for (const char* file : {"Documents/report.txt", "Documents/Projects/run.sh", "Documents/archive.bin",
                             ".local/share/Example/settings.conf"}) {
        const QString relative = QString::fromLatin1(file);
        dir.write(QStringLiteral("destination/home/") + relative, dir.read(QStringLiteral("source/home/") + relative));
        for (const QString& home : {sourceHome, destinationHome}) {
            QFile copy(home + QLatin1Char('/') + relative);
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            ASSERT_TRUE(copy.setFileTime(earlier, QFileDevice::FileModificationTime));
        }
    }
    // Ann changed one since.
    write("Documents/report.txt", "quarterly numbers, revised\n", 0640);
    // Both machines are wired; their discovery saw the source over Wi-Fi.
    build(source, "source", "ann", ConnectionType::ethernet);
    build(destination, "destination", "bob", ConnectionType::ethernet);

    pair();
    for (Machine* machine : {&source, &destination}) {
        EXPECT_TRUE(machine->state->connectionManager().transferSession()->localAddress().isLoopback())
            << "the address whose interface names the link";
    }
    ASSERT_TRUE(destination.clickAccount("sourceSection", QStringLiteral("ann")));
    confirmMapping(destination);
    ASSERT_TRUE(destination.reaches(Step::progress));
    // The destination's user waited a minute before the source's user started.
    destination.clock.setNow(destination.clock.now().addSecs(69));
    toReviewOnSource();
    QComboBox* policy = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        return (policy = source.window->findChild<QComboBox*>(QStringLiteral("conflictPolicyPicker"))) != nullptr;
    }));
    EXPECT_EQ(policy->currentText(), QStringLiteral("Skip existing files"));
    ASSERT_TRUE(source.clickWhenEnabled("startButton"));
    ASSERT_TRUE(source.reaches(Step::complete));
    ASSERT_TRUE(destination.reaches(Step::complete));
    test::spinFor(20ms);

    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Desktop/todo.txt")), "water the plants\n");
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/report.txt")), "quarterly numbers\n")
        << "the existing file is kept";

    // The same figures on both screens: what landed, what was kept, the run's length, both
    // machines and the link as their interfaces are.
    const QList<QPair<const char*, QString>> expected = {
        {"dataTransferredValue", QStringLiteral("17 bytes")},
        {"filesValue", QStringLiteral("1 of 6")},
        {"durationValue", QStringLiteral("0s")},
        {"skippedValue", QStringLiteral("5")},
        {"sourceValue", QStringLiteral("source")},
        {"destinationValue", QStringLiteral("destination")},
        {"connectionValue", QStringLiteral("Ethernet")},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(source.text(name), value) << "source " << name;
        EXPECT_EQ(destination.text(name), value) << "destination " << name;
    }
    // The file Ann changed, and Bob's own shared.txt, stay as the new computer had them, which
    // both headlines say; the copies kept are no news.
    for (Machine* machine : {&source, &destination}) {
        EXPECT_FALSE(machine->find(QStringLiteral("failedValue")));
        EXPECT_FALSE(machine->find(QStringLiteral("conflictsValue"))) << "the files kept are counted once";
        EXPECT_EQ(machine->text("completionTitle"), QStringLiteral("Migration Complete"));
        EXPECT_EQ(machine->text("statusMessage"),
                  QStringLiteral("Your data has been transferred, but 2\u00A0files the new computer already had "
                                 "differ from the old computer's: they were kept as they were."));
        QStringList kept = machine->state->transfer().migrationOutcome().keptDiffering;
        kept.sort();
        EXPECT_EQ(kept, QStringList({"~/Documents/report.txt", "~/Documents/shared.txt"}));
    }

    // The two records agree on everything but their own identity and serial numbers.
    ASSERT_EQ(source.state->migrationLogger().allLogs().size(), 1);
    ASSERT_EQ(destination.state->migrationLogger().allLogs().size(), 1);
    const MigrationLog sent = source.state->migrationLogger().allLogs().first();
    const MigrationLog received = destination.state->migrationLogger().allLogs().first();
    const auto shared = [](const MigrationLog& log) {
        return std::tuple(log.totalBytesTransferred, log.filesCompleted, log.filesSkipped, log.filesFailed,
                          log.timestampStart, log.timestampEnd, log.sourceHostname, log.destinationHostname,
                          log.connectionType, log.overallStatus);
    };
    EXPECT_EQ(shared(sent), shared(received));
    EXPECT_EQ(received.filesSkipped, 5) << "the files kept are counted as skipped";
    EXPECT_EQ(received.filesCompleted, 1);
    EXPECT_EQ(received.totalBytesTransferred, 17u);
    EXPECT_EQ(sent.destinationHostname, QStringLiteral("destination"));
    EXPECT_EQ(received.timestampStart, source.state->transfer().transferProgress().startedAt()) << "the source's start";
}

TEST_F(InteractiveMigrationTest, TheDestinationAnswersWithItsWarningOpenAndTheSourceSaysItWaitsForItsUser)
{
    pair();
    // The destination's user maps Ann's account onto Bob's and leaves the warning about Bob's
    // files open.
    ASSERT_TRUE(destination.clickAccount("sourceSection", QStringLiteral("ann")));
    ASSERT_TRUE(destination.clickWhenEnabled("continueButton"));
    ASSERT_TRUE(destination.find(QStringLiteral("conflictWarningSheet")));

    toReviewOnSource();

    // The answer comes at once, for the account chosen there so far, and the source says that
    // the other side's user has yet to confirm it.
    auto* start = source.find<QPushButton>(QStringLiteral("startButton"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(test::waitUntil([&] { return start->isEnabled(); }));
    ASSERT_EQ(source.state->review().destinationConflictCheck(), ReviewController::DestinationConflictCheck::done);
    ASSERT_EQ(source.state->review().preFlightReport()->conflicts.size(), 1);
    EXPECT_EQ(source.state->review().preFlightReport()->conflicts.first().path, QStringLiteral("~/Documents/shared.txt"));
    ASSERT_TRUE(test::waitUntil([&] { return source.find(QStringLiteral("destinationAwaitsUser")) != nullptr; }));
    EXPECT_TRUE(destination.find(QStringLiteral("conflictWarningSheet"))) << "nobody closed it";

    // Started, the source waits for that user, in words, asking now and then.
    ASSERT_TRUE(source.click("startButton"));
    ASSERT_TRUE(source.reaches(Step::progress));
    EXPECT_EQ(source.text("headerText"), QStringLiteral("Waiting for the Other Computer"));
    EXPECT_TRUE(source.find(QStringLiteral("waitingForUserNote")));
    source.clock.advance(ReviewController::kDestinationUserPoll);
    test::spinFor(20ms);
    EXPECT_EQ(source.text("headerText"), QStringLiteral("Waiting for the Other Computer"));
    EXPECT_EQ(source.state->transfer().transferProgress().totalFiles(), 0) << "nothing sent yet";

    // The destination's user goes on; the transfer follows.
    QWidget* sheet = destination.find(QStringLiteral("conflictWarningSheet"));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("continueButton")), Qt::LeftButton);
    ASSERT_TRUE(destination.reaches(Step::progress));
    ASSERT_TRUE(test::waitUntil([&] {
        source.clock.advance(ReviewController::kDestinationUserPoll);
        return source.state->currentStep() == Step::complete;
    }));
    EXPECT_FALSE(source.find(QStringLiteral("waitingForUserNote")));
    ASSERT_TRUE(destination.reaches(Step::complete));
    EXPECT_EQ(destination.text("completionTitle"), QStringLiteral("Migration Complete"));
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/report.txt")), "quarterly numbers\n");
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/shared.txt")), "kept on the new machine\n");
}

// What the destination's user accepted stands: a source that turns to overwriting afterwards
// does not replace the files they were told would be kept.
TEST_F(InteractiveMigrationTest, TheFilesTheDestinationsUserWasToldWouldBeKeptAreKeptWhateverTheSourceChangesLater)
{
    pair();
    ASSERT_TRUE(destination.clickAccount("sourceSection", QStringLiteral("ann")));
    ASSERT_TRUE(destination.clickWhenEnabled("continueButton"));
    QWidget* sheet = destination.find(QStringLiteral("conflictWarningSheet"));
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("continueButton")), Qt::LeftButton);
    ASSERT_TRUE(destination.reaches(Step::progress));

    toReviewOnSource();
    EXPECT_FALSE(source.find(QStringLiteral("conflictPolicyNote"))) << "what is chosen is what decides";
    source.state->review().setConflictPolicy(ConflictPolicy::overwrite);
    ASSERT_TRUE(test::waitUntil([&] { return destination.state->peerConflictPolicy() == ConflictPolicy::overwrite; }));
    EXPECT_EQ(destination.state->accounts().conflictPolicyInForce(), ConflictPolicy::skip);
    // The source's review names the policy that will decide, beside the one chosen.
    EXPECT_TRUE(test::waitUntil([&] {
        return source.text("conflictPolicyNote")
            == QStringLiteral("\u201CSkip existing files\u201D decides on the new computer: its user was told so "
                              "when choosing the account.");
    })) << source.text("conflictPolicyNote").toStdString();

    ASSERT_TRUE(source.clickWhenEnabled("startButton"));
    ASSERT_TRUE(source.reaches(Step::complete));
    ASSERT_TRUE(destination.reaches(Step::complete));
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/shared.txt")), "kept on the new machine\n");
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/report.txt")), "quarterly numbers\n");

    // A new migration promises nothing yet.
    ASSERT_TRUE(destination.click("newMigrationButton"));
    EXPECT_FALSE(destination.state->promisedConflictPolicy());
}

// What both screens show of a migration's end, by the names of their values.
QStringList shownFigures(const Machine& machine)
{
    QStringList figures;
    for (const char* name : {"completionTitle", "statusMessage", "dataTransferredValue", "filesValue",
                             "durationValue", "sourceValue", "destinationValue"})
        figures.append(QString::fromLatin1(name) + QStringLiteral(": ") + machine.text(name));
    return figures;
}

// What both logs record alike of a migration's end.
auto loggedAlike(const MigrationLog& log)
{
    QStringList categories;
    for (const MigrationLog::CategoryResult& category : log.categoriesTransferred)
        categories.append(category.categoryID + QStringLiteral(": ") + enumToString(category.status));
    return std::tuple(log.overallStatus, log.totalBytesTransferred, log.filesCompleted, log.filesSkipped,
                      log.filesFailed, log.timestampStart, log.timestampEnd, log.sourceHostname,
                      log.destinationHostname, categories);
}

TEST_F(InteractiveMigrationTest, ACancelOnEitherSideMidWayEndsBothSidesAlike)
{
    for (const bool onDestination : {false, true}) {
        SCOPED_TRACE(onDestination ? "cancelled on the destination" : "cancelled on the source");
        if (onDestination)
            startAgain();
        toTransferMidWay();
        EXPECT_EQ(destination.text("headerText"), QStringLiteral("Receiving Your Data"));
        Machine& canceller = onDestination ? destination : source;
        EXPECT_FALSE(canceller.find(QStringLiteral("cancelTransferButton")));

        canceller.clock.advance(TransferController::kCancelOfferDelay);
        ASSERT_TRUE(canceller.click("cancelTransferButton"));
        // The source's run wakes from its wait and hears the destination's cancel, or the answer
        // to its own.
        source.clock.advance(1s);
        ASSERT_TRUE(source.reaches(Step::complete));
        ASSERT_TRUE(destination.reaches(Step::complete));
        test::spinFor(20ms);
        EXPECT_FALSE(QFile::exists(destinationHome + QStringLiteral("/.local/share/Example/settings.conf")))
            << "nothing after the cancel was sent";

        // Both screens and both logs say the same.
        EXPECT_EQ(source.text("completionTitle"), QStringLiteral("Migration Cancelled"));
        EXPECT_EQ(source.text("statusMessage"),
                  QStringLiteral("The migration was cancelled. You can start over at any time."));
        EXPECT_EQ(shownFigures(source), shownFigures(destination));
        EXPECT_TRUE(source.text("filesValue").startsWith(QStringLiteral("0 of ")))
            << "what the cancel removed is not shown as moved: " << source.text("filesValue").toStdString();
        ASSERT_TRUE(source.state->migrationLogger().currentLog());
        ASSERT_TRUE(destination.state->migrationLogger().currentLog());
        const MigrationLog sent = *source.state->migrationLogger().currentLog();
        const MigrationLog received = *destination.state->migrationLogger().currentLog();
        EXPECT_EQ(loggedAlike(sent), loggedAlike(received));
        EXPECT_EQ(sent.overallStatus, MigrationLog::Status::cancelled);
        EXPECT_EQ(sent.destinationHostname, QStringLiteral("destination"));
        ASSERT_FALSE(received.categoriesTransferred.isEmpty());
        EXPECT_EQ(received.categoriesTransferred.first().status, MigrationLog::CategoryResult::Status::skipped)
            << "cut short on both sides, and what arrived of it removed again";
        EXPECT_EQ(received.filesCompleted, 0) << "nothing the cancel removed counts as moved";
        EXPECT_EQ(received.totalBytesTransferred, 0u);

        // Whichever side cancelled, what this transfer made is gone, with its checkpoint; what
        // was there stays.
        EXPECT_EQ(filesIn(destinationHome), QStringList{"Documents/shared.txt 644"});
        EXPECT_TRUE(ResumeState::listAll().isEmpty());
        EXPECT_EQ(dir.read(QStringLiteral("destination/home/Documents/shared.txt")), "kept on the new machine\n");
    }
}

// The destination's user ends the wait for the source: it says at once that it was cancelled,
// with no word of a lost connection, the source that the other computer left, waiting for one
// anew, and neither writes a log of a transfer that never began.
TEST_F(InteractiveMigrationTest, TheDestinationsUserEndsTheWaitForTheSource)
{
    pair();
    ASSERT_TRUE(destination.clickAccount("sourceSection", QStringLiteral("ann")));
    confirmMapping(destination);
    ASSERT_TRUE(destination.reaches(Step::progress));
    destination.clock.advance(TransferController::kCancelOfferDelay);
    ASSERT_TRUE(destination.click("cancelTransferButton"));
    // No source transfer is there to answer: nothing is waited for.
    ASSERT_TRUE(destination.reaches(Step::complete));
    EXPECT_EQ(destination.text("completionTitle"), QStringLiteral("Migration Cancelled"));
    EXPECT_FALSE(destination.state->peerDeparture());
    EXPECT_TRUE(test::waitUntil([&] {
        for (const QLabel* label : source.window->findChildren<QLabel*>()) {
            if (label->isVisible()
                && label->text() == QStringLiteral("The other computer ended the session. It can connect again to "
                                                   "pair anew."))
                return true;
        }
        return false;
    })) << "the source waits for a destination again";
    test::spinFor(20ms);
    EXPECT_TRUE(destination.state->migrationLogger().allLogs().isEmpty());
    EXPECT_TRUE(source.state->migrationLogger().allLogs().isEmpty());
}

// One computer's program is closed mid-way, on purpose: the other's screen and log say that the
// other computer ended the session, not that the connection was lost, and how to go on.
TEST_F(InteractiveMigrationTest, WhenOneComputerIsClosedTheOtherSaysItEndedTheSession)
{
    for (const bool destinationCloses : {false, true}) {
        SCOPED_TRACE(destinationCloses ? "the destination is closed" : "the source is closed");
        if (destinationCloses)
            startAgain();
        toTransferMidWay();
        Machine& closed = destinationCloses ? destination : source;
        Machine& other = destinationCloses ? source : destination;
        QCoro::Task<> ending = closed.state->transfer().endWithProgram();
        ASSERT_TRUE(test::waitUntil([&] {
            source.clock.advance(1s);
            return other.state->currentStep() == Step::complete;
        }));
        ASSERT_TRUE(test::run(std::move(ending)));
        test::spinFor(20ms);

        const QString ended = QStringLiteral("The other computer ended the session");
        EXPECT_EQ(other.text("completionTitle"), QStringLiteral("Migration Interrupted"));
        const QString said = other.text("statusMessage");
        EXPECT_TRUE(said.startsWith(ended + QStringLiteral(", "))) << said.toStdString();
        EXPECT_TRUE(said.endsWith(QStringLiteral(
            "Start a migration between the same two computers again to continue from there.")))
            << said.toStdString();
        ASSERT_TRUE(other.state->migrationLogger().currentLog());
        EXPECT_EQ(other.state->migrationLogger().currentLog()->failureReason, ended);
        ASSERT_TRUE(closed.state->migrationLogger().currentLog());
        EXPECT_EQ(closed.state->migrationLogger().currentLog()->failureReason, MigrationOutcome::endedWithProgram());
        EXPECT_EQ(ResumeState::listAll().size(), 1) << "a later migration goes on from what arrived";
    }
}

// A demonstration in either role, ended either way, leaves nothing in the window's next
// migration: both computers pair and go on as from a fresh start, showing and planning what a
// fresh start shows and plans, and the demonstration made no file, not even a log.
TEST_F(InteractiveMigrationTest, AfterADemonstrationTheNextMigrationIsThatOfAFreshStart)
{
    forgetUnfinishedTransfers();
    build(source, "source", "ann");
    build(destination, "destination", "bob");
    const Observed fresh = migrate();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(fresh.chip, QStringLiteral("ann \u2192 bob"));
    ASSERT_FALSE(fresh.manifest.isEmpty());
    const QStringList sourceFiles = filesOf("source", "home");
    const QStringList destinationFiles = filesOf("destination", "home");

    for (const DeviceRole role : {DeviceRole::source, DeviceRole::destination}) {
        for (const Ending ending : {Ending::newMigration, Ending::backToWelcome}) {
            SCOPED_TRACE(std::string(role == DeviceRole::source ? "as the source" : "as the destination")
                         + (ending == Ending::newMigration ? ", then New Migration" : ", then back to the welcome"));
            build(source, "source", "ann");
            build(destination, "destination", "bob");
            for (Machine* machine : {&source, &destination}) {
                demonstrate(*machine, role, ending);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(test::waitUntil([&] { return !machine->window->sessions()->demonstration(); }));
                EXPECT_EQ(machine->state->currentStep(), Step::welcome);
            }
            EXPECT_EQ(filesOf("source", "home"), sourceFiles) << "nothing made in the home";
            EXPECT_EQ(filesOf("destination", "home"), destinationFiles);
            EXPECT_TRUE(filesOf("source", "logs").isEmpty()) << "no log written";
            EXPECT_TRUE(filesOf("destination", "logs").isEmpty());

            EXPECT_EQ(migrate(), fresh);
        }
    }
}

// Whichever part it plays, a demonstration names only its made-up computers: no text of a screen
// it reaches, its log among them, names this one, and its completion names both computers of the
// story. Once it has ended, nothing of the story is left to see, and it wrote no log and no
// checkpoint.
TEST_F(InteractiveMigrationTest, ADemonstrationNamesOnlyMadeUpComputers)
{
    const QString here = QStringLiteral("Kestrel Tower 4711");
    const QString story = QString::fromUtf8(Demonstration::kHostName);
    const struct {
        DeviceRole role;
        QString from;
        QString to;
    } cases[] = {
        {DeviceRole::source, story, QString::fromUtf8(DemoPeerLink::kDestinationHostName)},
        {DeviceRole::destination, DemoPeerLink::peers().first().hostname, story},
    };
    QStringList madeUp{story, QString::fromUtf8(DemoPeerLink::kDestinationHostName)};
    for (const DiscoveredPeer& peer : DemoPeerLink::peers())
        madeUp.append(peer.hostname);
    const auto naming = [](const QStringList& texts, const QStringList& names) {
        QStringList found;
        for (const QString& name : names)
            found += texts.filter(name, Qt::CaseInsensitive);
        return found;
    };

    forgetUnfinishedTransfers();
    source.hostName = here;
    for (const auto& [role, from, to] : cases) {
        for (const Ending ending : {Ending::newMigration, Ending::backToWelcome}) {
            SCOPED_TRACE(std::string(role == DeviceRole::source ? "as the source" : "as the destination")
                         + (ending == Ending::newMigration ? ", then New Migration" : ", then back to the welcome"));
            build(source, "source", "ann");
            QStringList seen;
            QStringList completion;
            QStringList logged;
            demonstrate(source, role, ending, [&] {
                seen += readable(source);
                if (!source.find(QStringLiteral("completeScreen")))
                    return;
                completion = {source.text("sourceValue"), source.text("destinationValue")};
                ASSERT_TRUE(source.click("viewLogButton"));
                ASSERT_TRUE(test::waitUntil([&] { return source.find(QStringLiteral("logSourceValue")) != nullptr; }));
                seen += readable(source);
                logged = {source.text("logSourceValue"), source.text("logDestinationValue")};
                ASSERT_TRUE(source.click("doneButton"));
            });
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(naming(seen, {here}), QStringList()) << "this computer's own name is not the story's";
            if (ending == Ending::newMigration) {
                EXPECT_EQ(completion, QStringList({from, to}));
                EXPECT_EQ(logged, QStringList({from, to}));
            }

            // The welcome of a fresh start, and a search that finds no made-up source.
            ASSERT_TRUE(test::waitUntil([&] { return !source.window->sessions()->demonstration(); }));
            EXPECT_EQ(source.state->currentStep(), Step::welcome);
            EXPECT_EQ(naming(readable(source), madeUp), QStringList());
            EXPECT_TRUE(source.click("getStartedButton"));
            EXPECT_TRUE(source.click("destinationCard"));
            EXPECT_TRUE(source.reaches(Step::discovery));
            test::spinFor(20ms);
            EXPECT_EQ(naming(readable(source), madeUp), QStringList());
            EXPECT_TRUE(filesOf("source", "logs").isEmpty()) << "no log written";
            EXPECT_TRUE(ResumeState::listAll().isEmpty()) << "no checkpoint written";
        }
    }
}

// What a demonstration shows is its own story, whatever this machine's home holds.
TEST_F(InteractiveMigrationTest, WhatAHomeHoldsChangesNothingADemonstrationShows)
{
    // Every screen of a demonstration as the source, its developer tools opened: the texts and
    // the controls it shows.
    const auto walk = [this] {
        QStringList shown;
        const auto look = [&] {
            test::spinFor(5ms);
            QStringList screen;
            for (const QLabel* label : source.window->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty())
                    screen.append(label->text());
            }
            for (const QAbstractButton* button : source.window->findChildren<QAbstractButton*>()) {
                if (button->isVisible())
                    screen.append(QStringLiteral("[%1 %2]").arg(button->objectName(), button->text()));
            }
            screen.sort();
            shown += screen;
        };
        build(source, "source", "ann");
        EXPECT_TRUE(source.startDemonstration());
        look();
        for (const char* control : {"sourceCard", "demonstrationContinueButton", "demonstrationContinueButton",
                                    "continueButton", "engToolsHeader", "auditReportLink"}) {
            EXPECT_TRUE(source.clickWhenEnabled(control)) << control;
            look();
        }
        return shown;
    };
    forgetUnfinishedTransfers();
    const QStringList plain = walk();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(plain.contains(QStringLiteral("mchen \u2192 maya.chen")));

    dir.write(QStringLiteral("source/home/.ssh/id_ed25519"), "private\n", 0600);
    dir.write(QStringLiteral("source/home/.gitconfig"), "[user]\n\tname = Ann\n", 0644);
    dir.write(QStringLiteral("source/home/.zshrc"), "export PATH=$HOME/bin:$PATH\n", 0644);
    dir.write(QStringLiteral("source/home/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", 0644);
    dir.write(QStringLiteral("source/home/Dokumente/brief.txt"), "hallo\n", 0644);
    dir.write(QStringLiteral("source/home/Projects/zuvo/.git/HEAD"), "ref: refs/heads/main\n", 0644);
    EXPECT_EQ(walk(), plain);
}


// No account stands for the other computer's until that computer told its own: until the source
// has told the account it moves, the destination's "from" side says that it waits, nothing is
// said of the mapping and Continue waits; then it shows that account, and the destination goes on.
TEST_F(InteractiveMigrationTest, NoAccountIsShownAsTheOtherComputersBeforeItToldItsOwn)
{
    // The source lists its accounts, and so tells them, only once the test lets it.
    build(source, "source", "ann", std::nullopt, source.accounts.heldScan(QStringLiteral("ann")));
    pair();
    ASSERT_FALSE(HasFatalFailure());
    test::spinFor(20ms);
    EXPECT_EQ(accountsIn(destination, "sourceSection"), QStringList()) << "none of its own stands for the source's";
    EXPECT_TRUE(destination.find(QStringLiteral("sourceAccountsAwaited")));
    EXPECT_FALSE(destination.find(QStringLiteral("sameUserSummary")));
    EXPECT_FALSE(destination.find(QStringLiteral("differentUserSummary")));
    auto* next = destination.find<QPushButton>(QStringLiteral("continueButton"));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(accountsIn(destination, "destinationSection"), (QStringList{"ann", "bob"})) << "its own side is its own";

    ASSERT_TRUE(source.accounts.releaseHeldScan());
    ASSERT_TRUE(test::waitUntil([&] { return accountsIn(destination, "sourceSection") == QStringList{"ann"}; }));
    EXPECT_FALSE(destination.find(QStringLiteral("sourceAccountsAwaited")));
    EXPECT_TRUE(test::waitUntil([&] { return next->isEnabled(); }));
    EXPECT_TRUE(destination.find(QStringLiteral("differentUserSummary"))) << "ann's account into bob's";
    // The source lists the new computer's accounts as it told them.
    EXPECT_TRUE(test::waitUntil([&] {
        return accountsIn(source, "destinationSection") == QStringList({"ann", "bob"})
            && !source.find(QStringLiteral("destinationAccountsAwaited"));
    }));
}

// Root's program on the source moves whichever account its user chooses: until it has chosen,
// the destination's "from" side says that it waits for that choice, and Continue waits; then it
// shows the account chosen.
TEST_F(InteractiveMigrationTest, TheDestinationWaitsForTheAccountARootSourceChooses)
{
    test::FakeAccounts two;
    two.addAt(QStringLiteral("dora"), dir.mkdir(QStringLiteral("source/dora")), QStringLiteral("Dora"));
    two.addAt(QStringLiteral("erin"), dir.mkdir(QStringLiteral("source/erin")), QStringLiteral("Erin"));
    build(source, "source", "root", std::nullopt, two.scan(QStringLiteral("root"), true));
    pair();
    ASSERT_FALSE(HasFatalFailure());
    // Each has told the other its accounts.
    ASSERT_TRUE(test::waitUntil([&] {
        return accountsIn(source, "sourceSection") == QStringList({"dora", "erin"})
            && accountsIn(source, "destinationSection") == QStringList({"ann", "bob"})
            && destination.state->userMapper().peerAccounts();
    }));
    test::spinFor(20ms);
    EXPECT_EQ(accountsIn(destination, "sourceSection"), QStringList());
    EXPECT_TRUE(destination.find(QStringLiteral("sourceAccountsAwaited"))) << "the side says what it waits for";
    auto* next = destination.find<QPushButton>(QStringLiteral("continueButton"));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->isEnabled());

    ASSERT_TRUE(source.clickAccount("sourceSection", QStringLiteral("erin")));
    EXPECT_TRUE(test::waitUntil([&] { return accountsIn(destination, "sourceSection") == QStringList{"erin"}; }));
    EXPECT_FALSE(destination.find(QStringLiteral("sourceAccountsAwaited")));
    EXPECT_TRUE(test::waitUntil([&] { return next->isEnabled(); }));
}

// A second migration in the same run of both programs starts from nothing. Root's program on the
// source moves Dora's home, the one person's account there, not the home it runs in; the second
// time, Dora again, it measures, plans and moves the same files as the first.
TEST_F(InteractiveMigrationTest, ASecondMigrationOfTheSameAccountMovesWhatTheFirstDid)
{
    const QString doraHome = dir.mkdir(QStringLiteral("source/dora"));
    dir.write(QStringLiteral("source/dora/Documents/poem.txt"), "roses are red\n", 0644);
    dir.write(QStringLiteral("source/dora/Desktop/list.txt"), "milk\n", 0640);
    dir.write(QStringLiteral("source/dora/.local/share/Example/settings.conf"), "name=dora\n", 0600);
    test::FakeAccounts doraOnly;
    doraOnly.addAt(QStringLiteral("dora"), doraHome, QStringLiteral("Dora"));
    // Root is no person's account: the home the program runs in (Ann's files stand for it) is
    // listed nowhere.
    build(source, "source", "root", std::nullopt, doraOnly.scan(QStringLiteral("root"), true));
    const QString bobsOwn = QStringLiteral("Documents/shared.txt 644");

    const auto migrateDora = [&] {
        Run run;
        pair();
        if (HasFatalFailure())
            return run;
        // Her account is the one the source moves, as it told.
        EXPECT_TRUE(test::waitUntil([&] { return accountsIn(destination, "sourceSection") == QStringList{"dora"}; }));
        confirmBothMappingsAndListOnSource();
        run.required = source.text("totalText");
        EXPECT_TRUE(source.clickWhenEnabled("startButton"));
        EXPECT_TRUE(source.reaches(Step::preflight));
        EXPECT_TRUE(source.clickWhenEnabled("startButton"));
        EXPECT_TRUE(source.reaches(Step::preflightSummary));
        EXPECT_TRUE(test::waitUntil([&] { return source.state->review().canStartTransfer(); }));
        if (const std::optional<BuiltManifest> planned = test::run(source.state->selection().plan())) {
            for (const TransferManifest::FileItem& item : planned->manifest.items())
                run.manifest.append(item.relativePath);
        }
        run.manifest.sort();
        EXPECT_TRUE(source.click("startButton"));
        EXPECT_TRUE(source.reaches(Step::complete));
        EXPECT_TRUE(destination.reaches(Step::complete));
        test::spinFor(20ms);
        run.files = destination.text("filesValue");
        run.landed = filesIn(destinationHome);
        run.landed.removeOne(bobsOwn);
        return run;
    };

    const Run first = migrateDora();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(first.landed, QStringList({".local/share/Example/settings.conf 600", "Desktop/list.txt 640",
                                         "Documents/poem.txt 644"}))
        << "Dora's files, and none of Ann's";
    EXPECT_EQ(destination.text("completionTitle"), QStringLiteral("Migration Complete"));

    // The new computer is as it was before, and both start a new migration.
    QDir(destinationHome).removeRecursively();
    dir.write(QStringLiteral("destination/home/Documents/shared.txt"), "kept on the new machine\n", 0644);
    for (Machine* machine : {&source, &destination}) {
        ASSERT_TRUE(machine->click("newMigrationButton"));
        ASSERT_TRUE(machine->reaches(Step::welcome));
    }
    const Run second = migrateDora();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(second, first);
    EXPECT_EQ(destination.text("completionTitle"), QStringLiteral("Migration Complete"));
}

// A cancel keeps a file the person changed on the new computer after it arrived; both completion
// screens, and both log sheets, name it with why.
TEST_F(InteractiveMigrationTest, TheCancelledScreenAndItsLogNameTheFilesThePersonChanged)
{
    // A cap makes the source wait on its clock after each chunk, so the test decides when it goes on.
    source.state->review().setMaxTransferMbps(25);
    toTransfer();
    ASSERT_FALSE(HasFatalFailure());
    QString placed;
    ASSERT_TRUE(test::waitUntil([&] {
        source.clock.advance(1ms);
        for (const char* file : {"Desktop/todo.txt", "Documents/report.txt", "Documents/Projects/run.sh",
                                 ".local/share/Example/settings.conf"}) {
            if (QFile::exists(destinationHome + QLatin1Char('/') + QString::fromLatin1(file)))
                placed = QString::fromLatin1(file);
        }
        return !placed.isEmpty();
    }));
    ASSERT_FALSE(source.state->transfer().transferProgress().isComplete());
    // The person edits it where it landed.
    dir.write(QStringLiteral("destination/home/") + placed, "edited on the new machine, and longer than before\n");

    source.clock.advance(TransferController::kCancelOfferDelay);
    ASSERT_TRUE(source.click("cancelTransferButton"));
    source.clock.advance(1s);
    ASSERT_TRUE(source.reaches(Step::complete));
    ASSERT_TRUE(destination.reaches(Step::complete));
    test::spinFor(20ms);
    EXPECT_EQ(dir.read(QStringLiteral("destination/home/") + placed),
              "edited on the new machine, and longer than before\n");

    for (Machine* machine : {&source, &destination}) {
        SCOPED_TRACE(machine == &source ? "source" : "destination");
        EXPECT_EQ(machine->text("completionTitle"), QStringLiteral("Migration Cancelled"));
        auto* kept = machine->find<DisclosureGroup>(QStringLiteral("keptList"));
        ASSERT_TRUE(kept);
        kept->setExpanded(true);
        test::spinFor(5ms);
        QStringList named;
        for (const QLabel* line : kept->findChildren<QLabel*>(QStringLiteral("disclosureLine")))
            named.append(line->accessibleName());
        const QString line = QStringLiteral("~/") + placed + QStringLiteral(": ")
            + QString::fromLatin1(ConflictOutcome::kChangedSinceItLanded);
        EXPECT_EQ(named, QStringList{line});
        ASSERT_TRUE(machine->click("viewLogButton"));
        ASSERT_TRUE(test::waitUntil([&] { return machine->find(QStringLiteral("logKeptValue")) != nullptr; }));
        EXPECT_EQ(machine->text("logKeptValue"), line);
        ASSERT_TRUE(machine->click("doneButton"));
    }
}

} // namespace
} // namespace zuvo
