// The pairing screen: the code the source shows and counts down, the code the destination types,
// its submission, wrong codes, expiry and trying again; between two machines over TLS and in a
// demonstration.
#include "ScreenFixture.h"

#include "App/Demo/DemoPeerLink.h"
#include "ConnectionManager/PairingExchange.h"
#include "UI/Components/CodeBox.h"
#include "UI/Components/CountdownRing.h"
#include "UI/Components/PairingCodeView.h"
#include "support/LoopbackHost.h"

#include <QDialog>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

class PairingCodeViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    PairingCodeView* pairing() const { return qobject_cast<PairingCodeView*>(screen()); }

    // The destination of a demonstration at the pairing step, the first demo source chosen.
    void demoDestination()
    {
        open(QByteArray("<key>zuvo.enableDemoMode</key><true/>"));
        ASSERT_TRUE(click(QStringLiteral("previewDemoButton")));
        ASSERT_TRUE(click(QStringLiteral("destinationCard")));
        shown().pairing().selectPeer(DemoPeerLink::peers().first());
        settle();
        ASSERT_TRUE(pairing());
        ASSERT_EQ(pairing()->faceName(), QStringLiteral("destination"));
    }

    // A destination on the same network, without a window, and its clock.
    test::FakeClock otherClock;
    std::unique_ptr<AppState> other;

    // A source at the pairing step: advertising, a destination connected, its screen showing the
    // code of the session that began with that connection.
    void source()
    {
        open();
        ASSERT_TRUE(click(QStringLiteral("getStartedButton")));
        ASSERT_TRUE(click(QStringLiteral("sourceCard")));
        Options options;
        options.name = QStringLiteral("other");
        options.clock = &otherClock;
        other = make(options);
        other->goToNext();
        other->pairing().chooseRole(DeviceRole::destination);
        ASSERT_TRUE(test::waitUntil([&] { return !other->connectionManager().discoveredPeers().isEmpty(); }));
        other->pairing().selectPeer(other->connectionManager().discoveredPeers().first());
        ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::pairing; }));
        settle();
        ASSERT_TRUE(pairing());
        ASSERT_EQ(pairing()->faceName(), QStringLiteral("source"));
    }

    std::optional<QByteArray> sessionKey() const { return state->connectionManager().pairingManager().sessionKey(); }

    // What the boxes of a row show, joined with "|".
    QString boxes(const char* row) const
    {
        QWidget* boxRow = find(QString::fromLatin1(row));
        if (!boxRow)
            return QStringLiteral("<no boxes>");
        QStringList texts;
        for (int i = 0; i < 6; ++i)
            texts.append(boxRow->findChild<CodeBox*>(QStringLiteral("codeBox%1").arg(i))->text());
        return texts.join(QLatin1Char('|'));
    }

    int activeBox() const
    {
        QWidget* boxRow = find(QStringLiteral("inputDigits"));
        for (int i = 0; boxRow && i < 6; ++i) {
            if (boxRow->findChild<CodeBox*>(QStringLiteral("codeBox%1").arg(i))->isActive())
                return i;
        }
        return -1;
    }

    bool errorLook() const
    {
        QWidget* boxRow = find(QStringLiteral("inputDigits"));
        return boxRow && boxRow->findChild<CodeBox*>(QStringLiteral("codeBox0"))->hasError();
    }

    QPushButton* connectButton() const { return find<QPushButton>(QStringLiteral("connectButton")); }

    QString countdownText() const
    {
        const CountdownRing* ring = find<CountdownRing>(QStringLiteral("countdownRing"));
        return ring ? ring->text() : QStringLiteral("<no ring>");
    }

    void erase() { QTest::keyClick(find<QLineEdit>(QStringLiteral("codeField")), Qt::Key_Backspace); }
};

