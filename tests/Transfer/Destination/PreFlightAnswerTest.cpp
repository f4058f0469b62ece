// What the destination answers before the transfer: which of the source's files it has, and
// whether it can receive into the chosen account at all. Nothing it cannot look at is made up.
#include "Helpers/HelperInstaller.h"
#include "Platform/Json.h"
#include "Transfer/Destination/PreFlightAnswer.h"
#include "Transfer/Destination/ReceivingHomeAccess.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"

#include "support/FakeHelper.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

// This process acts as another account for as long as the object lives: the root of the test
// can look into any folder, a user cannot.
class ActingAs {
public:
    explicit ActingAs(const passwd& account)
        : m_acting(::setegid(account.pw_gid) == 0 && ::seteuid(account.pw_uid) == 0)
    {
    }
    ~ActingAs()
    {
        ::seteuid(0);
        ::setegid(0);
    }
    bool acting() const { return m_acting; }

private:
    bool m_acting;
};

TEST(PreFlightAnswerTest, WhatCannotBeLookedAtIsNeitherThereNorMissing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "looks at a home as another account: needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("carol"));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(home).constData(), 0755);
    dir.write(QStringLiteral("carol/notes.txt"), "readable\n", 0644);
    dir.write(QStringLiteral("carol/Documents/backup.bin"), "carol's own\n", 0600);
    ::chmod(QFile::encodeName(home + QStringLiteral("/Documents")).constData(), 0700);

    const QByteArray request = json::encode(
        PreFlightConflictRequest{{QStringLiteral("~/notes.txt"), QStringLiteral("~/Documents/backup.bin"),
                                  QStringLiteral("~/Documents/new.txt"), QStringLiteral("~/missing.txt")},
                                 QStringLiteral("R1")},
        json::Format::Compact);
    MachineAccounts accounts;
    accounts.accounts = {{QStringLiteral("carol"), QStringLiteral("Carol"), home, false, false, false,
                          {{QStringLiteral("documents"), QStringLiteral("~/Documents")}}}};
    accounts.chosen = QStringLiteral("carol");
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

    std::optional<PreFlightAnswer::Exchange> exchange;
    {
        const ActingAs running(*nobody);
        ASSERT_TRUE(running.acting());
        exchange = PreFlightAnswer::answer(request, ReceivedPathRule(home), now, std::nullopt, false, accounts);
    }
    PreFlightConflictResponse answer = json::decode<PreFlightConflictResponse>(exchange->encoded());
    // Only what could be looked at is a conflict; the two files in the folder nobody may search
    // are unknown, the file that is not there is missing.
    ASSERT_EQ(answer.conflicts.size(), 1);
    EXPECT_EQ(answer.conflicts.front().path, QStringLiteral("~/notes.txt"));
    EXPECT_EQ(answer.uncheckedPaths, 2);
    ASSERT_TRUE(answer.accounts);
    EXPECT_FALSE(answer.accounts->chosenHasFiles) << "an unreadable documents folder is not an empty one";
    EXPECT_EQ(answer.accounts->chosenFilesUnchecked, true);

    // What the helper tells of them counts: a file it found is a conflict in the order asked, one
    // it found missing is none, and only what it could not tell stays unknown.
    PreFlightAnswer::Exchange helped = *exchange;
    const QDateTime theirs = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    helped.learn({HelperFileStatus{true, theirs, 12}, HelperFileStatus{false, std::nullopt, std::nullopt}}, now);
    ASSERT_EQ(helped.answer.conflicts.size(), 2);
    EXPECT_EQ(helped.answer.conflicts.at(1),
              (ConflictSummary{QStringLiteral("~/Documents/backup.bin"), 0, 12, now, theirs, std::nullopt}));
    EXPECT_FALSE(helped.answer.uncheckedPaths);
    helped = *exchange;
    helped.learn({HelperFileStatus{}, HelperFileStatus{false, std::nullopt, std::nullopt}}, now);
    EXPECT_EQ(helped.answer.conflicts.size(), 1);
    EXPECT_EQ(helped.answer.uncheckedPaths, 1) << "what the helper could not tell stays unknown";

    // Looked at by one who may, the same folder has files, and everything is told.
    answer = PreFlightAnswer::answer(request, ReceivedPathRule(home), now, std::nullopt, false, accounts).answer;
    EXPECT_EQ(answer.conflicts.size(), 2);
    EXPECT_FALSE(answer.uncheckedPaths);
    EXPECT_EQ(answer.accounts->chosenHasFiles, true);
    EXPECT_FALSE(answer.accounts->chosenFilesUnchecked);
}

