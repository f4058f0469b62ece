#include "Platform/AccountIdentity.h"
#include "Platform/ProcessRunner.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestAccount.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

const QString kShell = QStringLiteral("/bin/sh");

QStringList shell(const QString& script)
{
    return {QStringLiteral("-c"), script};
}

// Root runs a program as another account with that account's ids and groups alone, and what
// root holds open stays behind; a program of that account's is never root's to run; and what
// the account's program prints or how long it runs is bounded.
TEST(ProcessRunner, RootRunsAProgramAsAnotherAccountWithItsRightsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking on another account needs root";
    test::TestAccount ann;
    ASSERT_TRUE(ann.isValid());
    const std::optional<AccountIdentity> account = AccountIdentity::of(ann.uid());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, ann.name());
    EXPECT_EQ(account->homeFolder, ann.home());
    EXPECT_EQ(account->groups, std::vector<gid_t>{ann.gid()});

    test::TempDir dir;
    const int held = ::open(QFile::encodeName(dir.write(QStringLiteral("roots"), "secret", 0600)).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString ids = QStringLiteral("/usr/bin/id -u; /usr/bin/id -g; /usr/bin/id -G; "
                                       "[ -e /proc/self/fd/%1 ] && echo held || echo closed")
                            .arg(held);
    const ProcessOutcome asAnn = ProcessRunner::executeAs(*account, kShell, shell(ids), environment, 30s, 1024);
    ::close(held);
    EXPECT_TRUE(asAnn.succeeded()) << asAnn.errorDescription.toStdString();
    EXPECT_EQ(asAnn.standardOutput,
              QByteArray::number(ann.uid()) + '\n' + QByteArray::number(ann.gid()) + '\n' + QByteArray::number(ann.gid())
                  + "\nclosed\n");

    // Her program runs as her, never as root.
    const QString hers = ann.file(QStringLiteral("tool"));
    QFile tool(hers);
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n/usr/bin/id -u\n");
    tool.close();
    ASSERT_EQ(::chmod(QFile::encodeName(hers).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(hers).constData(), ann.uid(), ann.gid()), 0);
    EXPECT_EQ(ProcessRunner::executeAs(*account, hers, {}, environment, 30s, 1024).standardOutput,
              QByteArray::number(ann.uid()) + '\n');
    const ProcessOutcome asRoot = ProcessRunner::execute(hers, {});
    EXPECT_EQ(asRoot.ending, ProcessOutcome::Ending::failedToStart);
    EXPECT_EQ(asRoot.errorDescription, ann.home() + QStringLiteral(" belongs to another account (%1)").arg(ann.name()));

    // What she controls need not end or stop printing.
    const ProcessOutcome endless =
        ProcessRunner::executeAs(*account, kShell, shell(QStringLiteral("exec /usr/bin/yes")), environment, 60s, 1024 * 1024);
    EXPECT_EQ(endless.ending, ProcessOutcome::Ending::printedTooMuch);
    EXPECT_FALSE(endless.succeeded());
    const ProcessOutcome slow =
        ProcessRunner::executeAs(*account, kShell, shell(QStringLiteral("exec /bin/sleep 60")), environment, 200ms, 1024);
    EXPECT_EQ(slow.ending, ProcessOutcome::Ending::timedOut);
}

} // namespace
} // namespace zuvo