TEST_F(PairingCodeViewTest, TheBoxesShowTheFirstSixNumericCharactersTyped)
{
    struct Case {
        const char* name;
        QString typed;
        const char* shown;
        int active;
        bool complete;
    };
    const Case cases[] = {
        {"a letter between digits is dropped", "12a3", "1|2|3| | | ", 3, false},
        {"a pasted code with separators and extra digits", "12-34-56-78", "1|2|3|4|5|6", -1, true},
        {"digits of other scripts count as digits", QStringLiteral("１２３٤٥٦"), "１|２|３|٤|٥|٦", -1, true},
        {"nothing numeric", "abc", " | | | | | ", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        demoDestination();
        type(c.typed);
        EXPECT_EQ(boxes("inputDigits"), QString::fromUtf8(c.shown));
        EXPECT_EQ(activeBox(), c.active);
        ASSERT_TRUE(connectButton());
        EXPECT_EQ(connectButton()->isEnabled(), c.complete);
    }
}

TEST_F(PairingCodeViewTest, SixDigitsAreSubmittedByThemselvesAfterAShortWait)
{
    demoDestination();
    type(QStringLiteral("737373"));
    clock.advance(299ms);
    EXPECT_EQ(shown().currentStep(), Step::pairing);
    clock.advance(1ms);
    settle();
    EXPECT_EQ(shown().currentStep(), Step::userMapping);
    EXPECT_TRUE(shown().pairing().isPairingConfirmed());
}

TEST_F(PairingCodeViewTest, DeletingADigitCancelsThePendingSubmission)
{
    demoDestination();
    type(QStringLiteral("737373"));
    erase();
    EXPECT_EQ(boxes("inputDigits"), QStringLiteral("7|3|7|3|7| "));
    EXPECT_EQ(activeBox(), 5);
    EXPECT_FALSE(connectButton()->isEnabled());
    clock.advance(1s);
    settle();
    EXPECT_EQ(shown().currentStep(), Step::pairing);
    EXPECT_FALSE(shown().pairing().pairingError());
}

TEST_F(PairingCodeViewTest, AWrongCodeIsClearedWithTheFocusInTheFirstBox)
{
    demoDestination();
    // The same wrong code twice: each time it is cleared away.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        type(QStringLiteral("123456"));
        clock.advance(300ms);
        settle();
        EXPECT_EQ(shown().currentStep(), Step::pairing);
        EXPECT_TRUE(pairing()->codeError());
        EXPECT_TRUE(errorLook());
        EXPECT_EQ(textOf(QStringLiteral("codeErrorText")),
                  QStringLiteral("Code doesn't match. Check the source computer and try again."));
        EXPECT_EQ(boxes("inputDigits"), QStringLiteral(" | | | | | "));
        EXPECT_EQ(activeBox(), 0);
        ASSERT_TRUE(find<QLineEdit>(QStringLiteral("codeField")));
        EXPECT_TRUE(find<QLineEdit>(QStringLiteral("codeField"))->hasFocus());
        EXPECT_FALSE(connectButton()->isEnabled());
    }

    // The first digit of the next code clears the look; the right code then pairs by itself.
    type(QStringLiteral("7"));
    EXPECT_FALSE(errorLook());
    EXPECT_FALSE(find(QStringLiteral("codeErrorRow")));
    type(QStringLiteral("37373"));
    clock.advance(300ms);
    settle();
    EXPECT_EQ(shown().currentStep(), Step::userMapping);
}

