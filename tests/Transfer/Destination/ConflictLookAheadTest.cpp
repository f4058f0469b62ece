#include "Transfer/Destination/ConflictLookAhead.h"

#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

class ConflictLookAheadTest : public ::testing::Test {
protected:
    ConflictLookAhead::File file(const char* name) const { return {QString::fromLatin1(name), home.file(name), {}}; }

    // The decision for `name`, with the files named in `coming` decided ahead of it; counts how
    // often the files to come were asked for.
    ConflictLookAhead::Outcome decide(const char* name, std::vector<const char*> coming = {},
                                      ConflictPolicy policy = ConflictPolicy::skip,
                                      ConflictLookAhead::MadeHere madeHere = {})
    {
        ConflictLookAhead::Coming list = [this, coming] {
            ++looks;
            std::vector<ConflictLookAhead::File> files;
            for (const char* each : coming)
                files.push_back(file(each));
            return files;
        };
        return test::run(ahead.decide(file(name), list, policy, std::nullopt, {}, std::nullopt, madeHere)).value();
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

// A folder that is not there holds nothing, nor does one this run made but what came since,
// which its placing finds: their files are received without a look at each. Beside them, a
// folder that is there is looked into file by file, and a file where a folder should be holds
// nothing either.
TEST_F(ConflictLookAheadTest, FilesInAFolderNotThereOrMadeHereAreReceivedAndAFolderThereIsLookedInto)
{
    home.write("x/d", "here");
    home.write("w/f", "came since the run made its folder");
    home.write("z", "a file");
    const ConflictLookAhead::MadeHere madeHere = [this](const QString& folder) { return folder == home.file("w"); };
    EXPECT_TRUE(decide("x/a", {"y/b", "y/q/c", "z/c", "w/f", "x/d", "x/e"}, ConflictPolicy::skip, madeHere)
                    .decision.shouldProceed());
    for (const char* name : {"y/b", "y/q/c", "z/c", "w/f", "x/e"})
        EXPECT_TRUE(decide(name).decision.shouldProceed()) << name;
    EXPECT_EQ(looks, 1) << "decided with the first";
    EXPECT_FALSE(decide("x/d").decision.shouldProceed()) << "found in the folder that is there";
}

// In a later run of a transfer, a file of the same length at a file's place may be that very
// file, placed by the run before: it is received, for placing to compare, rather than kept, and
// it ends the files told kept ahead. One of another length is kept as any file there.
TEST_F(ConflictLookAheadTest, AFileOfTheSameLengthMayBeTheOneAnEarlierRunPlacedAndIsReceived)
{
    for (const char* name : {"a", "b", "c"})
        home.write(name, "four");
    const auto earlier = [this](const char* name, quint64 size) {
        ConflictLookAhead::File each = file(name);
        each.earlierSize = size;
        return each;
    };
    ConflictLookAhead::Coming coming = [&] { return std::vector{earlier("b", 4), earlier("c", 5)}; };
    const auto kept = test::run(ahead.decide(earlier("a", 5), coming, ConflictPolicy::skip));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->decision.shouldProceed()) << "another length";
    EXPECT_TRUE(kept->keptAfter.empty()) << "the next may be the file itself";
    const auto same = test::run(ahead.decide(earlier("b", 4), {}, ConflictPolicy::skip));
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->decision.shouldProceed());
    EXPECT_FALSE(same->decision.replacesExisting) << "placed only where nothing is, or compared";
}

// A file the run rewrites before placing it is received though its length here differs, for
// placing to compare the rewritten bytes: the copy an earlier run placed is no file that
// differs. One the run does not rewrite, of another length, is kept as any file there.
TEST_F(ConflictLookAheadTest, AFileTheRunRewritesIsReceivedThoughItsLengthDiffers)
{
    home.write("a", "[user]\n  path = /home/new\n");
    ConflictLookAhead::File rewritten = file("a");
    rewritten.rewritable = true;
    rewritten.size = 4;
    const auto decided = test::run(ahead.decide(rewritten, {}, ConflictPolicy::skip));
    ASSERT_TRUE(decided);
    EXPECT_TRUE(decided->decision.shouldProceed());
    EXPECT_FALSE(decided->decision.replacesExisting) << "placed only where nothing is, or compared";

    ConflictLookAhead::File plain = file("a");
    plain.size = 4;
    const auto kept = test::run(ahead.decide(plain, {}, ConflictPolicy::skip));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->decision.shouldProceed()) << "not rewritten and of another length: it differs";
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

// What this program may not look at itself is asked of another (the privileged helper), all of
// a look's files at once; what that cannot tell either is received, to be placed only where
// nothing is.
TEST_F(ConflictLookAheadTest, WhatCannotBeLookedAtIsAskedElsewhereAndWhatNoOneCanTellIsReceivedUnchecked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "looks as another account into a folder it may not read: needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_TRUE(QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner));
    std::vector<QStringList> asked;
    const ConflictLookAhead::LookElsewhere helper = [&](QStringList targets)
        -> QCoro::Task<std::vector<ConflictResolver::Found>> {
        asked.push_back(targets);
        std::vector<ConflictResolver::Found> told;
        for (const QString& target : targets) {
            if (target.endsWith("/a"))
                told.push_back(ConflictResolver::Found::something(QDateTime::currentDateTimeUtc()));
            else if (target.endsWith("/b"))
                told.push_back(ConflictResolver::Found::nothing());
            else
                told.push_back(ConflictResolver::Found::unknown());
        }
        co_return told;
    };
    const auto decideAs = [&](const char* name, std::vector<const char*> coming) {
        std::vector<ConflictLookAhead::File> files;
        for (const char* each : coming)
            files.push_back(file(each));
        // Only this process's look is the other account's; the helper's answers are its own.
        ::setegid(nobody->pw_gid);
        ::seteuid(nobody->pw_uid);
        auto outcome = test::run(ahead.decide(file(name), [files] { return files; }, ConflictPolicy::skip,
                                              std::nullopt, helper));
        ::seteuid(0);
        ::setegid(0);
        return outcome.value();
    };

    const ConflictLookAhead::Outcome a = decideAs("a", {"b", "c"});
    EXPECT_EQ(a.decision, ConflictDecision::skip("destination exists, policy=skip")) << "the helper saw it";
    EXPECT_EQ(asked, std::vector<QStringList>({{home.file("a"), home.file("b"), home.file("c")}}));
    EXPECT_EQ(decideAs("b", {}).decision, ConflictDecision::proceed());
    EXPECT_EQ(decideAs("c", {}).decision, ConflictDecision::unchecked());
    EXPECT_EQ(asked.size(), 1u) << "decided with the first look";
}

} // namespace
} // namespace zuvo
