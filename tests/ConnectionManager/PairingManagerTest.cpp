/*
 * Tests drive a PairingManager against a fake clock and advance time by hand, so session
 * deadlines, expiry timers and attempt budgets can be checked at exact instants. The code tests
 * check the six-digit code taken from the first key bytes. The fixture tests follow a session
 * through its life: generateSession or acceptPeerCode starts a 60-second deadline, confirmations
 * and failed attempts decide whether and when it ends, and reset clears it. A last test checks the
 * hkdfSha256 helper against one fixed vector.
 */
#include "ConnectionManager/Hkdf.h"
#include "ConnectionManager/PairingManager.h"
#include "support/FakeClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

TEST(PairingCodeTest, DerivedFromTheFirstTwentyBitsOfTheKey)
{
    // Each prefix gives the first key bytes, and the expected code is their top 20 bits taken
    // modulo one million and zero-padded to six digits. For example, ffffff gives 0xfffff =
    // 1,048,575, which leaves 48,575 and is written 048575.
    struct Case {
        QByteArray prefix;
        const char* code;
    } cases[] = {
        {QByteArray::fromHex("000000"), "000000"},
        {QByteArray::fromHex("f42400"), "000000"}, // exactly 1,000,000 after the shift wraps
        {QByteArray::fromHex("f423ff"), "999999"},
        {QByteArray::fromHex("ffffff"), "048575"},
        {QByteArray::fromHex("00000f"), "000000"}, // the low nibble of the third byte never counts
        {QByteArray::fromHex("000010"), "000001"},
        {QByteArray::fromHex("0102"), "000000"},   // too short to hold a code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.toHex().toStdString());
        QByteArray key = c.prefix;
        // Prefixes of three bytes or more are padded to 32 bytes, the size generateSession
        // produces, so only the prefix varies. The two-byte case is passed unpadded to show that a
        // short key still yields all zeros.
        if (key.size() >= 3)
            key.append(29, char(0xa5));
        EXPECT_EQ(PairingManager::deriveCodeFromKey(key), QString::fromLatin1(c.code));
    }
}

// Each test gets a fresh clock and manager. The manager is held by unique_ptr so that one test can
// destroy it while the clock still holds its timer.
class PairingManagerTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    std::unique_ptr<PairingManager> pairing = std::make_unique<PairingManager>(clock);
};

TEST_F(PairingManagerTest, NewSessionHoldsAKeyItsCodeAndASixtySecondDeadline)
{
    // Before any session there is no deadline, and the remaining time reads as zero rather than
    // failing.
    EXPECT_EQ(pairing->secondsRemaining(), 0);
    const auto session = pairing->generateSession();

    EXPECT_EQ(session.key.size(), 32);
    EXPECT_EQ(session.code, PairingManager::deriveCodeFromKey(session.key));
    EXPECT_EQ(session.code.size(), 6);
    EXPECT_EQ(pairing->sessionKey(), session.key);
    EXPECT_EQ(pairing->pairingCode(), session.code);
    EXPECT_EQ(pairing->expiresAt(), clock.now().addSecs(60));
    EXPECT_DOUBLE_EQ(pairing->secondsRemaining(), 60);
    // Remaining time is fractional: 60 s minus 15.5 s leaves 44.5.
    clock.advance(15500ms);
    EXPECT_DOUBLE_EQ(pairing->secondsRemaining(), 44.5);
}