// The next box shows its frame and caret only while the keys go to the boxes: Tab away, and no
// box looks ready for a digit that would go elsewhere; back, and the one to fill shows again.
TEST_F(PairingCodeViewTest, TheNextBoxLooksReadyOnlyWhileTheKeysGoToTheBoxes)
{
    demoDestination();
    auto* field = find<QLineEdit>(QStringLiteral("codeField"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(test::waitUntil([&] { return window->focusWidget() == field; }));
    type(QStringLiteral("12"));
    EXPECT_EQ(activeBox(), 2);

    QTest::keyClick(field, Qt::Key_Tab);
    settle();
    QWidget* away = window->focusWidget();
    ASSERT_TRUE(away);
    ASSERT_NE(away, field);
    // The screen, settling after it opened, leaves the focus where the user took it.
    test::spinFor(150ms);
    EXPECT_EQ(window->focusWidget(), away);
    EXPECT_EQ(activeBox(), -1) << "focus on " << away->objectName().toStdString();
    QTest::sendKeyEvent(QTest::Click, away, Qt::Key_3, QStringLiteral("3"), Qt::NoModifier);
    settle();
    EXPECT_EQ(boxes("inputDigits"), QStringLiteral("1|2| | | | ")) << "the digit went elsewhere";

    QTest::keyClick(away, Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    ASSERT_EQ(window->focusWidget(), field);
    EXPECT_EQ(activeBox(), 2);
    type(QStringLiteral("3"));
    EXPECT_EQ(boxes("inputDigits"), QStringLiteral("1|2|3| | | "));
    EXPECT_EQ(activeBox(), 3);
}

TEST_F(PairingCodeViewTest, ReturnWithAnIncompleteCodeDoesNothing)
{
    demoDestination();
    type(QStringLiteral("737"));
    QTest::keyClick(find<QLineEdit>(QStringLiteral("codeField")), Qt::Key_Return);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(shown().currentStep(), Step::pairing);
    EXPECT_FALSE(shown().pairing().pairingError());

    type(QStringLiteral("373"));
    QTest::keyClick(find<QLineEdit>(QStringLiteral("codeField")), Qt::Key_Return);
    settle();
    EXPECT_EQ(shown().currentStep(), Step::userMapping);
}

TEST_F(PairingCodeViewTest, TheDestinationNamesThePeerAndItsLink)
{
    open();
    state->setDeviceRole(DeviceRole::destination);
    DiscoveredPeer peer = DemoPeerLink::peers().at(2);
    peer.username = QStringLiteral("ops");
    peer.hostname = QStringLiteral("build-box");
    state->pairing().setSelectedPeer(peer);
    while (state->currentStep() != Step::pairing)
        state->goToNext();
    settle();
    EXPECT_EQ(textOf(QStringLiteral("transportLabel")), QStringLiteral("Connected via Ethernet"));
    ASSERT_TRUE(find(QStringLiteral("transportIcon")));
    EXPECT_EQ(find(QStringLiteral("transportIcon"))->property("symbol"), QStringLiteral("cable.connector"));
    EXPECT_EQ(textOf(QStringLiteral("peerText")), QStringLiteral("Connecting to ops's build-box"));
    ASSERT_TRUE(find(QStringLiteral("peerAvatar")));
    EXPECT_EQ(find(QStringLiteral("peerAvatar"))->property("letter"), QStringLiteral("O"));

    // A host named after its owner names the owner once.
    const std::pair<const char*, const char*> owned[] = {
        {"Maya", "Maya's Laptop"},
        {"maya", "Maya\u2019s Laptop"},
        {"", "office-desktop"},
    };
    for (const auto& [username, hostname] : owned) {
        peer.id = QString::fromUtf8(hostname);
        peer.username = QString::fromUtf8(username);
        peer.hostname = QString::fromUtf8(hostname);
        state->pairing().setSelectedPeer(peer);
        settle();
        EXPECT_EQ(textOf(QStringLiteral("peerText")), QStringLiteral("Connecting to ") + peer.hostname);
    }
    peer.id = QStringLiteral("alice");
    peer.username = QStringLiteral("Al");
    peer.hostname = QStringLiteral("Alice's Laptop");
    state->pairing().setSelectedPeer(peer);
    settle();
    EXPECT_EQ(textOf(QStringLiteral("peerText")), QStringLiteral("Connecting to Al's Alice's Laptop"));

    // A link that cannot be told is called what it is.
    peer.transport = std::nullopt;
    peer.id = QStringLiteral("alice_network");
    state->pairing().setSelectedPeer(peer);
    settle();
    EXPECT_EQ(textOf(QStringLiteral("transportLabel")), QStringLiteral("Connected via Network"));
}

TEST_F(PairingCodeViewTest, TheSourceShowsTheCodeOfItsSessionAndCountsDown)
{
    source();
    const std::optional<QString> shown = state->connectionManager().pairingManager().pairingCode();
    ASSERT_TRUE(shown);
    EXPECT_EQ(pairing()->pairingCode(), *shown);
    EXPECT_EQ(boxes("displayDigits"), QStringList(shown->split(QString(), Qt::SkipEmptyParts)).join('|'));
    EXPECT_FALSE(find(QStringLiteral("peerText"))) << "no peer is chosen on the source";
    // Loopback is no link that can be named; nothing guesses one.
    EXPECT_EQ(textOf(QStringLiteral("transportLabel")), QStringLiteral("Connected via Network"));
    EXPECT_EQ(find(QStringLiteral("transportIcon"))->property("symbol"), QStringLiteral("globe"));
    EXPECT_EQ(textOf(QStringLiteral("connectedPeer")), QStringLiteral("Connected to the computer at 127.0.0.1"));
    EXPECT_EQ(countdownText(), QStringLiteral("60s"));

    clock.advance(1s);
    EXPECT_EQ(countdownText(), QStringLiteral("59s"));
}

TEST_F(PairingCodeViewTest, ComingBackCountsDownFromTheTimeActuallyLeft)
{
    source();
    state->goBack();
    settle();
    clock.advance(12'200ms);
    state->goToNext();
    settle();
    ASSERT_TRUE(pairing());
    EXPECT_DOUBLE_EQ(pairing()->countdown(), 47.8);
    EXPECT_EQ(countdownText(), QStringLiteral("47s"));
    clock.advance(1s);
    EXPECT_EQ(countdownText(), QStringLiteral("46s"));
}

// The source says that its minute ran out at the moment the waiting destination learns it; Try
// Again shows the new code that followed, with a full window.
TEST_F(PairingCodeViewTest, WhenTheSourcesMinuteRunsOutItSaysSoAndTryAgainShowsTheNewCode)
{
    source();
    const auto first = sessionKey();
    clock.advance(60s);
    settle();
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("expired"));
    EXPECT_EQ(textOf(QStringLiteral("sessionEndTitle")), QStringLiteral("Session Expired"));
    ASSERT_TRUE(click(QStringLiteral("tryAgainButton")));
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("source"));
    EXPECT_NE(sessionKey(), first);
    EXPECT_EQ(pairing()->pairingCode(), state->connectionManager().pairingManager().pairingCode());
    EXPECT_EQ(boxes("displayDigits"),
              QStringList(pairing()->pairingCode().split(QString(), Qt::SkipEmptyParts)).join('|'));
    EXPECT_EQ(countdownText(), QStringLiteral("60s"));
    clock.advance(1s);
    EXPECT_EQ(countdownText(), QStringLiteral("59s"));
}

TEST_F(PairingCodeViewTest, TheSourceTriesAgainAfterThreeWrongCodesWithANewCodeAndAFullWindow)
{
    source();
    const QString code = pairing()->pairingCode();
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::run(other->pairing().submitPairingCode(wrong)));
    ASSERT_TRUE(test::waitUntil([&] { return pairing()->faceName() == QStringLiteral("expired"); }));
    EXPECT_EQ(textOf(QStringLiteral("sessionEndTitle")), QStringLiteral("Too Many Attempts"));
    EXPECT_TRUE(find(QStringLiteral("transportLabel"))) << "the header stays";
    const auto used = sessionKey();

    ASSERT_TRUE(click(QStringLiteral("tryAgainButton")));
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("source"));
    EXPECT_NE(sessionKey(), used);
    EXPECT_EQ(textOf(QStringLiteral("sourceNote")), QStringLiteral("This is a new code: the one shown before no longer works."));
    EXPECT_EQ(state->pairing().pairingCode(), state->connectionManager().pairingManager().pairingCode());
    EXPECT_EQ(pairing()->pairingCode(), *state->pairing().pairingCode());
    EXPECT_EQ(countdownText(), QStringLiteral("60s"));
    EXPECT_EQ(network->services().size(), 1) << "still advertised under the same names";
}

TEST_F(PairingCodeViewTest, TheDestinationTriesAgainKeepingTheExpectedCode)
{
    demoDestination();
    type(QStringLiteral("12"));
    clock.advance(60s);
    settle();
    ASSERT_EQ(pairing()->faceName(), QStringLiteral("expired"));
    ASSERT_TRUE(click(QStringLiteral("tryAgainButton")));
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));
    EXPECT_EQ(boxes("inputDigits"), QStringLiteral(" | | | | | "));
    EXPECT_EQ(countdownText(), QStringLiteral("0s")) << "a demonstration opens no new session";
    type(QStringLiteral("737373"));
    clock.advance(300ms);
    settle();
    EXPECT_EQ(shown().currentStep(), Step::userMapping);
}

