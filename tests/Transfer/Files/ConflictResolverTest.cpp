#include "Transfer/Files/ConflictResolver.h"

#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuvo {
namespace {

const QDateTime kExisting(QDate(2025, 6, 1), QTime(12, 0, 0), Qt::UTC);

QString existingFile(const test::TempDir& dir)
{
    const QString path = dir.write(QStringLiteral("existing.txt"), "old");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(kExisting, QFileDevice::FileModificationTime));
    return path;
}

TEST(ConflictResolver, NothingThereProceedsUnderEveryPolicy)
{
    test::TempDir dir;
    for (const auto policy : {ConflictPolicy::skip, ConflictPolicy::overwrite, ConflictPolicy::keepNewer, ConflictPolicy::ask}) {
        EXPECT_TRUE(ConflictResolver::resolve(dir.file(QStringLiteral("absent")), std::nullopt, policy).shouldProceed())
            << enumToString(policy).toStdString();
    }
}

TEST(ConflictResolver, AnExistingFile)
{
    test::TempDir dir;
    const QString path = existingFile(dir);
    // Proceeding over an existing file replaces it, which the destination records.
    const auto proceed = ConflictDecision::replace();
    const auto skip = [](const char* reason) { return ConflictDecision::skip(QString::fromUtf8(reason)); };
    struct Case {
        const char* name;
        ConflictPolicy policy;
        std::optional<QDateTime> sourceModified;
        ConflictDecision expected;
    };
    const std::vector<Case> cases{
        {"overwrite", ConflictPolicy::overwrite, std::nullopt, proceed},
        {"skip", ConflictPolicy::skip, kExisting.addDays(1), skip("destination exists, policy=skip")},
        {"ask behaves as skip", ConflictPolicy::ask, kExisting.addDays(1), skip("destination exists, policy=ask")},
        {"keepNewer, source newer", ConflictPolicy::keepNewer, kExisting.addSecs(1), proceed},
        {"keepNewer, equal times", ConflictPolicy::keepNewer, kExisting, skip("destination is newer")},
        {"keepNewer, source older", ConflictPolicy::keepNewer, kExisting.addSecs(-1), skip("destination is newer")},
        {"keepNewer, no source time", ConflictPolicy::keepNewer, std::nullopt, skip("missing mtime, defaulting to skip")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConflictResolver::resolve(path, c.sourceModified, c.policy), c.expected) << c.name;
}

// What is found looks like a copy of the source's file only with its size and its time to the
// second; a time or a size that is not known makes no copy.
TEST(ConflictResolver, AFileFoundLooksLikeACopyOnlyWithTheSourcesSizeAndSecond)
{
    test::TempDir dir;
    const ConflictResolver::Found found = ConflictResolver::look(existingFile(dir));
    EXPECT_EQ(found.size, 3u);
    const struct {
        const char* name;
        quint64 size;
        std::optional<QDateTime> sourceModified;
        bool copy;
    } cases[] = {
        {"the same size and second", 3, kExisting.addMSecs(700), true},
        {"another size", 4, kExisting, false},
        {"another second", 3, kExisting.addSecs(1), false},
        {"no source time", 3, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found.looksLikeCopyOf(c.size, c.sourceModified), c.copy) << c.name;
    EXPECT_FALSE(ConflictResolver::Found::something(kExisting).looksLikeCopyOf(3, kExisting)) << "no size known";
    EXPECT_FALSE(ConflictResolver::Found::nothing().looksLikeCopyOf(0, kExisting));
}

// In a home root keeps to, a link on the way to the file tells nothing of what it leads to:
// a file there and none there are decided alike, where the user's own links are followed. Nothing
// is kept for it, as nothing is at the file's place: the file goes on, and placing, which does not
// follow the link either, says why it cannot be put there.
TEST(ConflictResolver, InAKeptHomeALinkOnTheWayTellsNothingOfWhatItLeadsTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root keeps to another account's home";
    test::TempDir dir;
    // The account reaches its home: root looks there as the account.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString home = dir.mkdir(QStringLiteral("home"));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 4242, 4242), 0);
    const QString elsewhere = dir.mkdir(QStringLiteral("elsewhere"));
    QFile present(dir.write(QStringLiteral("elsewhere/present.txt"), "old"));
    ASSERT_TRUE(present.open(QIODevice::ReadWrite));
    ASSERT_TRUE(present.setFileTime(kExisting, QFileDevice::FileModificationTime));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(home + "/Docs").constData()), 0);
    const QDateTime newer = kExisting.addDays(1);

    for (const char* name : {"present.txt", "absent.txt"}) {
        const QString path = home + QStringLiteral("/Docs/") + QLatin1String(name);
        EXPECT_EQ(ConflictResolver::look(path, home), ConflictResolver::Found::unreachable()) << name;
        for (const auto policy : {ConflictPolicy::skip, ConflictPolicy::keepNewer, ConflictPolicy::overwrite})
            EXPECT_EQ(ConflictResolver::resolve(path, newer, policy, home), ConflictDecision::proceed()) << name;
    }
    EXPECT_EQ(ConflictResolver::resolve(home + "/Docs/present.txt", newer, ConflictPolicy::keepNewer),
              ConflictDecision::replace());
    EXPECT_TRUE(ConflictResolver::resolve(home + "/Docs/absent.txt", newer, ConflictPolicy::keepNewer).shouldProceed());
}

// What could not be looked at is neither there nor missing: received under every policy, to be
// put in place only where nothing is.
TEST(ConflictResolver, WhatCouldNotBeLookedAtIsReceivedUnchecked)
{
    for (const auto policy : {ConflictPolicy::skip, ConflictPolicy::overwrite, ConflictPolicy::keepNewer, ConflictPolicy::ask}) {
        const ConflictDecision decision =
            ConflictResolver::decide(ConflictResolver::Found::unknown(), kExisting, policy);
        EXPECT_TRUE(decision.shouldProceed()) << enumToString(policy).toStdString();
        EXPECT_TRUE(decision.existenceUnknown);
        EXPECT_FALSE(decision.replacesExisting);
    }
}

TEST(ConflictResolver, PolicyTextsAreExact)
{
    EXPECT_EQ(enumFromString<ConflictPolicy>(QStringLiteral("keepNewer")), ConflictPolicy::keepNewer);
    EXPECT_FALSE(enumFromString<ConflictPolicy>(QStringLiteral("KeepNewer")));
    EXPECT_FALSE(enumFromString<ConflictPolicy>(QStringLiteral("")));
}

} // namespace
} // namespace zuvo
