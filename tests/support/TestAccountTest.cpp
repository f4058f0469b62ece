/*
 * Checks that a TestAccount is removed with its group and home while a process started as it is
 * still running, and that this process is then ended. Also checks that an account left behind by a
 * process that exited without destroying its TestAccount is removed when the next one is made.
 * Both tests are skipped unless the effective user id is 0.
 */
#include "support/TestAccount.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace zuvo::test {
namespace {

bool accountExists(const QString& name)
{
    return ::getpwnam(QFile::encodeName(name).constData()) != nullptr;
}

bool groupExists(const QString& name)
{
    return ::getgrnam(QFile::encodeName(name).constData()) != nullptr;
}

// Whether `pid` takes `uid` as its real user id within a few seconds.
bool runsAs(pid_t pid, uid_t uid)
{
    // The Uid line of /proc status lists the real, effective, saved and filesystem ids, separated
    // by tabs. With a tab on each side, only the first field matches, and only as a whole, so uid
    // 10 never matches 100.
    const QByteArray wanted = "Uid:\t" + QByteArray::number(uid) + '\t';
    // 1000 tries 10 ms apart give at most about ten seconds; a status file not yet readable is
    // simply tried again.
    for (int tries = 0; tries < 1000; ++tries) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(wanted))
            return true;
        QThread::msleep(10);
    }
    return false;
}

class TestAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "adding accounts needs root";
    }
};

TEST_F(TestAccountTest, GoesWithItsGroupAndHomeWhileAProcessItStartedStillRunsAsIt)
{
    QString name;
    QString home;
    // Declared outside the block so that it outlives the account and can still be waited for
    // afterwards.
    QProcess process;
    {
        TestAccount account;
        ASSERT_TRUE(account.isValid());
        name = account.name();
        home = account.home();
        EXPECT_TRUE(groupExists(name));
        process.start(QStringLiteral("/usr/bin/setpriv"),
                      {QStringLiteral("--reuid=%1").arg(account.uid()), QStringLiteral("--regid=%1").arg(account.gid()),
                       QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("/bin/sleep"),
                       QStringLiteral("600")});
        ASSERT_TRUE(process.waitForStarted());
        // setpriv is started as root and takes the account's ids only then.
        ASSERT_TRUE(runsAs(pid_t(process.processId()), account.uid()));
    }
    EXPECT_FALSE(accountExists(name));
    EXPECT_FALSE(groupExists(name));
    EXPECT_FALSE(QFileInfo::exists(home));
    EXPECT_TRUE(process.waitForFinished(5000)) << "the process the test started was ended";
}

TEST_F(TestAccountTest, AnAccountWhoseTestDiedIsRemovedByTheNextOne)
{
    QProcess died;
    died.start(QStringLiteral(ZUVO_TEST_ACCOUNT_LEFT_BEHIND), {});
    ASSERT_TRUE(died.waitForFinished(60000));
    ASSERT_EQ(died.exitCode(), 0);
    const QString name = QString::fromUtf8(died.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(accountExists(name));
    // Read now, while the entry still exists; making the next account removes it.
    const QString home = QFile::decodeName(::getpwnam(QFile::encodeName(name).constData())->pw_dir);

    const TestAccount next;
    EXPECT_TRUE(next.isValid());
    EXPECT_FALSE(accountExists(name));
    EXPECT_FALSE(groupExists(name));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(home).path())) << "its temporary folder goes too";
}

} // namespace
} // namespace zuvo::test