TEST_F(PairingCodeViewTest, CancelStepsBackWithItsReasonAndKeepsAdvertising)
{
    source();
    ASSERT_TRUE(click(QStringLiteral("cancelButton")));
    EXPECT_EQ(state->currentStep(), Step::discovery);
    EXPECT_EQ(state->connectionManager().state(), ConnectionState::disconnected(DisconnectionReason::userCancelled));
    EXPECT_EQ(network->services().size(), 1);
    EXPECT_FALSE(state->connectionManager().pairingManager().pairingCode())
        << "the session ends; the next destination to connect gets a new code";

    demoDestination();
    clock.advance(60s);
    settle();
    ASSERT_TRUE(click(QStringLiteral("expiredCancelButton")));
    EXPECT_EQ(shown().currentStep(), Step::discovery);
    EXPECT_EQ(shown().connectionManager().state(), ConnectionState::disconnected(DisconnectionReason::pairingTimeout));
}

// The label of that name shows `text`: every word fits its width, and its height holds every line.
void expectReadable(const QWidget& screen, const char* name, const QString& text)
{
    SCOPED_TRACE(name);
    const QLabel* label = test::visibleChild<QLabel>(screen, QString::fromLatin1(name));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), text);
    int widestWord = 0;
    for (const QString& word : text.split(QLatin1Char(' ')))
        widestWord = std::max(widestWord, label->fontMetrics().horizontalAdvance(word));
    EXPECT_GE(label->width(), widestWord);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

// Two machines, each with its window, pairing over TLS on loopback.
class TwoMachinesPairingTest : public PairingCodeViewTest {
protected:
    test::FakeClock sourceClock;
    std::unique_ptr<AppState> sourceState;
    std::unique_ptr<MainWindow> sourceWindow;

    // The source waits `sourceWaits` before the destination picks it.
    void meet(std::chrono::seconds sourceWaits = 0s)
    {
        Options options;
        options.name = QStringLiteral("source");
        options.clock = &sourceClock;
        options.accountScan = accounts.scan(QStringLiteral("tester"));
        sourceState = make(options);
        sourceWindow = std::make_unique<MainWindow>(*sourceState, ScreenTable::standard());
        sourceWindow->show();
        sourceState->goToNext();
        sourceState->pairing().chooseRole(DeviceRole::source);
        sourceClock.advance(sourceWaits);
        destinationPicksTheSource();
    }

    // The destination's program is started, and its user picks the source.
    void destinationPicksTheSource()
    {
        open();
        ASSERT_TRUE(click(QStringLiteral("getStartedButton")));
        ASSERT_TRUE(click(QStringLiteral("destinationCard")));
        ASSERT_TRUE(test::waitUntil([&] { return !state->connectionManager().discoveredPeers().isEmpty(); }));
        settle();
        ASSERT_TRUE(find<QAbstractButton>(QStringLiteral("deviceRow")));
        ASSERT_TRUE(click(QStringLiteral("deviceRow")));
        ASSERT_EQ(state->currentStep(), Step::pairing);
        ASSERT_TRUE(test::waitUntil([&] { return sourceState->currentStep() == Step::pairing; }))
            << "the source's waiting screen moves on by itself";
        ASSERT_TRUE(test::waitUntil([&] { return state->connectionManager().transferSession() != nullptr; }));
    }

    PairingCodeView* sourceScreen() const
    {
        return qobject_cast<PairingCodeView*>(sourceWindow->contentView()->currentScreen());
    }

    QString sourceText(const QString& name) const
    {
        const QLabel* label = sourceScreen()->findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    QString sourceCountdownText() const
    {
        const CountdownRing* ring = test::visibleChild<CountdownRing>(*sourceWindow, QStringLiteral("countdownRing"));
        return ring ? ring->text() : QStringLiteral("<no ring>");
    }

    // The destination's user submits `count` codes that are not the source's, one after the
    // other, reading the code again between them.
    void typeWrongCodes(int count)
    {
        const QString code = sourceScreen()->pairingCode();
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
        const PairingManager& sourcePairing = sourceState->connectionManager().pairingManager();
        for (int i = 1; i <= count; ++i) {
            type(wrong);
            ASSERT_TRUE(click(QStringLiteral("connectButton")));
            ASSERT_TRUE(test::waitUntil([&] { return sourcePairing.failedAttempts() == i; }));
            sourceClock.advance(1s);
            clock.advance(1s);
            if (i < 3) {
                // The destination connects again at once to hear the source while its user types.
                ASSERT_TRUE(test::waitUntil([&] {
                    return state->connectionManager().transferSession() && sourceState->pairing().isIncomingPeerReady();
                }));
                EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));
            }
        }
    }

    // The destination's user types `code`; its submission pairs both machines, which go on to
    // the account mapping.
    void typeAndExpectBothPaired(const QString& code)
    {
        type(code);
        clock.advance(PairingController::kAutoSubmitDelay);
        ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::userMapping; }));
        ASSERT_TRUE(test::waitUntil([&] { return sourceState->currentStep() == Step::userMapping; }));
    }
};

