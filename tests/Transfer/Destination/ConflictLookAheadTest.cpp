#include "Transfer/Destination/ConflictLookAhead.h"

#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

class ConflictLookAheadTest : public ::testing::Test {
protected:
    ConflictLookAhead::File file(const char* name) const { return {QString::fromLatin1(name), home.file(name), {}}; }

    // The decision for `name`, with the files named in `coming` decided ahead of it; counts how
    // often the files to come were asked for.
    ConflictLookAhead::Outcome decide(const char* name, std::vector<const char*> coming = {},
                                      ConflictPolicy policy = ConflictPolicy::skip)
    {
        ConflictLookAhead::Coming list = [this, coming] {
            ++looks;
            std::vector<ConflictLookAhead::File> files;
            for (const char* each : coming)
                files.push_back(file(each));
            return files;
        };
        return test::run(ahead.decide(file(name), list, policy)).value();
    }

    test::TempDir home;
    test::FakeClock clock;
    LifetimeGuard alive;
    ConflictLookAhead ahead{clock, alive.token()};
    int looks = 0;
};

// A file kept here tells the source of the kept files straight after it, up to the first one to
// be received; that one and the files after it to be received are decided with it, while a file
// found kept past one to be received is decided again at its own turn, its copy here having gone
// meanwhile.
TEST_F(ConflictLookAheadTest, OneLookDecidesTheFilesToComeAndAKeptOneIsDecidedAgainAtItsTurn)
{
    home.write("a", "here");
    home.write("b", "here");
    home.write("d", "here");
    const ConflictLookAhead::Outcome first = decide("a", {"b", "c", "d", "e"});
    EXPECT_FALSE(first.decision.shouldProceed());
    ASSERT_EQ(first.keptAfter.size(), 1u);
    EXPECT_EQ(first.keptAfter.front().first, "b");
    EXPECT_EQ(looks, 1);

    EXPECT_TRUE(decide("c").decision.shouldProceed());
    EXPECT_EQ(looks, 1) << "decided with the first";
    QFile::remove(home.file("d"));
    EXPECT_TRUE(decide("d").decision.shouldProceed()) << "decided again at its own turn";
    EXPECT_EQ(looks, 2);
    EXPECT_TRUE(decide("e").decision.shouldProceed());
    EXPECT_EQ(looks, 3) << "what was decided ahead goes with the next look";
}

TEST_F(ConflictLookAheadTest, AFileToBeReceivedDecidedAheadIsDecidedAgainOnceTheDecisionIsOldOrThePolicyChanged)
{
    const ConflictLookAhead::Outcome first = decide("a", {"b", "c", "d"});
    EXPECT_TRUE(first.decision.shouldProceed());
    EXPECT_TRUE(first.keptAfter.empty());

    clock.advance(ConflictLookAhead::kMaxAge - 1ms);
    EXPECT_TRUE(decide("b").decision.shouldProceed());
    EXPECT_EQ(looks, 1);

    home.write("c", "came meanwhile");
    clock.advance(2ms);
    EXPECT_FALSE(decide("c").decision.shouldProceed()) << "the file that came is kept";
    EXPECT_EQ(looks, 2);

    decide("c", {"d"});
    home.write("d", "came meanwhile");
    EXPECT_TRUE(decide("d", {}, ConflictPolicy::overwrite).decision.replacesExisting);
    EXPECT_EQ(looks, 4);
}

} // namespace
} // namespace zuvo
