// Renders every screen of the wizard in a demonstration, offscreen, into PNG files, so that a
// reviewer can look at each of them. Usage: zuvo_screenshots <folder>.
#include "App/AppStateFixture.h"
#include "App/Demo/DemoAccountListing.h"
#include "App/Demo/DemoHomeSurvey.h"
#include "App/Demo/DemoPeerLink.h"
#include "App/Demo/DemoTransfer.h"
#include "App/Sessions.h"
#include "App/Demo/DemoEngineeringTools.h"
#include "App/PairingController.h"
#include "App/SelectionController.h"
#include "Program/ContentView.h"
#include "Platform/AppPaths.h"
#include "Program/MainWindow.h"
#include "App/TransferController.h"
#include "Managed/ManagedModeCoordinator.h"
#include "StagedBundles.h"
#include "support/RunTask.h"
#include "support/SampleAccount.h"
#include "support/ScopedEnv.h"
#include "Transfer/Model/ResumeState.h"
#include "UI/EngineeringTools/EngineeringToolsSheet.h"
#include "UI/Manifest/DevDirectoryRow.h"
#include "UI/Preflight/PreFlightSummaryView.h"
#include "UI/Progress/TransferProgressView.h"
#include "UI/UserMapping/ConflictWarningSheet.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Runs outside any test framework. Each scene opens its own sessions and writes pictures, and
// every failure is counted in m_failures instead of stopping the run.
class Screenshots : public test::AppStateFixture {
public:
    explicit Screenshots(QString folder)
        : m_folder(std::move(folder))
    {
    }

    // The order matters. HOME is pointed at the made-up machine's home before any session opens.
    // welcome() removes the resume states it writes, so no later session raises the resume sheet.
    // whatToMove() fills that home before the scenes that list it.
    bool run()
    {
        QDir().mkpath(m_folder);
        // The screens list and measure the home folder of the user running them: the made-up
        // machine's own.
        QDir().mkpath(homeOf());
        // Every later QDir::homePath() call and every screen that measures the home reads this
        // variable.
        qputenv("HOME", QFile::encodeName(homeOf()));
        welcome();
        onboarding();
        source();
        managed();
        engineeringTools();
        whatToMove();
        namesTooLong();
        checksAndReview();
        transfer();
        completeAfterSkipping();
        return m_failures == 0;
    }

private:
    // A window on a fresh application state, optionally with a profile.
    struct Session {
        // state is declared before window, so the window is destroyed first and never outlives the
        // state it shows.
        std::unique_ptr<AppState> state;
        std::unique_ptr<MainWindow> window;
    };

    // The profile argument always replaces base.profile, even when it is empty, so a profile
    // passed in base is never used.
    Session open(const std::optional<QByteArray>& profile = std::nullopt, const Options& base = {})
    {
        Options options = base;
        options.profile = profile;
        Session session;
        session.state = make(options);
        session.window = std::make_unique<MainWindow>(*session.state, ScreenTable::standard());
        session.window->show();
        settle();
        return session;
    }

    // The demonstration the welcome starts in the session's window.
    static AppState& demonstrate(Session& session)
    {
        // The welcome's demonstration button starts a demonstration, which then becomes the
        // session that sessions()->current() returns.
        session.state->welcome().getStarted(true);
        settle();
        return session.window->sessions()->current();
    }

    // Lets the cross-fade end and queued work run.
    static void settle() { test::spinFor(300ms); }

    // A picture that cannot be written is counted as a failure and the run goes on. On success the
    // path is printed, so the output lists every file made.
    void save(QWidget& widget, const QString& name)
    {
        settle();
        const QString path = m_folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!widget.grab().save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++m_failures;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    }

    // findChild searches recursively and also finds hidden widgets. A missing widget counts as a
    // failure, and callers skip their step on null.
    template<typename T>
    T* find(QWidget& window, const char* name)
    {
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        if (!found) {
            std::fprintf(stderr, "no %s on screen\n", name);
            ++m_failures;
        }
        return found;
    }

    // settle runs even when the widget is missing, so the following scene starts from a quiet
    // event loop either way.
    void click(QWidget& window, const char* name)
    {
        if (auto* button = find<QWidget>(window, name))
            QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    void welcome()
    {
        Session plain = open();
        save(*plain.window, QStringLiteral("01-welcome"));

        // Noon lies between the window's end at 06:00 and its start at 22:00. The overnight window
        // is therefore closed, and the welcome shows that it is outside the window.
        clock.setNow(QDateTime(QDate(2026, 1, 5), QTime(12, 0)));
        Session managedBy = open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"
                                            "<key>zuvo.migrationWindowStart</key><string>22:00</string>"
                                            "<key>zuvo.migrationWindowEnd</key><string>06:00</string>"));
        save(*managedBy.window, QStringLiteral("02-welcome-outside-window"));