TEST_F(TwoMachinesPairingTest, TheCodeTheSourceShowsPairsBothMachines)
{
    meet();
    ASSERT_TRUE(sourceScreen());
    const QLabel* connected = sourceScreen()->findChild<QLabel*>(QStringLiteral("connectedPeer"));
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->isVisible());
    EXPECT_EQ(connected->text(), QStringLiteral("Connected to the computer at 127.0.0.1"));
    EXPECT_FALSE(sourceScreen()->findChild<QLabel*>(QStringLiteral("failedAttempts"))->isVisible())
        << "no attempt has failed";

    typeAndExpectBothPaired(sourceScreen()->pairingCode());
    EXPECT_TRUE(state->transferEngine());
    EXPECT_TRUE(sourceState->transferEngine());
}

TEST_F(TwoMachinesPairingTest, AWrongCodeStaysOnThePairingStepWithTheMismatchLook)
{
    meet();
    const QString code = sourceScreen()->pairingCode();
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    type(wrong);
    ASSERT_TRUE(click(QStringLiteral("connectButton")));
    ASSERT_TRUE(test::waitUntil([&] { return state->pairing().pairingError().has_value(); }));
    settle();
    EXPECT_EQ(state->currentStep(), Step::pairing);
    EXPECT_TRUE(errorLook());
    EXPECT_EQ(textOf(QStringLiteral("codeErrorText")), QStringLiteral("Code doesn't match. Check the source computer and try again."));
    EXPECT_EQ(sourceState->currentStep(), Step::pairing);
    const QLabel* failed = sourceScreen()->findChild<QLabel*>(QStringLiteral("failedAttempts"));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->isVisible());
    EXPECT_EQ(failed->text(), QStringLiteral("Attempts from 127.0.0.1 failed"));
    EXPECT_EQ(boxes("inputDigits"), QStringLiteral(" | | | | | "));
    EXPECT_EQ(activeBox(), 0);
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("codeField"))->hasFocus());

    // The right code typed straight in pairs on a new connection.
    type(code);
    ASSERT_TRUE(click(QStringLiteral("connectButton")));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentStep() == Step::userMapping; }));
}

// A source that waited long shows a live code with a full minute; when that minute runs out both
// say the session expired and the source shows no code that no longer works, and the
// destination's Try Again brings the source a new code, which both count down afresh.
TEST_F(TwoMachinesPairingTest, ALateConnectionGetsAFullMinuteAndTheDestinationTriesAgainOnANewCode)
{
    meet(70s);
    ASSERT_TRUE(sourceScreen());
    EXPECT_EQ(sourceScreen()->faceName(), QStringLiteral("source"));
    EXPECT_EQ(sourceCountdownText(), QStringLiteral("60s"));
    EXPECT_EQ(countdownText(), QStringLiteral("60s"));
    const QString first = sourceScreen()->pairingCode();
    EXPECT_EQ(first, sourceState->connectionManager().pairingManager().pairingCode());

    const auto firstKey = sourceState->connectionManager().pairingManager().sessionKey();
    sourceClock.advance(60s);
    clock.advance(60s);
    settle();
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("expired"));
    EXPECT_EQ(sourceScreen()->faceName(), QStringLiteral("expired"));
    EXPECT_EQ(sourceText(QStringLiteral("sessionEndTitle")), QStringLiteral("Session Expired"));
    EXPECT_FALSE(sourceState->connectionManager().pairingManager().sessionKey());
    EXPECT_FALSE(sourceState->pairing().codeToShow());

    sourceClock.advance(8s);
    clock.advance(8s);
    ASSERT_TRUE(click(QStringLiteral("tryAgainButton")));
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));
    ASSERT_TRUE(test::waitUntil([&] { return sourceScreen()->faceName() == QStringLiteral("source"); }));
    ASSERT_TRUE(test::waitUntil([&] { return sourceCountdownText() == QStringLiteral("60s"); }));
    const QString renewed = sourceScreen()->pairingCode();
    EXPECT_EQ(renewed, sourceState->connectionManager().pairingManager().pairingCode());
    EXPECT_NE(renewed, first);
    EXPECT_NE(sourceState->connectionManager().pairingManager().sessionKey(), firstKey);
    EXPECT_EQ(countdownText(), QStringLiteral("60s"));
    typeAndExpectBothPaired(renewed);
}

// The two screens count down to the same moment; the destination's cancel is shown on the
// source beside its code, which stays for the destination to come back to, and both count down
// what is left of its minute.
TEST_F(TwoMachinesPairingTest, BothCountdownsAgreeAndTheDestinationsCancelKeepsTheCode)
{
    meet();
    ASSERT_TRUE(sourceScreen());
    EXPECT_EQ(sourceCountdownText(), QStringLiteral("60s"));
    EXPECT_EQ(countdownText(), QStringLiteral("60s"));
    sourceClock.advance(20s);
    clock.advance(20s);
    EXPECT_EQ(sourceCountdownText(), QStringLiteral("40s"));
    EXPECT_EQ(countdownText(), QStringLiteral("40s"));

    const QString shown = sourceScreen()->pairingCode();
    ASSERT_TRUE(click(QStringLiteral("cancelButton")));
    EXPECT_EQ(state->currentStep(), Step::discovery);
    ASSERT_TRUE(test::waitUntil([&] { return sourceState->pairing().destinationLeft().has_value(); }));
    settle();
    EXPECT_EQ(sourceState->currentStep(), Step::pairing);
    EXPECT_EQ(sourceScreen()->faceName(), QStringLiteral("source"));
    EXPECT_EQ(sourceText(QStringLiteral("sourceNote")),
              QStringLiteral("The other computer ended the session. This code still works when it connects again."));
    EXPECT_EQ(sourceScreen()->pairingCode(), shown);
    EXPECT_EQ(sourceCountdownText(), QStringLiteral("40s"));

    sourceClock.advance(5s);
    clock.advance(5s);
    ASSERT_TRUE(click(QStringLiteral("deviceRow")));
    ASSERT_TRUE(test::waitUntil([&] { return state->connectionManager().transferSession() != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return countdownText() == QStringLiteral("35s"); }));
    ASSERT_TRUE(test::waitUntil([&] { return !sourceState->pairing().destinationLeft(); })) << "it came back";
    settle();
    EXPECT_EQ(sourceCountdownText(), QStringLiteral("35s")) << "coming back extends nothing";
    EXPECT_FALSE(sourceScreen()->findChild<QLabel*>(QStringLiteral("sourceNote"))->isVisible());
    EXPECT_EQ(sourceScreen()->pairingCode(), shown);
    typeAndExpectBothPaired(shown);
}