// Expiry after 60 seconds depends only on whether both confirmations were recorded in time.
TEST_F(PairingManagerTest, ExpiresAtSixtySecondsUnlessBothSidesConfirmed)
{
    struct Case {
        const char* what;
        bool local, remote, expired;
    } cases[] = {
        {"no confirmation", false, false, true},
        {"only local (the destination's normal flow)", true, false, true},
        {"only remote", false, true, true},
        {"both", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same manager is reused across cases, so each new session has to clear the previous
        // case's confirmations. If it did not, the only-remote case would inherit the local
        // confirmation from the case before it and stay alive.
        pairing->generateSession();
        if (c.local)
            pairing->confirmLocally();
        if (c.remote)
            pairing->confirmRemotely();
        // One second short of the deadline, no case has expired; the last second decides.
        clock.advance(59s);
        EXPECT_FALSE(pairing->isExpired());
        clock.advance(1s);
        EXPECT_EQ(pairing->isExpired(), c.expired);
        // Once the deadline passes, even a session that both sides confirmed reports no time left.
        EXPECT_EQ(pairing->secondsRemaining(), 0);
        if (c.expired) {
            EXPECT_TRUE(pairing->expiresAt().has_value()) << "expiry keeps the deadline";
            EXPECT_FALSE(pairing->acceptsAttempts());
        }
    }
}

TEST_F(PairingManagerTest, ConfirmationsAfterExpiryAreIgnored)
{
    // A destination-side session started from an empty code is enough to get a deadline.
    pairing->acceptPeerCode(QString());
    clock.advance(60s);
    ASSERT_TRUE(pairing->isExpired());
    // Confirmations that arrive after expiry leave both flags unset.
    pairing->confirmLocally();
    pairing->confirmRemotely();
    EXPECT_FALSE(pairing->isLocallyConfirmed());
    EXPECT_FALSE(pairing->isRemotelyConfirmed());
}

TEST_F(PairingManagerTest, ANewSessionOrResetLeavesEarlierTimersInert)
{
    // Timeline: the first session's timer is due at 60 s, and the second, started at 30 s, is due
    // at 90 s. At 89 s the first timer has passed without effect; at 90 s the second session
    // expires.
    const auto first = pairing->generateSession();
    clock.advance(30s);
    const auto second = pairing->generateSession();
    EXPECT_NE(first.key, second.key);
    clock.advance(59s);
    EXPECT_FALSE(pairing->isExpired()) << "the first session's timer must not expire the second";
    clock.advance(1s);
    EXPECT_TRUE(pairing->isExpired());

    // This session, started at 90 s, would expire at 150 s. Because reset happens at 100 s,
    // reaching 160 s changes nothing, and both code and deadline are gone.
    pairing->generateSession();
    clock.advance(10s);
    pairing->reset();
    clock.advance(60s);
    EXPECT_FALSE(pairing->isExpired());
    EXPECT_FALSE(pairing->pairingCode());
    EXPECT_FALSE(pairing->expiresAt());
    EXPECT_EQ(pairing->secondsRemaining(), 0);
}

TEST_F(PairingManagerTest, TheDestinationKeepsTheGivenTextAndHasNoKey)
{
    pairing->generateSession();
    // A peer code replaces the generated one without any check of its form and restarts the
    // 60-second deadline from the current time.
    pairing->acceptPeerCode(QStringLiteral("12x"));
    EXPECT_EQ(pairing->pairingCode(), QStringLiteral("12x"));
    EXPECT_EQ(pairing->expiresAt(), clock.now().addSecs(60));

    PairingManager destination(clock);
    // A manager that has only accepted a peer code never generated a key, so it has neither a
    // session key nor a transfer key.
    destination.acceptPeerCode(QString());
    EXPECT_FALSE(destination.sessionKey());
    EXPECT_FALSE(destination.deriveTransferKey());
}

TEST_F(PairingManagerTest, TransferKeyIsStablePerSessionAndGoneAfterReset)
{
    // A transfer key exists only while there is a session key: there is none before the first
    // session and none after reset.
    EXPECT_FALSE(pairing->deriveTransferKey());
    pairing->generateSession();
    const auto key = pairing->deriveTransferKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32);
    // Calling again within the same session returns the same bytes. They differ from the session
    // key itself and change with each new session.
    EXPECT_EQ(pairing->deriveTransferKey(), key);
    EXPECT_NE(*key, *pairing->sessionKey());
    pairing->generateSession();
    EXPECT_NE(pairing->deriveTransferKey(), key);
    pairing->reset();
    EXPECT_FALSE(pairing->deriveTransferKey());
}

TEST_F(PairingManagerTest, TheThirdFailedAttemptEndsTheSession)
{
    pairing->generateSession();
    // Two failures leave the session open; the third both closes it to attempts and marks it
    // expired.
    pairing->recordFailedAttempt();
    pairing->recordFailedAttempt();
    EXPECT_TRUE(pairing->acceptsAttempts());
    EXPECT_FALSE(pairing->isExpired());
    pairing->recordFailedAttempt();
    EXPECT_FALSE(pairing->acceptsAttempts());
    EXPECT_TRUE(pairing->isExpired());

    EXPECT_TRUE(pairing->isExhausted());

    // A new code gives no one more guesses; only starting over does.
    pairing->generateSession();
    // The failure count survives generateSession, so a fresh code still accepts no attempt. Only
    // reset sets the counter back to zero.
    EXPECT_FALSE(pairing->acceptsAttempts());
    pairing->reset();
    pairing->generateSession();
    EXPECT_TRUE(pairing->acceptsAttempts());
    EXPECT_EQ(pairing->failedAttempts(), 0);
}