        // Two unfinished transfers on disk.
        for (const auto& [id, host, files] : {std::tuple{"7D0C1B2A-1111-4C3B-9D8E-0123456789AB", "Maya's Laptop", 1280},
                                              std::tuple{"9A8B7C6D-2222-4E5F-8A9B-BA9876543210", "Office Desktop", 12}}) {
            ResumeState state;
            state.transferID = QString::fromLatin1(id);
            state.sourceHostname = QString::fromUtf8(host);
            state.createdAt = clock.now();
            state.updatedAt = clock.now();
            for (int i = 0; i < files; ++i)
                state.completedFiles.append(QStringLiteral("~/Documents/file%1").arg(i));
            state.totalBytesReceived = quint64(files) * 3'400'000;
            // The states are saved before the next session opens, so that session's window finds
            // them and raises its resume sheet.
            state.save();
        }
        Session resume = open();
        if (auto* sheet = find<QDialog>(*resume.window, "resumeSheet"))
            save(*sheet, QStringLiteral("03-resume-sheet"));
        // Removing every saved state keeps the sheet away from all later sessions.
        for (const ResumeState& state : ResumeState::listAll())
            ResumeState::remove(state.transferID);
    }

    // The destination side of a demonstration, from role to user mapping. The scene types a
    // partial code, then completes it with a wrong one, lets it expire, asks for a new one and
    // finally enters the demonstration's code.
    void onboarding()
    {
        Session demo = open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"));
        MainWindow& window = *demo.window;
        AppState& state = demonstrate(demo);
        save(window, QStringLiteral("04-role"));

        state.pairing().chooseRole(DeviceRole::destination);
        state.connectionManager().setDiscoveredPeers(DemoPeerLink::peers());
        save(window, QStringLiteral("05-discovery-destination"));

        state.pairing().selectPeer(DemoPeerLink::peers().first());
        settle();
        if (auto* field = find<QLineEdit>(window, "codeField"))
            QTest::keyClicks(field, QStringLiteral("737"));
        save(window, QStringLiteral("06-pairing-destination"));
        if (auto* field = find<QLineEdit>(window, "codeField")) {
            // "737" followed by "111" fills the field with a six-digit code that is not the
            // demonstration's. The fake clock is moved on so that time-driven checks run without
            // real waiting.
            QTest::keyClicks(field, QStringLiteral("111"));
            clock.advance(300ms);
        }
        save(window, QStringLiteral("07-pairing-wrong-code"));

        // 61 seconds are added to the fake clock before the "expired" picture is taken.
        clock.advance(61s);
        save(window, QStringLiteral("08-pairing-expired"));
        if (auto* tryAgain = find<QWidget>(window, "tryAgainButton"))
            QTest::mouseClick(tryAgain, Qt::LeftButton);
        settle();
        if (auto* field = find<QLineEdit>(window, "codeField")) {
            // The full demonstration code, typed after "try again", takes the session on to user
            // mapping.
            QTest::keyClicks(field, QStringLiteral("737373"));
            clock.advance(300ms);
        }
        settle();
        save(window, QStringLiteral("09-user-mapping"));
        saveLower(window, "mappingScroll", QStringLiteral("09-user-mapping-lower"));

        // As raised when the receiving account already holds documents.
        ConflictWarningSheet sheet(ConflictPolicy::skip, false, &window);
        sheet.show();
        save(sheet, QStringLiteral("10-existing-files-sheet"));
        sheet.hide();

        // The role is switched to source before confirming the mapping, so the next picture shows
        // the source's category screen.
        state.setDeviceRole(DeviceRole::source);
        state.accounts().confirmUserMapping();
        save(window, QStringLiteral("11-what-to-move"));
    }

    // A non-demonstration source, from discovery to its pairing screen. A pairing session is
    // started by hand in place of a connecting destination. The scene then cancels and goes back
    // to show a destination that is still searching, and ends with the source side of a
    // demonstration.
    void source()
    {
        Session session = open();
        AppState& state = *session.state;
        state.goToNext();
        state.pairing().chooseRole(DeviceRole::source);
        save(*session.window, QStringLiteral("12-discovery-source"));
        // A session with its code, as a destination's connection begins one.
        state.connectionManager().startNewPairingSession();
        state.goToNext();
        save(*session.window, QStringLiteral("13-pairing-source"));

        click(*session.window, "cancelButton");
        click(*session.window, "backButton");
        state.pairing().chooseRole(DeviceRole::destination);
        save(*session.window, QStringLiteral("14-discovery-searching"));

        Session demo = open();
        AppState& demonstration = demonstrate(demo);
        demonstration.pairing().chooseRole(DeviceRole::source);
        save(*demo.window, QStringLiteral("12-discovery-source-demonstration"));
    }

    // Managed mode in stages. First comes the profile without a coordinator factory, then one
    // whose profile lacks a principal and secret. Then a destination meets a source that goes
    // silent and fails, and finally a full source session moves a home to completion.
    void managed()
    {
        const QByteArray managed = "<key>zuvo.deploymentMode</key><string>managed</string>";
        {
            Session preparing = open(managed);
            save(*preparing.window, QStringLiteral("15-managed"));
        }
        Options options;
        options.managedCoordinatorFactory = managedCoordinators();
        {
            Session incomplete = open(managed, options);
            save(*incomplete.window, QStringLiteral("16-managed-incomplete"));
        }

        // The same secret goes into the destination's profile, the silent source and the managed
        // source, so that the two sides can pair.
        const QByteArray secret = "correct horse battery staple";
        const QByteArray destination = managed
            + "<key>zuvo.userPrincipal</key><string>maya@acme.example</string>"
              "<key>zuvo.managedPairingSecret</key><string>"
            + secret + "</string>";
        // Waits until the destination lists a peer, then moves the fake clock by one poll interval
        // so that the coordinator's next poll runs.
        const auto meet = [&](Session& session) {
            waitFor([&] { return !session.state->connectionManager().discoveredPeers().isEmpty(); });
            clock.advance(ManagedModeCoordinator::kPollInterval);
        };
        {
            Session session = open(destination, options);
            save(*session.window, QStringLiteral("17-managed-looking"));
            // A source that proves the secret and then sends nothing, while the bytes are set here.
            Options silent;
            silent.name = QStringLiteral("silent");
            const auto source = make(silent);
            source->connectionManager().setPairingSecret(QString::fromLatin1(secret));
            source->connectionManager().startAdvertising(QStringLiteral("Maya's Laptop"), QStringLiteral("maya"));
            meet(session);
            waitFor([&] { return managedState(session).kind == ManagedModeCoordinator::State::Kind::transferring; });
            TransferProgress& progress = *session.state->transfer().sharedTransferProgress();
            progress.setTotalBytes(48'300'000'000);
            progress.recordProgress(17'900'000'000);
            progress.setCurrentFile(QStringLiteral("Quarterly Review \u2013 Final Figures for the Board.odp"));
            save(*session.window, QStringLiteral("18-managed-migrating"));
            // Disconnecting the source is what drives the destination's coordinator into its
            // failed state.
            source->connectionManager().disconnect(DisconnectionReason::userCancelled);
            waitFor([&] { return managedState(session).kind == ManagedModeCoordinator::State::Kind::failed; });
            save(*session.window, QStringLiteral("19-managed-failed"));
        }
        {
            // ScopedEnv points HOME at a folder holding one document while this block runs and
            // restores it when the block ends. The managed source then moves that home to the
            // destination.
            const QString mayaHome = dir.mkdir(QStringLiteral("maya-source"));
            const test::ScopedEnv home("HOME", mayaHome.toLocal8Bit());
            dir.write(QStringLiteral("maya-source/Documents/notes.txt"), "plans\n");
            Session session = open(destination, options);
            // The source moves maya's home, which it runs in.
            test::FakeAccounts oldLaptop;
            oldLaptop.addAt(QStringLiteral("maya"), mayaHome);
            Options sourceOptions = options;
            sourceOptions.name = QStringLiteral("source");
            sourceOptions.home = mayaHome;
            sourceOptions.accountScan = oldLaptop.scan(QStringLiteral("maya"));
            Session source = open(managed + "<key>zuvo.deploymentRole</key><string>source</string>"
                                            "<key>zuvo.userPrincipal</key><string>maya@acme.example</string>"
                                            "<key>zuvo.managedPairingSecret</key><string>"
                                      + secret + "</string>",
                                  sourceOptions);
            meet(session);
            waitFor([&] { return managedState(session).kind == ManagedModeCoordinator::State::Kind::complete; });
            save(*session.window, QStringLiteral("20-managed-complete"));
        }
    }

    // Managed-mode coordinators on this process's fixtures: the account "maya" lives in a
    // folder of its own.
    ManagedCoordinatorFactory managedCoordinators()
    {
        ManagedModeCoordinator::Environment environment;
        environment.deviceName = QStringLiteral("new-laptop");
        environment.hostName = QStringLiteral("Maya's Laptop");
        environment.loginName = QStringLiteral("maya");
        const QString home = dir.mkdir(QStringLiteral("maya-destination"));
        environment.accounts = UserDatabase({dir.write(QStringLiteral("accounts/passwd"),
                                                       "maya:x:1000:1000:Maya:" + home.toUtf8() + ":/bin/bash\n"),
                                             dir.file(QStringLiteral("accounts/login.defs"))});
        return ManagedModeCoordinator::factory(environment);
    }

    // Returns a static default state when there is no coordinator or it is of another type.
    // waitFor conditions then stay false instead of dereferencing null.
    static const ManagedModeCoordinator::State& managedState(const Session& session)
    {
        static const ManagedModeCoordinator::State none;
        const auto* coordinator = dynamic_cast<const ManagedModeCoordinator*>(session.state->managedCoordinator());
        return coordinator ? coordinator->state() : none;
    }

    // A wait that times out is counted as a failure, and the scene goes on to take its picture
    // anyway.
    void waitFor(const std::function<bool()>& condition)
    {
        if (!test::waitUntil(condition)) {
            std::fprintf(stderr, "a managed machine did not reach the step shown next\n");
            ++m_failures;
        }
    }

    // The developer-tools sheet on the demo inventory, both tabs, top and bottom, and the
    // development-folder rows of the manifest screen, one of them expanded.
    void engineeringTools()
    {
        Session session = open();
        AppState& state = demonstrate(session);
        auto* sheet = new EngineeringToolsSheet(state.selection(), session.window.get());
        sheet->open();
        save(*sheet, QStringLiteral("16-engineering-audit"));
        auto* scroll = find<QScrollArea>(*sheet, "sheetScroll");
        const auto scrollToEnd = [&] {
            if (scroll)
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        };
        settle();
        scrollToEnd();
        save(*sheet, QStringLiteral("16-engineering-audit-lower"));
        click(*sheet, "planTabButton");
        if (scroll)
            scroll->verticalScrollBar()->setValue(0);
        save(*sheet, QStringLiteral("17-engineering-plan"));
        auto* planTab = find<QWidget>(*sheet, "migrationPlanTab");
        if (auto* homebrew = planTab ? find<QWidget>(*planTab, "homebrewSection") : nullptr; homebrew && scroll) {
            // mapTo gives the section's offset inside the scroll area's content widget, and 16
            // pixels are subtracted so that a margin shows above it.
            scroll->verticalScrollBar()->setValue(homebrew->mapTo(scroll->widget(), QPoint()).y() - 16);
            save(*sheet, QStringLiteral("17-engineering-plan-middle"));
        }
        scrollToEnd();
        save(*sheet, QStringLiteral("17-engineering-plan-lower"));
        delete sheet;

        // The rows live in a stack widget 560 pixels wide with 16-pixel margins. Only the
        // directory named "Developer" is included.
        QWidget rows;
        rows.setFixedWidth(560);
        auto* column = new QVBoxLayout(&rows);
        column->setContentsMargins(16, 16, 16, 16);
        const EngineeringToolsInventory inventory = demoEngineeringInventory(clock.now());
        for (const DevDirectory& directory : inventory.devDirectories) {
            MigrationItem item;
            item.name = directory.name;
            item.isIncluded = directory.name == QLatin1String("Developer");
            column->addWidget(new DevDirectoryRow(directory, item, [] {}, state.selection().homeFolder()));
        }
        rows.show();
        // findChild returns the first header, so only the first row is expanded, by a click at its
        // centre.
        if (auto* header = find<QWidget>(rows, "directoryHeader"))
            QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
        rows.adjustSize();
        save(rows, QStringLiteral("18-development-folder-rows"));
    }

    // A home with the usual folders, one of the user's own and a few files.
    void fillHome()
    {
        const QString home = QDir::homePath();
        for (const char* folder : {"Documents", "Desktop", "Downloads", "Pictures", "Music", "Movies", "Projects"}) {
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
            QFile file(home + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/notes.txt"));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(48'000, 'x'));
        }
        QDir().mkpath(home + QStringLiteral("/Documents/site/node_modules/left-pad"));
        QFile module(home + QStringLiteral("/Documents/site/node_modules/left-pad/index.js"));
        if (module.open(QIODevice::WriteOnly))
            module.write(QByteArray(12'000, 'x'));
    }

    // The source of a demonstration at the category step, the destination's space known.
    Session demoSource()
    {
        Session session = open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"));
        AppState& state = demonstrate(session);
        state.setDeviceRole(DeviceRole::source);
        test::run(DemoAccountListing(state.userMapper()).list());
        state.selection().setDestinationSpace(VolumeCapacity{180'000'000'000ULL, 500'000'000'000ULL});
        while (state.currentStep() != MigrationStep::userMapping)
            state.goToNext();
        state.accounts().confirmUserMapping();
        settle();
        return session;
    }

    void scrollToBottom(QWidget& window, const char* scrollName)
    {
        if (auto* scroll = find<QScrollArea>(window, scrollName))
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }

    // The rest of a screen below what it shows at first; no picture when all of it fits.
    void saveLower(QWidget& window, const char* scrollName, const QString& name)
    {
        settle();
        QFile::remove(m_folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        auto* scroll = find<QScrollArea>(window, scrollName);
        if (!scroll || scroll->verticalScrollBar()->maximum() == 0)
            return;
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        save(window, name);
    }

    // The row of a category, found by its identifier.
    QWidget* categoryRow(QWidget& window, const char* id)
    {
        for (QWidget* row : window.findChildren<QWidget*>(QStringLiteral("categoryRow"))) {
            if (row->property("categoryID").toString() == QLatin1String(id))
                return row;
        }
        std::fprintf(stderr, "no row %s\n", id);
        ++m_failures;
        return nullptr;
    }

    // The source's category screen. The user-files row is opened until its folder scan has results
    // and then closed again, browser data is opened, and the scroll area is moved to the cards and
    // then to the bottom. The scene ends with the compatibility and keychain sheets and a second
    // demonstration under a profile size limit.
    void whatToMove()
    {
        fillHome();
        Session session = demoSource();
        AppState& state = session.window->sessions()->current();
        MainWindow& window = *session.window;
        save(window, QStringLiteral("16-what-to-move"));

        if (QWidget* userFiles = categoryRow(window, "userFiles")) {
            // A click on the row's main line at (200, 10) toggles the row open; the same click
            // later closes it.
            QTest::mouseClick(userFiles->findChild<QWidget*>(QStringLiteral("mainLine")), Qt::LeftButton, {},
                              QPoint(200, 10));
            test::waitUntil([&] { return !state.homeFolderScanner().folders().isEmpty(); });
            save(window, QStringLiteral("17-what-to-move-user-files"));
            QTest::mouseClick(userFiles->findChild<QWidget*>(QStringLiteral("mainLine")), Qt::LeftButton, {},
                              QPoint(200, 10));
        }
        if (QWidget* browsers = categoryRow(window, "browserData")) {
            QTest::mouseClick(browsers->findChild<QWidget*>(QStringLiteral("mainLine")), Qt::LeftButton, {},
                              QPoint(200, 10));
        }
        click(window, "engToolsHeader");
        if (auto* scroll = find<QScrollArea>(window, "manifestScroll")) {
            if (QWidget* card = find<QWidget>(window, "compatibilityCard"))
                scroll->ensureWidgetVisible(card, 0, 0);
        }
        save(window, QStringLiteral("18-what-to-move-cards"));
        scrollToBottom(window, "manifestScroll");
        save(window, QStringLiteral("19-what-to-move-developer-tools"));
        // The whole expanded card, taller than the window shows at once.
        if (QWidget* card = find<QWidget>(window, "engineeringToolsCard"))
            save(*card, QStringLiteral("19-developer-tools-card"));

        click(window, "detailsButton");
        if (auto* sheet = find<QDialog>(window, "compatibilitySheet")) {
            save(*sheet, QStringLiteral("20-compatibility-sheet"));
            // Accepting the compatibility sheet closes it before the keychain steps.
            sheet->accept();
        }
        settle();

        state.selection().toggleCategory(QStringLiteral("keychain"));
        if (QWidget* keychain = categoryRow(window, "keychain"))
            QTest::mouseClick(keychain->findChild<QWidget*>(QStringLiteral("categoryCheckBox")), Qt::LeftButton);
        settle();
        if (auto* sheet = find<QDialog>(window, "keychainWarningSheet")) {
            save(*sheet, QStringLiteral("21-keychain-sheet"));
            // Rejecting the keychain sheet closes it before the next session opens.
            sheet->reject();
        }
        settle();

        // Without the destination's figures, and over the profile's limit.
        Session limited = open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"
                                          "<key>zuvo.maxTransferSizeMB</key><integer>40000</integer>"));
        AppState& other = demonstrate(limited);
        other.setDeviceRole(DeviceRole::source);
        test::run(DemoAccountListing(other.userMapper()).list());
        while (other.currentStep() != MigrationStep::userMapping)
            other.goToNext();
        other.accounts().confirmUserMapping();
        save(*limited.window, QStringLiteral("22-what-to-move-over-limit"));
    }

    // What to Move and the review of this computer's home, which holds names hundreds of
    // characters long: a folder, the same folder added, an application's data and, on the review,
    // an export that failed into a folder that is not there.
    void namesTooLong()
    {
        const QString home = QDir::homePath();
        const QString folder = home + QLatin1Char('/') + QString(220, QLatin1Char('f'));
        QDir().mkpath(folder);
        QFile notes(folder + QStringLiteral("/notes.txt"));
        if (notes.open(QIODevice::WriteOnly))
            notes.write(QByteArray(30'000, 'x'));

        Session session = open(QByteArray("<key>zuvo.engineeringToolsEnabled</key><false/>"));
        AppState& state = *session.state;
        MainWindow& window = *session.window;
        state.setDeviceRole(DeviceRole::source);
        selectOnlyUserFiles(state);
        while (state.currentStep() != MigrationStep::manifest)
            state.goToNext();
        state.selection().addCustomFolder(folder);
        waitFor([&] { return !state.categoryManager().isCalculatingSizes(); });
        // Selected, application data lists the applications again: the made-up one comes after.
        state.selection().toggleCategory(QStringLiteral("applicationData"));
        settle();
        waitFor([&] { return !state.appCompatibility().isScanning(); });
        state.appCompatibility().setEntries({AppCompatibilityEntry{
            QString(260, QLatin1Char('a')), std::nullopt, 34'000'000, QString(), AppCompatibilityEntry::Status::missing,
            std::nullopt, AppCompatibilityEntry::UserChoice::skip}});
        if (QWidget* userFiles = categoryRow(window, "userFiles")) {
            QTest::mouseClick(userFiles->findChild<QWidget*>(QStringLiteral("mainLine")), Qt::LeftButton, {},
                              QPoint(200, 10));
            waitFor([&] { return !state.homeFolderScanner().isScanning(); });
        }
        save(window, QStringLiteral("16b-what-to-move-names-too-long"));
        scrollToBottom(window, "manifestScroll");
        save(window, QStringLiteral("16c-what-to-move-names-too-long-lower"));

        // Application data is deselected again before the checks run.
        state.selection().toggleCategory(QStringLiteral("applicationData"));
        state.goToNext();
        waitFor([&] { return state.preflightChecker().hasRun() && !state.preflightChecker().isRunning(); });
        state.goToNext();
        waitFor([&] { return state.review().canStartTransfer(); });
        if (auto* view = qobject_cast<PreFlightSummaryView*>(window.contentView()->currentScreen())) {
            // The path chooser is replaced, so no dialog opens. It hands back a path inside a
            // folder that does not exist, so the export fails.
            view->setPathChooser(PathChooser([&](QWidget*, const PathChooser::Request&, PathChooser::Done done) {
                done(home + QStringLiteral("/missing/") + QString(200, QLatin1Char('d')) + QLatin1Char('/')
                     + QString(200, QLatin1Char('n')) + QStringLiteral(".json"));
            }));
            click(window, "exportButton");
            waitFor([&] { return !view->isExporting(); });
        }
        scrollToBottom(window, "reviewScroll");
        save(window, QStringLiteral("26b-review-export-error-name-too-long"));
        // The long-named folder is removed so the remaining scenes do not list it.
        QDir(folder).removeRecursively();
    }

    // Only user files stay selected before the checks run, and one demo peer is set as discovered
    // before the review step.
    void checksAndReview()
    {
        Session session = demoSource();
        AppState& state = session.window->sessions()->current();
        MainWindow& window = *session.window;
        // The demonstration's categories are made up; only the user's files are scanned here.
        for (const DataCategory& category : state.categoryManager().categories()) {
            if (category.isSelected && category.id != QLatin1String("userFiles"))
                state.selection().toggleCategory(category.id);
        }
        state.goToNext();
        test::waitUntil([&] { return state.preflightChecker().hasRun() && !state.preflightChecker().isRunning(); });
        save(window, QStringLiteral("23-preflight-checks"));
        saveLower(window, "preflightScroll", QStringLiteral("24-preflight-checks-lower"));

        state.connectionManager().setDiscoveredPeers({DemoPeerLink::peers().first()});
        state.goToNext();
        test::waitUntil([&] { return state.review().canStartTransfer(); });
        save(window, QStringLiteral("25-review"));
        saveLower(window, "reviewScroll", QStringLiteral("26-review-lower"));
    }

    // The transfer and its completion: a demonstration's run, a destination waiting for its
    // source, a finish with issues, the log and the staged preferences.
    void transfer()
    {
        Session demo = open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"));
        AppState& state = demonstrate(demo);
        state.setDeviceRole(DeviceRole::source);
        state.pairing().setSelectedPeer(DemoPeerLink::peers().first());
        state.connectionManager().setActiveTransport(ConnectionType::thunderbolt);
        state.categoryManager().loadCategories(state.profileManager());
        DemoHomeSurvey(state).measureCategories();
        while (state.currentStep() != MigrationStep::progress)
            state.goToNext();
        settle();
        for (int tick = 0; tick < 27; ++tick)
            clock.advance(DemoTransfer::kTickInterval);
        save(*demo.window, QStringLiteral("30-progress"));
        for (int tick = 0; tick <= DemoTransfer::kTicks; ++tick)
            clock.advance(DemoTransfer::kTickInterval);
        clock.advance(DemoTransfer::kFinalPause);
        settle();
        save(*demo.window, QStringLiteral("32-complete"));
        click(*demo.window, "viewLogButton");
        if (auto* sheet = find<QDialog>(*demo.window, "migrationLogSheet")) {
            save(*sheet, QStringLiteral("33-log-sheet"));
            sheet->close();
        }
        click(*demo.window, "stagedPrefsButton");
        if (auto* sheet = find<QDialog>(*demo.window, "stagedPrefsSheet")) {
            save(*sheet, QStringLiteral("34-staged-sheet-empty"));
            sheet->close();
        }

        // A source's transfer paused half a minute in, with a file it could not read.
        Session paused = open();
        AppState& pausing = *paused.state;
        pausing.setDeviceRole(DeviceRole::source);
        while (pausing.currentStep() != MigrationStep::progress)
            pausing.goToNext();
        TransferProgress& run = *pausing.transfer().sharedTransferProgress();
        // The figures add up across categories. The bytes are 18.4 + 2.1 + 0 = 20.5 GB done of
        // 18.4 + 6.2 + 0.9 = 25.5 GB, and the files are 9,800 + 1,130 = 10,930 done of 9,800 +
        // 3,200 = 13,000.
        TransferProgress::CategoryMap categories;
        categories[QStringLiteral("userFiles")] = CategoryProgress{
            QStringLiteral("userFiles"), QStringLiteral("User Files"), 18'400'000'000, 18'400'000'000, 9'800, 9'800,
            CategoryProgress::Status::completed};
        categories[QStringLiteral("applicationData")] = CategoryProgress{
            QStringLiteral("applicationData"), QStringLiteral("Application Data & Preferences"), 6'200'000'000,
            2'100'000'000, 3'200, 1'130, CategoryProgress::Status::inProgress};
        categories[QStringLiteral("browserData")] = CategoryProgress{
            QStringLiteral("browserData"), QStringLiteral("Browser Data"), 900'000'000, 0, 0, 0,
            CategoryProgress::Status::pending};
        run.setCategoryProgress(categories);
        run.setTotalBytes(25'500'000'000);
        run.setTotalFiles(13'000);
        run.recordProgress(20'500'000'000);
        run.setFilesCompleted(10'930);
        run.setCurrentFile(QStringLiteral("com.example.Editor.plist"));
        run.setCurrentCategoryName(QStringLiteral("Application Data & Preferences"));
        run.setPaused(true);
        run.addFileError(FileError::make(QStringLiteral("~/Documents/locked.numbers"), QStringLiteral("userFiles"),
                                         QStringLiteral("Permission denied"), clock.now()));
        // The clock is advanced by the controller's cancel-offer delay before the paused picture
        // is taken.
        clock.advance(TransferController::kCancelOfferDelay);
        save(*paused.window, QStringLiteral("31-progress-paused"));

        // A destination at the progress step with no source behind it, so the screen shows it
        // waiting.
        Session waiting = open();
        waiting.state->setDeviceRole(DeviceRole::destination);
        while (waiting.state->currentStep() != MigrationStep::progress)
            waiting.state->goToNext();
        save(*waiting.window, QStringLiteral("35-progress-waiting"));

        Session issues = open();
        AppState& troubled = *issues.state;
        troubled.setDeviceRole(DeviceRole::destination);
        troubled.pairing().setSelectedPeer(DemoPeerLink::peers().at(1));
        troubled.connectionManager().setActiveTransport(ConnectionType::wifi);
        test::stageBundle(troubled, QStringLiteral("com.example.Editor"), QStringLiteral("Example Editor"),
                          {{QStringLiteral("com.example.Editor.plist"), QByteArray(48'000, 'x')}});
        test::stageBundle(troubled, QStringLiteral("com.example.Mail"), QStringLiteral("Example Mail"),
                          {{QStringLiteral("com.example.Mail.plist"), QByteArray(2'000, 'x')},
                           {QStringLiteral("com.example.Mail.accounts.plist"), QByteArray(900, 'x')}},
                          std::chrono::hours(1), true);
        troubled.stagedPrefService().setHomebrewDetectedAt(QStringLiteral("/home/linuxbrew/.linuxbrew/bin/brew"));
        // The clock is moved two hours past the staging, before the finish.
        clock.advance(2h);
        while (troubled.currentStep() != MigrationStep::complete)
            troubled.goToNext();
        // The run is marked cancelled after 1,187 of 1,280 files, started 2,760 seconds (46
        // minutes) earlier, with seven unreadable files.
        TransferProgress& progress = *troubled.transfer().sharedTransferProgress();
        progress.setTotalFiles(1'280);
        progress.setFilesCompleted(1'187);
        progress.recordProgress(4'812'000'000);
        progress.setStartedAt(clock.now().addSecs(-2'760));
        progress.setCompletedAt(clock.now());
        progress.setCancelled(true);
        progress.setVerificationFilesChecked(1'180);
        progress.setVerificationFilesSkipped(2);
        progress.setICloudStubsSkipped(14);
        progress.setICloudStubsBytesSkipped(96'000'000);
        for (int i = 0; i < 7; ++i)
            progress.addFileError(FileError::make(QStringLiteral("~/Documents/Archive/scan-%1.pdf").arg(i),
                                                  QStringLiteral("userFiles"), QStringLiteral("Permission denied"),
                                                  clock.now()));
        settle();
        // The issue list is opened through its property, so that all seven errors appear in the
        // picture.
        if (auto* list = find<QWidget>(*issues.window, "issueList"))
            list->setProperty("expanded", true);
        save(*issues.window, QStringLiteral("36-complete-with-issues"));
        click(*issues.window, "stagedPrefsButton");
        if (auto* sheet = find<QDialog>(*issues.window, "stagedPrefsSheet"))
            save(*sheet, QStringLiteral("37-staged-sheet"));
    }

    // Both completion screens of a second run with "Skip existing files": nine files listed,
    // eight already on the destination, one new file of nine bytes. Each side keeps its own
    // counts (the source sent all nine), and both show the account they settled.
    void completeAfterSkipping()
    {
        // Both sides get the same agreed account, 69 seconds long.
        TransferAccount settled = test::sampleAccount();
        settled.startedAt = clock.now().addSecs(-69);
        settled.endedAt = clock.now();
        settled.sourceHostname = QStringLiteral("Maya's Laptop");
        settled.destinationHostname = QStringLiteral("Studio Desktop");
        settled.connectionType = QStringLiteral("Ethernet");

        for (const DeviceRole role : {DeviceRole::source, DeviceRole::destination}) {
            const bool isSource = role == DeviceRole::source;
            Session session = open();
            AppState& state = *session.state;
            state.setDeviceRole(role);
            if (!isSource) {
                DiscoveredPeer peer = DemoPeerLink::peers().first();
                peer.hostname = settled.sourceHostname;
                state.pairing().setSelectedPeer(peer);
            }
            while (state.currentStep() != MigrationStep::complete)
                state.goToNext();
            TransferProgress& progress = *state.transfer().sharedTransferProgress();
            progress.setTotalFiles(9);
            // The source's progress starts 1 second ago and the destination's 70 seconds ago, so
            // each side shows its own duration.
            progress.setStartedAt(clock.now().addSecs(isSource ? -1 : -70));
            progress.setCompletedAt(clock.now());
            if (isSource) {
                progress.setFilesCompleted(9);
                progress.recordProgress(5'300'000);
            } else {
                // The destination's count is 1 new file of 9 bytes plus 8 skipped outcomes, which
                // makes up the 9 files listed. The source reports all 9 as sent, 5,300,000 bytes.
                progress.setFilesCompleted(1);
                progress.recordProgress(9);
                for (int i = 1; i <= 8; ++i)
                    progress.addConflictOutcome(ConflictOutcome::make(QStringLiteral("~/Documents/file%1.txt").arg(i),
                                                                      QStringLiteral("userFiles"),
                                                                      QStringLiteral("skipped"), clock.now()));
            }
            progress.setVerificationFilesChecked(1);
            progress.setComplete(true);
            progress.setAgreedAccount(settled);
            save(*session.window, isSource ? QStringLiteral("38-complete-source-skipped")
                                           : QStringLiteral("39-complete-destination-skipped"));
        }
    }

    QString m_folder;
    int m_failures = 0;
};

} // namespace
} // namespace zuvo

int main(int argc, char** argv)
{
    // The platform must be set before QApplication is built, so the tool renders without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The temporary folder serves as the data home for the environment and for AppPaths, so saved
    // state stays out of the real user's data. It is deleted when main returns.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    zuvo::AppPaths::setRootDataHome(dataHome.path());
    QApplication application(argc, argv);
    // A fixed style makes the pictures look the same on every machine.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // argc is checked after QApplication is built, which may have removed Qt's own arguments. The
    // exit code is 2 for wrong usage, 1 when any picture failed and 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    zuvo::Screenshots screenshots(QString::fromLocal8Bit(argv[1]));
    return screenshots.run() ? 0 : 1;
}