// The destination's program is killed while the source shows its code: the connection ended
// without a word, which the source tells as a lost connection beside its code, which it keeps; the
// destination started again finds that code and pairs with it.
TEST_F(TwoMachinesPairingTest, ADestinationKilledWhileTheSourceShowsItsCodeIsALostConnection)
{
    meet();
    const QString shown = sourceScreen()->pairingCode();
    state->connectionManager().transferSession()->disconnect();
    window.reset();
    state.reset();
    ASSERT_TRUE(test::waitUntil([&] { return sourceState->pairing().destinationLeft().has_value(); }));
    settle();
    EXPECT_EQ(sourceScreen()->faceName(), QStringLiteral("source"));
    EXPECT_EQ(sourceText(QStringLiteral("sourceNote")),
              QStringLiteral("The connection to the other computer was lost. This code still works when it connects "
                             "again."));
    EXPECT_EQ(sourceScreen()->pairingCode(), shown);

    destinationPicksTheSource();
    ASSERT_TRUE(test::waitUntil([&] { return !sourceState->pairing().destinationLeft(); }));
    EXPECT_EQ(sourceScreen()->pairingCode(), shown);
    typeAndExpectBothPaired(shown);
}

// After a wrong code the session ends on both computers alike, in words that say how: the minute
// running out, or the third wrong code, which the destination hears at once. Trying again on both
// pairs with the source's new code, which the source says is new.
TEST_F(TwoMachinesPairingTest, AfterAWrongCodeBothSayAlikeHowTheSessionEnded)
{
    struct Case {
        const char* name;
        int wrongCodes;
        std::chrono::seconds wait;
        QString title;
        QString text;
    };
    const std::vector<Case> cases = {
        {"a wrong code, then the minute runs out", 1, 60s, QStringLiteral("Session Expired"),
         QStringLiteral("The pairing window has closed.")},
        {"three wrong codes", 3, 0s, QStringLiteral("Too Many Attempts"),
         QStringLiteral("Three codes that did not match were tried, so the pairing window has closed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meet();
        const QString code = sourceScreen()->pairingCode();
        typeWrongCodes(c.wrongCodes);
        sourceClock.advance(c.wait);
        clock.advance(c.wait);
        ASSERT_TRUE(test::waitUntil([&] {
            return pairing()->faceName() == QStringLiteral("expired") && sourceScreen()->faceName() == QStringLiteral("expired");
        }));
        settle();
        EXPECT_EQ(textOf(QStringLiteral("sessionEndTitle")), c.title);
        EXPECT_EQ(textOf(QStringLiteral("sessionEndText")), c.text);
        EXPECT_EQ(sourceText(QStringLiteral("sessionEndTitle")), c.title);
        EXPECT_EQ(sourceText(QStringLiteral("sessionEndText")), c.text);
        EXPECT_EQ(state->currentStep(), Step::pairing);
        EXPECT_EQ(sourceState->currentStep(), Step::pairing);

        // Both try again, the source first: the code it shows now is new, and says so.
        ASSERT_TRUE(sourceScreen()->findChild<QPushButton*>(QStringLiteral("tryAgainButton")));
        sourceScreen()->findChild<QPushButton*>(QStringLiteral("tryAgainButton"))->click();
        settle();
        EXPECT_EQ(sourceScreen()->faceName(), QStringLiteral("source"));
        const QString renewed = sourceScreen()->pairingCode();
        EXPECT_NE(renewed, code);
        EXPECT_EQ(sourceText(QStringLiteral("sourceNote")),
                  QStringLiteral("This is a new code: the one shown before no longer works."));
        ASSERT_TRUE(click(QStringLiteral("tryAgainButton")));
        EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));
        ASSERT_TRUE(test::waitUntil([&] { return state->connectionManager().transferSession() != nullptr; }));
        typeAndExpectBothPaired(renewed);
        sourceWindow.reset();
        sourceState.reset();
    }
}

