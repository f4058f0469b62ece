#include "ConnectionManager/PairingPlaces.h"
#include "ConnectionManager/TransferSession.h"
#include "support/FakeClock.h"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Kind = PairingPlaces::Placement::Kind;

class PairingPlacesTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    PairingPlaces places{clock};
    std::map<QString, std::shared_ptr<TransferSession>> sessions;

    // Places a connection from `address` where `into` says; the address whose place it took.
    QString arrive(const QString& address, PairingPlaces& into)
    {
        static const TlsParameters parameters(std::shared_ptr<SSL_CTX>(SSL_CTX_new(TLS_method()), SSL_CTX_free));
        auto session = std::make_shared<TransferSession>(QHostAddress::LocalHost, 9, parameters);
        const auto displaced = into.take(into.placeFor(address), session, address);
        QString from;
        for (const auto& [held, heldSession] : sessions) {
            if (displaced && heldSession == displaced)
                from = held;
        }
        sessions[address] = session;
        return from;
    }
    QString arrive(const QString& address) { return arrive(address, places); }

    // `count` connections from 192.0.2.1 onwards, the first `begun` of them with their frame.
    void fill(PairingPlaces& into, int count, int begun = 0)
    {
        for (int i = 0; i < count; ++i) {
            const QString address = QStringLiteral("192.0.2.%1").arg(i + 1);
            arrive(address, into);
            if (i < begun)
                into.markBegun(sessions[address]);
        }
    }

    QStringList held() const
    {
        QStringList addresses;
        for (const auto& connection : places.connections())
            addresses.append(connection.address);
        return addresses;
    }
};

// A newcomer takes a free place; when all are taken, the place of the oldest that has not sent its
// pairing frame. Where it comes from does not matter: a program on the destination's computer
// shares its address, and a newcomer from an address that holds places is as any other.
TEST_F(PairingPlacesTest, ANewcomerTakesAFreePlaceThenTheOldestIdleOne)
{
    const int all = int(PairingPlaces::kPlaces);
    const struct {
        const char* what;
        int held;
        int begun;
        const char* newcomer;
        Kind kind;
        std::size_t index;
    } cases[] = {
        {"a free place", all - 1, 0, "198.51.100.1", Kind::free, 0},
        {"all taken: the oldest", all, 0, "198.51.100.1", Kind::displacing, 0},
        {"all taken: the oldest that has not begun", all, 3, "198.51.100.1", Kind::displacing, 3},
        {"all begun: none", all, all, "198.51.100.1", Kind::none, 0},
        {"from an address that holds one: the oldest", all, 0, "192.0.2.5", Kind::displacing, 0},
        {"from an address whose own has begun: the oldest idle", all, 5, "192.0.2.5", Kind::displacing, 5},
        {"from an address that holds one, places free: a free one", 3, 0, "192.0.2.2", Kind::free, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PairingPlaces fresh(clock);
        fill(fresh, c.held, c.begun);
        const PairingPlaces::Placement placement = fresh.placeFor(QString::fromLatin1(c.newcomer));
        EXPECT_EQ(placement.kind, c.kind);
        if (c.kind == Kind::displacing) {
            EXPECT_EQ(placement.index, c.index);
        }
    }
}

TEST_F(PairingPlacesTest, AnAddressThatLostItsPlaceToAnotherTakesNoOtherForAMoment)
{
    fill(places, int(PairingPlaces::kPlaces));
    EXPECT_EQ(arrive("198.51.100.1"), "192.0.2.1");
    EXPECT_EQ(held().last(), "198.51.100.1") << "the newcomer is now the youngest";

    // Connecting again at once, it waits while the places are taken.
    EXPECT_EQ(places.placeFor("192.0.2.1").kind, Kind::none);
    EXPECT_EQ(places.untilPlace("192.0.2.1"), PairingPlaces::kHoldOff);
    EXPECT_EQ(places.placeFor("198.51.100.2").kind, Kind::displacing);
    EXPECT_EQ(places.untilPlace("198.51.100.2"), 0ns);
    clock.advance(PairingPlaces::kHoldOff);
    EXPECT_EQ(arrive("192.0.2.1"), "192.0.2.2");

    // Losing a place to a connection from the same address holds no one off.
    EXPECT_EQ(arrive("192.0.2.3"), "192.0.2.3");
    EXPECT_EQ(places.placeFor("192.0.2.3").kind, Kind::displacing);

    // Once every place has begun, only an attempt's end frees one.
    for (const auto& connection : places.connections())
        places.markBegun(connection.session);
    EXPECT_FALSE(places.untilPlace("203.0.113.1"));
}

TEST_F(PairingPlacesTest, ForgottenConnectionsFreeTheirPlaces)
{
    fill(places, int(PairingPlaces::kPlaces), 2);
    EXPECT_TRUE(places.forget(sessions["192.0.2.3"]));
    EXPECT_FALSE(places.forget(sessions["192.0.2.3"]));
    EXPECT_EQ(places.placeFor("198.51.100.1").kind, Kind::free);

    const auto begun = places.takeIf([](const PairingPlaces::Connection& held) { return held.begun; });
    ASSERT_EQ(begun.size(), 2u);
    EXPECT_EQ(begun[0].address, "192.0.2.1");
    EXPECT_EQ(held().size(), qsizetype(PairingPlaces::kPlaces) - 3);
    EXPECT_FALSE(places.contains(sessions["192.0.2.1"]));
    EXPECT_TRUE(places.contains(sessions["192.0.2.4"]));
    EXPECT_EQ(places.takeAll().size(), PairingPlaces::kPlaces - 3);
    EXPECT_TRUE(places.connections().empty());
}

} // namespace
} // namespace zuvo