// A file the source places beside another takes, of the names it may take, the first one this
// home has nothing at; two such files never get one name, whatever its letter case.
TEST(PreFlightAnswerTest, NamesWhereEachFileBesideAnotherWouldLand)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("bob"));
    dir.write(QStringLiteral("bob/Documents/x (from Documents).txt"), "bob's own\n");
    dir.mkdir(QStringLiteral("bob/Documents/y (from Documents)"));
    PreFlightConflictRequest question{{QStringLiteral("~/Documents/x (from Documents).txt")}, QStringLiteral("R2")};
    question.besideNames = QList<QStringList>{
        {"~/Documents/x (from Documents).txt", "~/Documents/x (from Documents, 2).txt"},
        {"~/Documents/X (From Documents, 2).txt", "~/Documents/X (From Documents, 3).txt"},
        {"~/Documents/y (from Documents)", "~/Documents/y (from Documents, 2)"},
        {"~/Documents/z (from Documents).txt"},
        {"~/Documents/x (from Documents).txt"},
        // The program's own places are never a file's.
        {"~/.local/share/zuvo/x (from zuvo)"},
    };
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const PreFlightConflictResponse answer =
        PreFlightAnswer::answer(json::encode(question, json::Format::Compact), ReceivedPathRule(home), now,
                                std::nullopt)
            .answer;
    EXPECT_EQ(answer.placedBeside,
              (QStringList{"~/Documents/x (from Documents, 2).txt", "~/Documents/X (From Documents, 3).txt",
                           "~/Documents/y (from Documents, 2)", "~/Documents/z (from Documents).txt", "", ""}));
    // What exists there is still told, for a source that does not know better.
    ASSERT_EQ(answer.conflicts.size(), 1);

    question.besideNames.reset();
    EXPECT_FALSE(PreFlightAnswer::answer(json::encode(question, json::Format::Compact), ReceivedPathRule(home), now,
                                         std::nullopt)
                     .answer.placedBeside)
        << "not asked, not told";
}

TEST(PreFlightAnswerTest, OnlyTheAccountsOwnHomeRootOrTheHelperLetTheProgramReceiveIntoAnOwnedHome)
{
    const ReceivingHomeAccess::RunningAccount bob{QStringLiteral("bob"), QStringLiteral("/home/bob"), false};
    const ReceivingHomeAccess::RunningAccount root{QStringLiteral("root"), QStringLiteral("/root"), true};
    struct Case {
        const char* name;
        ReceivingHomeAccess::RunningAccount running;
        const char* account;
        const char* home;
        bool helperAnswers;
        bool writable;
        // Whether the helper was asked at all.
        bool asked;
    };
    const Case cases[] = {
        {"its own account", bob, "bob", "/home/bob", false, true, false},
        {"its own home under another name", bob, "robert", "/home/bob/", false, true, false},
        {"another account, no helper", bob, "carol", "/home/carol", false, false, true},
        {"another account through the helper", bob, "carol", "/home/carol", true, true, true},
        // An account's own home only: no account of this computer owns this one.
        {"root, into a home the account does not own", root, "carol", "/home/carol", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connector = std::make_shared<test::FakeHelperConnector>();
        connector->reachable = c.helperAnswers;
        HelperInstaller helper(connector);
        const std::optional<HomeAccess> access = test::run(ReceivingHomeAccess::judge(
            c.running, QString::fromLatin1(c.account), QString::fromLatin1(c.home), helper));
        ASSERT_TRUE(access);
        const std::optional<QString> unowned =
            c.running.isRoot && !c.writable ? std::optional(QString::fromLatin1(c.home)) : std::nullopt;
        EXPECT_EQ(*access, (HomeAccess{QString::fromLatin1(c.account), c.running.loginName, c.writable, unowned}));
        EXPECT_EQ(connector->connections > 0, c.asked);
    }
    EXPECT_EQ((HomeAccess{QStringLiteral("carol"), QStringLiteral("bob"), false}).refusalHere(),
              QStringLiteral("zuvo on this computer runs as bob and cannot write into carol's home. Install the "
                             "privileged helper, or run zuvo as carol."));
    EXPECT_EQ((HomeAccess{QStringLiteral("carol"), QStringLiteral("root"), false, QStringLiteral("/srv/carol")})
                  .refusalThere(),
              QStringLiteral("On the new computer, carol's home folder /srv/carol does not belong to carol, so zuvo "
                             "receives nothing there. Choose another account there, or make the folder carol's."));
}

} // namespace
} // namespace zuvo