// After three wrong codes the destination's user tries again first: the code entry comes back
// and says that the source's user must try again there, a code typed meanwhile is refused in those
// words, and the source's new code, once there, pairs both.
TEST_F(TwoMachinesPairingTest, TryAgainOnTheDestinationFirstWaitsForTheSourcesNewCode)
{
    meet();
    const QString code = sourceScreen()->pairingCode();
    typeWrongCodes(3);
    ASSERT_TRUE(test::waitUntil([&] { return pairing()->faceName() == QStringLiteral("expired"); }));
    EXPECT_EQ(textOf(QStringLiteral("sessionEndTitle")), QStringLiteral("Too Many Attempts"));

    bool refused = false;
    QObject::connect(&state->connectionManager(), &ConnectionManager::pairingEnded, state.get(),
                     [&refused](const ConnectionError& why) { refused = why == ConnectionError::pairingAttemptsUsed(); });
    ASSERT_TRUE(click(QStringLiteral("tryAgainButton")));
    // The source refuses the connection that tried again; the entry stays, and says why.
    ASSERT_TRUE(test::waitUntil([&] { return refused; }));
    settle();
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));
    EXPECT_EQ(textOf(QStringLiteral("newCodeNote")),
              QStringLiteral("The other computer takes a code again once Try Again is pressed on it: type the new "
                             "code it then shows."));
    EXPECT_FALSE(find(QStringLiteral("countdownRing"))) << "no window runs there";
    EXPECT_EQ(sourceScreen()->faceName(), QStringLiteral("expired"));

    type(code);
    clock.advance(PairingController::kAutoSubmitDelay);
    ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("codeErrorRow")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("codeErrorText")),
              QStringLiteral("The other computer still takes no code: press Try Again on it first."));
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));

    sourceScreen()->findChild<QPushButton*>(QStringLiteral("tryAgainButton"))->click();
    settle();
    const QString renewed = sourceScreen()->pairingCode();
    EXPECT_NE(renewed, code);
    // The person reads the new code.
    sourceClock.advance(5s);
    clock.advance(5s);
    for (int i = 0; i < 6; ++i)
        erase();
    typeAndExpectBothPaired(renewed);
}

// The source's lines that name the destination and the addresses whose attempts failed take the
// width they need, at any width of the screen, also as a later failure makes a line longer.
TEST_F(TwoMachinesPairingTest, TheSourcesLinesNamingAddressesStayReadable)
{
    meet();
    const QString code = sourceScreen()->pairingCode();
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    // Other hosts on the network try wrong codes while the destination's user types.
    CertificateManager strangerCertificates(otherClock);
    strangerCertificates.createEphemeralIdentity();
    std::vector<std::unique_ptr<test::LoopbackHost>> others;
    const auto otherHostFails = [&](const QString& address) {
        others.push_back(std::make_unique<test::LoopbackHost>(QHostAddress(address), network->services().first().port));
        auto stranger = std::make_shared<TransferSession>(QHostAddress::LocalHost, others.back()->port(),
                                                          strangerCertificates.makeTLSParameters(false));
        ASSERT_TRUE(test::run(stranger->connect()));
        const QByteArray sourceCertificate = sourceState->connectionManager().certificateManager().localCertificate();
        EXPECT_EQ(test::run(PairingExchange::runDestination(
                      stranger, wrong, PairingExchange::fingerprint(strangerCertificates.localCertificate()),
                      PairingExchange::fingerprint(sourceCertificate))),
                  PairingExchange::Outcome::mismatch);
        stranger->disconnect();
        ASSERT_TRUE(test::waitUntil([&] { return sourceState->pairing().failedAttemptAddresses().contains(address); }));
        settle();
    };

    const QString connected = QStringLiteral("Connected to the computer at 127.0.0.1");
    otherHostFails(QStringLiteral("127.0.0.2"));
    expectReadable(*sourceScreen(), "connectedPeer", connected);
    expectReadable(*sourceScreen(), "failedAttempts", QStringLiteral("Attempts from 127.0.0.2 failed"));

    otherHostFails(QStringLiteral("127.0.0.3"));
    const QStringList failing = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")};
    const QString failed = QStringLiteral("Attempts from %1 failed").arg(QLocale().createSeparatedList(failing));
    expectReadable(*sourceScreen(), "connectedPeer", connected);
    expectReadable(*sourceScreen(), "failedAttempts", failed);
    for (const int width : {1, 2000}) {
        SCOPED_TRACE(width);
        PairingCodeView screen(sourceState->pairing());
        screen.resize(width, sourceWindow->height());
        screen.show();
        settle();
        expectReadable(screen, "connectedPeer", connected);
        expectReadable(screen, "failedAttempts", failed);
    }
    typeAndExpectBothPaired(code);
}

// The source's program quits while the destination's user types: the destination's countdown
// ends at once with the other computer's leaving, and it offers to try again.
TEST_F(TwoMachinesPairingTest, TheSourceQuittingEndsTheDestinationsCountdownAtOnce)
{
    meet();
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));
    sourceWindow.reset();
    sourceState.reset();
    ASSERT_TRUE(test::waitUntil([&] { return pairing()->faceName() == QStringLiteral("expired"); }));
    EXPECT_EQ(textOf(QStringLiteral("sessionEndTitle")), QStringLiteral("Session Ended"));
    EXPECT_EQ(textOf(QStringLiteral("sessionEndText")), QStringLiteral("The other computer ended the session."));
    EXPECT_TRUE(find(QStringLiteral("tryAgainButton")));
    EXPECT_EQ(state->currentStep(), Step::pairing);
}

