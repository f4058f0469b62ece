// The managed status screen on machines whose coordinators really run: what it shows in every
// state of a migration that succeeds and of each that fails, the progress while data arrives,
// the header from the profile, and quitting once the migration is complete.
#include "Program/MainWindow.h"
#include "Managed/ManagedMachines.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Managed/ManagedStatusView.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

namespace zuvo {
namespace {

using State = ManagedModeCoordinator::State;

// What a person sees of the state on the screen.
struct Screen {
    // The name of the icon's symbol, as SymbolIcon::symbol() gives it, so two states that differ
    // only in their glyph still compare unequal.
    QString symbol;
    QColor color;
    QString title;
    QString detail;
    // Whether each section is visible to the window (isVisibleTo), not whether it is on screen;
    // all three default to false, so a state sets only the ones it shows.
    bool progress = false;
    bool contactIT = false;
    bool quit = false;

    // The defaulted comparison takes all seven fields in order, so comparing two lists of screens
    // fails at the first state whose icon, colour, texts or sections differ.
    bool operator==(const Screen&) const = default;
};

// Google Test finds this printer by argument-dependent lookup in this namespace, so a failed
// comparison prints each screen on one line, with a flag named only when it is set.
void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << "{" << screen.symbol.toStdString() << " " << screen.color.name().toStdString() << " \""
         << screen.title.toStdString() << "\" \"" << screen.detail.toStdString() << "\""
         << (screen.progress ? " progress" : "") << (screen.contactIT ? " contactIT" : "")
         << (screen.quit ? " quit" : "") << "}";
}

// The sync symbol that every busy state shows.
const QString kSync = QStringLiteral("arrow.triangle.2.circlepath");

// A busy state: the blue sync symbol, no contact-IT line and no quit button; only kMigrating
// passes progress as true.
Screen busy(const QString& title, const QString& detail, bool progress = false)
{
    return {kSync, SystemColors::blue(), title, detail, progress, false, false};
}

// Every failing state is built here: the orange triangle, the contact-IT line shown, progress and
// quit hidden, so failures differ from one another only in their title and detail.
Screen failure(const QString& title, const QString& detail)
{
    return {QStringLiteral("exclamationmark.triangle.fill"), SystemColors::orange(), title, detail, false, true, false};
}

// The fixed screens a migration passes through; kPreparing is also what a view shows before any
// coordinator exists.
const Screen kPreparing = busy(QStringLiteral("Preparing"), QStringLiteral("Reading your organisation's configuration."));
const Screen kLooking = busy(QStringLiteral("Looking for source computer"),
                             QStringLiteral("Plug in your old computer (Thunderbolt) or put both computers on the same network "
                                            "and launch zuvo there."));
const Screen kMigrating =
    busy(QStringLiteral("Migrating"), QStringLiteral("Receiving your data. This screen updates as files arrive."), true);
// The only screen with quit set: a green check mark, with progress and contact-IT hidden.
const Screen kComplete{QStringLiteral("checkmark.circle.fill"), SystemColors::green(),
                       QStringLiteral("Migration complete"),
                       QStringLiteral("Your data has been transferred. You can quit zuvo now."), false, false, true};

// These screens take the peer's name, so the same expectation serves the destination, which names
// the source machine, and the source, which names the destination by its address.
Screen verifying(const QString& peer)
{
    return busy(QStringLiteral("Verifying ") + peer, QStringLiteral("Checking that the other computer is permitted to send data."));
}

Screen pairing(const QString& peer)
{
    return busy(QStringLiteral("Pairing with ") + peer, QStringLiteral("Establishing a secure connection."));
}

Screen connected(const QString& peer)
{
    return busy(QStringLiteral("Connected to ") + peer, QStringLiteral("Ready to transfer."));
}

// test::ManagedMachines supplies the machines started in these tests, the temporary directory and
// the helpers start and make.
class ManagedStatusViewTest : public ::testing::Test, protected test::ManagedMachines {
protected:
    // What the source sends from.
    QString annHome = dir.mkdir(QStringLiteral("ann-home"));
    // Members are initialised in declaration order, so annHome is already created when HOME is
    // pointed at it; the variable is set back when the fixture goes.
    test::ScopedEnv home{"HOME", annHome.toLocal8Bit()};