// Proofs take their attempts as they arrive: however many come before any is answered, three
// are taken and the others find none left. One that pairs gives its share back; one taken before
// the source's user started over costs the new pairing nothing.
TEST_F(PairingManagerTest, ProofsTakeTheirAttemptsAsTheyArrive)
{
    EXPECT_FALSE(pairing->takeAttempt()) << "no session, no attempt";
    pairing->generateSession();
    std::vector<PairingManager::Attempt> taken;
    // Five proofs arrive before any of them ends. Only kMaxFailedAttempts of them are granted, and
    // none counts as failed until it ends.
    for (int proof = 0; proof < 5; ++proof) {
        if (const auto attempt = pairing->takeAttempt())
            taken.push_back(*attempt);
    }
    ASSERT_EQ(taken.size(), std::size_t(PairingManager::kMaxFailedAttempts));
    EXPECT_EQ(pairing->failedAttempts(), 0) << "none has failed yet";
    EXPECT_TRUE(pairing->hasNoAttemptLeft());

    // The second argument of endAttempt says whether the proof failed. Trace: taken[0] succeeds
    // and frees its slot. taken[1] fails, so one failure plus one proof still under way leaves one
    // slot, which late takes. taken[2] and late then fail, which makes three failures and ends the
    // session.
    pairing->endAttempt(taken[0], false);
    EXPECT_FALSE(pairing->hasNoAttemptLeft()) << "a proof that paired gives its share back";
    pairing->endAttempt(taken[1], true);
    const auto late = pairing->takeAttempt();
    ASSERT_TRUE(late);
    pairing->endAttempt(taken[2], true);
    pairing->endAttempt(*late, true);
    EXPECT_EQ(pairing->failedAttempts(), 3);
    EXPECT_TRUE(pairing->isExpired());
    EXPECT_FALSE(pairing->takeAttempt());

    pairing->reset();
    pairing->generateSession();
    // An attempt taken before reset belongs to the old session. Ending it as failed after a new
    // session changes neither the failure count nor the number under way.
    const auto before = pairing->takeAttempt();
    ASSERT_TRUE(before);
    pairing->reset();
    pairing->generateSession();
    pairing->endAttempt(*before, true);
    EXPECT_EQ(pairing->failedAttempts(), 0);
    EXPECT_EQ(pairing->attemptsUnderWay(), 0);
}

TEST_F(PairingManagerTest, ObserversHearOnlyChanges)
{
    // The spies count emissions; repeating the same code or the same confirmation emits nothing
    // further.
    QSignalSpy local(pairing.get(), &PairingManager::isLocallyConfirmedChanged);
    QSignalSpy code(pairing.get(), &PairingManager::pairingCodeChanged);
    pairing->acceptPeerCode(QStringLiteral("111111"));
    pairing->acceptPeerCode(QStringLiteral("111111"));
    pairing->confirmLocally();
    pairing->confirmLocally();
    EXPECT_EQ(code.count(), 1);
    EXPECT_EQ(local.count(), 1);
}

TEST_F(PairingManagerTest, ADestroyedManagerIsNotTouchedByItsTimer)
{
    pairing->generateSession();
    // Generating a session leaves exactly one sleeper on the fake clock: its expiry timer.
    ASSERT_EQ(clock.pendingSleepers(), 1u) << "the session's expiry timer waits";
    pairing.reset();
    // Advancing past the 60-second deadline wakes the timer after its manager is gone. The timer
    // must neither touch the manager nor sleep again.
    clock.advance(61s);
    EXPECT_EQ(clock.pendingSleepers(), 0u) << "the timer ends once it finds its manager gone, and sleeps no more";
}

// RFC 5869, test case 1.
TEST(HkdfTest, MatchesTheRfcVector)
{
    // Converts a hex string to the byte vector that hkdfSha256 takes and returns.
    const auto bytes = [](const char* hex) {
        const QByteArray raw = QByteArray::fromHex(hex);
        return std::vector<std::uint8_t>(raw.begin(), raw.end());
    };
    // The expected output is 42 bytes long, which is the length passed as the last argument.
    EXPECT_EQ(hkdfSha256(bytes("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), bytes("000102030405060708090a0b0c"),
                         bytes("f0f1f2f3f4f5f6f7f8f9"), 42),
              bytes("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
}

} // namespace
} // namespace zuvo