// The source leaves after the pairing while the destination's user chooses the account: the
// destination's window says so over the account screen at once, naming a source that ended the
// session or can no longer be reached, and Try Again looks for the source again.
TEST_F(TwoMachinesPairingTest, ASourceThatLeavesAfterThePairingIsNamedOverTheAccountScreen)
{
    struct Case {
        const char* name;
        std::function<void()> leave;
        QString title;
        QString text;
    };
    const std::vector<Case> cases = {
        {"the source quits",
         [&] {
             sourceWindow.reset();
             sourceState.reset();
         },
         QStringLiteral("Session Ended"), QStringLiteral("The other computer ended the session.")},
        {"the source stops answering",
         [&] {
             if (const auto& session = state->connectionManager().transferSession())
                 session->expectReplyWithin(1ms);
         },
         QStringLiteral("Connection Lost"),
         QStringLiteral("The other computer can no longer be reached. Make sure zuvo is open on it.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meet();
        typeAndExpectBothPaired(sourceScreen()->pairingCode());
        settle();
        EXPECT_FALSE(find(QStringLiteral("peerDepartureSheet")));
        // The source has told its accounts and heard the destination's: its question, had it
        // come late, would count as the reply the second case leaves owing.
        ASSERT_TRUE(test::waitUntil([&] {
            return sourceState->userMapper().peerAccounts() && !sourceState->connectionManager().isAskingPeer();
        }));

        // Left again until it is heard: a reply that comes meanwhile (the accounts both tell)
        // would end the wait for one that does not.
        ASSERT_TRUE(test::waitUntil([&] {
            c.leave();
            return find(QStringLiteral("peerDepartureSheet")) != nullptr;
        }));
        EXPECT_EQ(state->currentStep(), Step::userMapping);
        EXPECT_EQ(textOf(QStringLiteral("peerDepartureText")), c.text);
        const auto* sheet = find<QDialog>(QStringLiteral("peerDepartureSheet"));
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->windowTitle(), c.title);
        EXPECT_TRUE(find(QStringLiteral("backToWelcomeButton")));

        ASSERT_TRUE(click(QStringLiteral("tryAgainButton")));
        settle();
        EXPECT_EQ(state->currentStep(), Step::discovery);
        EXPECT_EQ(state->deviceRole(), DeviceRole::destination);
        EXPECT_FALSE(find(QStringLiteral("peerDepartureSheet")));
        sourceWindow.reset();
        sourceState.reset();
    }
}

// The destination's user goes back from the accounts after the pairing and picks the source
// again. The source is free at once: it waits for its destination again and says why, takes the
// new connection with a new code, and they pair. Neither window shows an error on the way.
TEST_F(TwoMachinesPairingTest, BackOnTheDestinationsAccountsThenPickingTheSourceAgainPairs)
{
    meet();
    typeAndExpectBothPaired(sourceScreen()->pairingCode());
    const QString first = sourceState->pairing().codeToShow().value_or(QString());
    std::vector<std::optional<ConnectionError>> errors;
    for (AppState* machine : {sourceState.get(), state.get()}) {
        QObject::connect(&machine->pairing(), &PairingController::pairingErrorChanged, machine,
                         [&errors, machine] { errors.push_back(machine->pairing().pairingError()); });
    }

    ASSERT_TRUE(click(QStringLiteral("backButton")));
    EXPECT_EQ(state->currentStep(), Step::discovery);
    ASSERT_TRUE(test::waitUntil([&] { return sourceState->currentStep() == Step::discovery; }));
    settle();
    expectReadable(*sourceWindow, "destinationLeftNote",
                   QStringLiteral("The other computer ended the session. It can connect again to pair anew."));
    EXPECT_FALSE(test::visibleChild<QWidget>(*sourceWindow, QStringLiteral("peerDepartureSheet")));

    ASSERT_TRUE(test::waitUntil([&] { return find<QAbstractButton>(QStringLiteral("deviceRow")) != nullptr; }));
    ASSERT_TRUE(click(QStringLiteral("deviceRow")));
    ASSERT_TRUE(test::waitUntil([&] { return sourceState->currentStep() == Step::pairing; }));
    ASSERT_TRUE(test::waitUntil([&] { return state->connectionManager().transferSession() != nullptr; }));
    settle();
    EXPECT_EQ(sourceScreen()->faceName(), QStringLiteral("source"));
    EXPECT_EQ(pairing()->faceName(), QStringLiteral("destination"));
    EXPECT_NE(sourceScreen()->pairingCode(), first);
    typeAndExpectBothPaired(sourceScreen()->pairingCode());
    EXPECT_TRUE(std::all_of(errors.begin(), errors.end(), [](const auto& error) { return !error; }));
    EXPECT_FALSE(find(QStringLiteral("peerDepartureSheet")));
    EXPECT_FALSE(test::visibleChild<QWidget>(*sourceWindow, QStringLiteral("peerDepartureSheet")));
}

TEST_F(TwoMachinesPairingTest, AFailedConnectionIsShownInItsOwnWords)
{
    network->failResolve = QStringLiteral("no route");
    open();
    state->setDeviceRole(DeviceRole::destination);
    state->goToNext();
    state->goToNext();
    DiscoveredPeer peer = DemoPeerLink::peers().at(1);
    state->pairing().selectPeer(peer);
    ASSERT_TRUE(test::waitUntil([&] { return state->pairing().pairingError().has_value(); }));
    settle();
    ASSERT_TRUE(find(QStringLiteral("codeErrorRow")));
    EXPECT_EQ(textOf(QStringLiteral("codeErrorText")), state->pairing().pairingError()->description());
    EXPECT_FALSE(errorLook()) << "the boxes keep their look: no code was wrong";
}

} // namespace
} // namespace zuvo