    // One document in the source's home gives a successful migration a file to carry.
    ManagedStatusViewTest() { dir.write(QStringLiteral("ann-home/Documents/report.txt"), "quarterly numbers\n"); }

    // A source profile for ann whose extra keys limit the migration to the userFiles category;
    // passing a secret other than kSecret gives a source that the destination turns away.
    static Profile sourceProfile(const QByteArray& secret = kSecret)
    {
        Profile profile;
        profile.role = "source";
        profile.principal = QByteArray("ann@example.org");
        profile.secret = secret;
        profile.extra = "<key>zuvo.migrationCategories</key><array><string>userFiles</string></array>";
        return profile;
    }

    // The machine's window, shown and active so that its shortcut works.
    static std::unique_ptr<MainWindow> windowOn(const test::ManagedMachine& machine)
    {
        // The window stands on the machine's application state, so its status view follows that
        // machine's coordinator.
        auto window = std::make_unique<MainWindow>(*machine.state, ScreenTable::standard());
        window->show();
        window->activateWindow();
        // EXPECT rather than ASSERT: Google Test's fatal assertions can only be used in functions
        // that return void.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    // The first status view under the window, or nullptr when there is none.
    static ManagedStatusView* view(const QWidget& window) { return window.findChild<ManagedStatusView*>(); }

    template<typename T = QWidget>
    static T* part(const QWidget& window, const char* name)
    {
        // A part is looked up by its object name; when it is missing, a non-fatal failure names it
        // and nullptr is returned.
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    // isVisibleTo the window answers whether the part would show with the window, so it also works
    // for a view that was never shown, as in the header test.
    static bool shown(const QWidget& window, const char* name) { return part(window, name)->isVisibleTo(&window); }

    static QString text(const QWidget& window, const char* name) { return part<QLabel>(window, name)->text(); }

    // The seven parts are read in the order of Screen's fields.
    static Screen screenOf(const QWidget& window)
    {
        const auto* icon = part<SymbolIcon>(window, "stateIcon");
        return {icon->symbol(),
                icon->color(),
                text(window, "stateTitle"),
                text(window, "stateDetail"),
                shown(window, "progressSection"),
                shown(window, "contactIT"),
                shown(window, "quitButton")};
    }

    // The screen as it is now and after every later change of the coordinator's state.
    static std::shared_ptr<QList<Screen>> record(const test::ManagedMachine& machine, const QWidget& window)
    {
        // The list is shared between the test and the slot, which the connection keeps; the first
        // entry is the screen at the moment of recording, so the state before any change is
        // counted too.
        auto screens = std::make_shared<QList<Screen>>(QList<Screen>{screenOf(window)});
        // The window is the connection's context, so the slot stops running once the window is
        // destroyed.
        QObject::connect(&machine.coordinator(), &ManagedModeCoordinator::stateChanged, &window,
                         [screens, &window] { screens->append(screenOf(window)); });
        return screens;
    }

    // The destination is woken only after it has discovered exactly `sources` peers, so the
    // migration starts with the source already known.
    static void wakeWhenSeen(test::ManagedMachine& destination, qsizetype sources)
    {
        ASSERT_TRUE(test::waitUntil(
            [&] { return destination.state->connectionManager().discoveredPeers().size() == sources; }));
        destination.wake();
    }
};

TEST_F(ManagedStatusViewTest, EveryStepOfASuccessfulMigrationIsShownOnBothMachines)
{
    // The destination is recorded before the source exists, so its list begins with the states it
    // goes through alone.
    const auto destination = start("new-laptop", {});
    const auto destinationWindow = windowOn(*destination);
    const auto destinationScreens = record(*destination, *destinationWindow);
    ASSERT_TRUE(destination->awaitPoll());
    const auto source = start("old-laptop", sourceProfile());
    const auto sourceWindow = windowOn(*source);
    const auto sourceScreens = record(*source, *sourceWindow);
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());
    // The source ends on its own once the destination is done; waiting for it lets its record
    // reach the complete screen as well.
    ASSERT_TRUE(test::waitUntil([&] { return *source->finished; }));

    const QString old = QStringLiteral("old-laptop");
    // The destination verifies and pairs with the source by the source's machine name; the source
    // passes from looking straight to connected, and names the destination by its address.
    EXPECT_EQ(*destinationScreens, (QList<Screen>{kPreparing, kLooking, verifying(old), pairing(old), connected(old),
                                                  kMigrating, kComplete}));
    // The texts are the destination's whatever the role.
    EXPECT_EQ(*sourceScreens,
              (QList<Screen>{kPreparing, kLooking, connected(QStringLiteral("127.0.0.1")), kMigrating, kComplete}));

    // The brand and bob come from the destination's default profile; ann's principal is the one
    // that sourceProfile sets.
    EXPECT_EQ(text(*destinationWindow, "headline"), QStringLiteral("Managed by Acme"));
    EXPECT_EQ(text(*destinationWindow, "principal"), QStringLiteral("bob@example.org"));
    EXPECT_EQ(text(*sourceWindow, "principal"), QStringLiteral("ann@example.org"));
    EXPECT_EQ(text(*destinationWindow, "footerBrand"), QStringLiteral("zuvo"));
}

TEST_F(ManagedStatusViewTest, EveryFailureIsExplainedAndSendsTheUserToIT)
{
    // Returned by the attestation that every case installs; only the enrolment case expects it on
    // the screen.
    const QString unenrolled = QStringLiteral("Device-management enrollment: No");
    const QString notProved = QStringLiteral("It did not prove your organisation's pairing secret.");
    struct Case {
        const char* name;
        Profile profile;
        // The source that the destination meets, if any.
        std::optional<QByteArray> sourceSecret;
        Screen screen;
    };
    // A profile with no principal and no secret: the detail lists both missing keys, on one line
    // after the sentence.
    Profile nothing{"destination", std::nullopt, std::nullopt};
    Profile enrolmentRequired;
    // The profile requires an enrolled device, and the attestation below reports that this one is
    // not, so the detail is the fixed sentence followed by the attestation's text.
    enrolmentRequired.extra = "<key>zuvo.requireManagedSource</key><true/>";
    const std::vector<Case> cases = {
        {"missing keys", nothing, std::nullopt,
         failure(QStringLiteral("Configuration incomplete"),
                 QStringLiteral("The configuration profile is missing required keys:\n"
                                "zuvo.userPrincipal, zuvo.managedPairingSecret"))},
        {"not enrolled", enrolmentRequired, std::nullopt,
         failure(QStringLiteral("Device not enrolled"),
                 QStringLiteral("zuvo can't run in managed mode on a device that isn't enrolled in device management.\n") + unenrolled)},
        {"no source", {}, std::nullopt,
         failure(QStringLiteral("Migration failed"), QStringLiteral("No peer discovered within 1s"))},
        {"another secret", {}, QByteArray("a secret of another organisation"),
         failure(QStringLiteral("Source not allowed"),
                 QStringLiteral("The other computer isn't enrolled with your organisation.\n") + notProved)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Discovery is cut to one second so that the no-source case ends quickly; its detail
        // quotes that timeout.
        const auto destination = start("new-laptop", c.profile, [&](ManagedModeCoordinator& coordinator) {
            coordinator.setDiscoveryTimeout(std::chrono::seconds(1));
            coordinator.setAttestLocalDevice([&] { return SourceAttestation::Outcome::notEnrolled(unenrolled); });
        });
        const auto window = windowOn(*destination);
        std::unique_ptr<test::ManagedMachine> source;
        // Only the case with another secret starts a source; the other cases fail before or
        // without meeting one.
        if (c.sourceSecret) {
            ASSERT_TRUE(destination->awaitPoll());
            source = start("old-laptop", sourceProfile(*c.sourceSecret));
            wakeWhenSeen(*destination, 1);
            // Turned away while discovery goes on: the search is what shows, with no word of
            // codes or of a failure yet.
            ASSERT_TRUE(test::waitUntil([&] {
                // Either side may record the failed pairing first, so the wait ends on whichever
                // does.
                return destination->state->connectionManager().pairingManager().failedAttempts() > 0
                    || source->state->connectionManager().pairingManager().failedAttempts() > 0;
            }));
            // One more poll, so that the screen is read after the coordinator has handled the
            // turned-away source.
            ASSERT_TRUE(destination->awaitPoll());
            EXPECT_EQ(screenOf(*window), kLooking);
        }
        ASSERT_TRUE(destination->runToEnd());

        EXPECT_EQ(screenOf(*window), c.screen);
        // The principal line is shown exactly when the case's profile carries a principal.
        EXPECT_EQ(part(*window, "principal")->isVisibleTo(window.get()), c.profile.principal.has_value());
        QSignalSpy quit(view(*window), &ManagedStatusView::quitRequested);
        // Qt's ControlModifier is the Command key on macOS, so this is Command-Return, the
        // shortcut that quits a completed migration.
        QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(quit.size(), 0) << "only a completed migration may be quit from the keyboard";
    }
}

// A file stands where the source's Desktop folder must go in bob's home: the todo list cannot
// land while the documents do, and the screen sends the user to IT instead of calling it done.
TEST_F(ManagedStatusViewTest, AMigrationInWhichAFileFailedIsNotShownAsComplete)
{
    dir.write(QStringLiteral("ann-home/Desktop/todo.txt"), "water the plants\n");
    dir.write(QStringLiteral("accounts/bob/Desktop"), "a file where the folder should be\n");
    const auto destination = start("new-laptop", {});
    const auto window = windowOn(*destination);
    ASSERT_TRUE(destination->awaitPoll());
    const auto source = start("old-laptop", sourceProfile());
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());

    // The migration ends as partial; the screen's detail is the coordinator's reason word for
    // word, whatever that reason says.
    ASSERT_EQ(destination->managedState().kind, State::Kind::partial);
    EXPECT_EQ(screenOf(*window), failure(QStringLiteral("Migration incomplete"), destination->managedState().reason));
    QSignalSpy quit(view(*window), &ManagedStatusView::quitRequested);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(quit.size(), 0);
}

// The destination meets a source that proves the secret but never sends, so it stays in the
// transfer while the test moves the progress.
TEST_F(ManagedStatusViewTest, TheProgressShowsTheBytesMovedWithinAFullBar)
{
    const auto destination = start("new-laptop", {});
    const auto window = windowOn(*destination);
    ASSERT_TRUE(destination->awaitPoll());
    // make builds an application state with no coordinator: it proves the secret and advertises
    // itself as old-laptop, and nothing ever starts a transfer from it.
    Options silent;
    silent.name = QStringLiteral("silent-laptop");
    const auto source = make(silent);
    source->connectionManager().setPairingSecret(QString::fromLatin1(kSecret));
    source->connectionManager().startAdvertising(QStringLiteral("old-laptop"), QStringLiteral("ann"));
    wakeWhenSeen(*destination, 1);
    // The destination must be transferring before the test moves the progress by hand.
    ASSERT_TRUE(test::waitUntil([&] { return destination->managedState() == State::transferring(); }));
    EXPECT_EQ(screenOf(*window), kMigrating);

    auto* bar = part<QProgressBar>(*window, "progressBar");
    // The bar's range is not assumed: the fraction is mapped onto it and rounded, so on a range of
    // 0 to 1000 a quarter reads 250.
    const auto barShows = [&](double fraction) {
        return bar->value() == bar->minimum() + qRound(fraction * (bar->maximum() - bar->minimum()));
    };
    struct Case {
        quint64 total;
        quint64 moved;
        double fraction;
        const char* bytes;
    };
    // With no total, an empty bar while nothing has moved and a full one once anything has; moving
    // more than the total keeps the bar full while the text counts every byte moved, for example
    // 9000 of 4000 reads 9 KB.
    const std::vector<Case> cases = {
        {0, 0, 0.0, "0 KB"},
        {0, 1500, 1.0, "2 KB"},
        {4000, 1000, 0.25, "1 KB"},
        {4000, 4000, 1.0, "4 KB"},
        {4000, 9000, 1.0, "9 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.moved << " of " << c.total);
        // The checks follow the calls with no settling, so the view must update as the progress
        // changes; 1000 of 4000 gives a quarter of the bar and 1 KB.
        TransferProgress& progress = *destination->state->transfer().sharedTransferProgress();
        progress.setTotalBytes(c.total);
        progress.recordProgress(c.moved);
        EXPECT_TRUE(barShows(c.fraction)) << bar->value();
        EXPECT_EQ(text(*window, "bytesTransferred"), QString::fromLatin1(c.bytes));
        // Until a file is named, the placeholder stands in the current-file line.
        EXPECT_EQ(text(*window, "currentFile"), QStringLiteral("Preparing\u2026")) << "no file in flight yet";
    }

    destination->state->transfer().sharedTransferProgress()->setCurrentFile(QStringLiteral("quarterly numbers for the board.xlsx"));
    EXPECT_EQ(text(*window, "currentFile"), QStringLiteral("quarterly numbers for the board.xlsx"));

    // Another progress in the application state's place is the one shown from then on.
    auto replacement = std::make_shared<TransferProgress>(destination->clock);
    replacement->setTotalBytes(2000);
    // 500 of 2000 is a quarter of the bar.
    replacement->recordProgress(500);
    destination->state->transfer().setTransferProgress(replacement);
    EXPECT_TRUE(barShows(0.25)) << bar->value();
    EXPECT_EQ(text(*window, "currentFile"), QStringLiteral("Preparing\u2026"));
    // The new figure is the total moved, not an amount added: 1000 of 2000 gives half the bar,
    // where adding would give 1500, three quarters.
    replacement->recordProgress(1000);
    EXPECT_TRUE(barShows(0.5)) << bar->value();

    // During a transfer the shortcut quits nothing.
    QSignalSpy quit(view(*window), &ManagedStatusView::quitRequested);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(quit.size(), 0);

    // The source goes away: the transfer fails and the progress is gone with it.
    source->connectionManager().disconnect(DisconnectionReason::userCancelled);
    ASSERT_TRUE(destination->runToEnd());
    EXPECT_EQ(destination->managedState().kind, State::Kind::failed);
    // A failed transfer shows the failure screen with the coordinator's reason, and no progress.
    EXPECT_EQ(screenOf(*window), failure(QStringLiteral("Migration failed"), destination->managedState().reason));
}

TEST_F(ManagedStatusViewTest, ACompletedMigrationIsQuitByItsButtonOrCommandReturn)
{
    const auto destination = start("new-laptop", {});
    ASSERT_TRUE(destination->awaitPoll());
    const auto source = start("old-laptop", sourceProfile());
    wakeWhenSeen(*destination, 1);
    ASSERT_TRUE(destination->runToEnd());
    // The window is made only after the migration has ended, so the view is built on a completed
    // state and shows kComplete from the start.
    const auto window = windowOn(*destination);
    ASSERT_EQ(screenOf(*window), kComplete);

    QSignalSpy quit(view(*window), &ManagedStatusView::quitRequested);
    // The shortcut asks to quit once, and a click in the middle of the button asks again: two
    // requests in all.
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(quit.size(), 1);
    auto* button = part(*window, "quitButton");
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    EXPECT_EQ(quit.size(), 2);
}

// The screen on its own, before any coordinator exists: the profile's names and the first state.
TEST_F(ManagedStatusViewTest, TheHeaderNamesWhoManagesTheMigrationAndForWhom)
{
    // Each case makes a bare application state and builds the view on its transfer directly, with
    // no window and no coordinator.
    struct Case {
        const char* name;
        // Keys after the fixture's brandingName "Acme"; none: no profile at all.
        std::optional<QByteArray> profile;
        QString headline;
        std::optional<QString> principal;
    };
    // The headline falls back to Managed Migration only on an empty name, not on a blank one; the
    // principal line is shown whenever the profile has the key, even with an empty value, and is
    // shown as it is.
    const std::vector<Case> cases = {
        {"no profile", std::nullopt, QStringLiteral("Managed Migration"), std::nullopt},
        {"a name", QByteArray(), QStringLiteral("Managed by Acme"), std::nullopt},
        {"an empty name, a blank principal",
         QByteArray("<key>zuvo.brandingName</key><string></string><key>zuvo.userPrincipal</key><string>  </string>"),
         QStringLiteral("Managed Migration"), QStringLiteral("  ")},
        {"a blank name, an empty principal",
         QByteArray("<key>zuvo.brandingName</key><string>  </string><key>zuvo.userPrincipal</key><string></string>"),
         QStringLiteral("Managed by   "), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.profile = c.profile;
        const auto state = make(options);
        // The view is never shown, which is why the parts are tested with isVisibleTo.
        ManagedStatusView screen(state->transfer());
        EXPECT_EQ(text(screen, "headline"), c.headline);
        EXPECT_EQ(part(screen, "principal")->isVisibleTo(&screen), c.principal.has_value());
        if (c.principal) {
            EXPECT_EQ(text(screen, "principal"), *c.principal);
        }
        EXPECT_EQ(screenOf(screen), kPreparing) << "no coordinator yet";
    }
}

} // namespace
} // namespace zuvo
