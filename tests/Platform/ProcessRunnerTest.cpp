#include "Platform/ProcessRunner.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRunner, GivesTheOutputOfASuccessfulProgramExactly)
{
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/echo"), {QStringLiteral("hello world")}),
              QStringLiteral("hello world\n"));
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/true"), {}), QString());
}

TEST(ProcessRunner, ArgumentsArriveUnchangedAndNoShellIsInvolved)
{
    const QStringList args = {QStringLiteral("--file=-"), QStringLiteral("two words"), QStringLiteral("$HOME"),
                              QStringLiteral("; echo injected")};
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/usr/bin/printf"), QStringList{QStringLiteral("[%s]")} + args),
              QStringLiteral("[--file=-][two words][$HOME][; echo injected]"));
}

TEST(ProcessRunner, FailuresGiveNothing)
{
    const std::vector<std::pair<QString, QStringList>> cases = {
        {QStringLiteral("/bin/false"), {}},
        {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo result; exit 1")}},
        {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}},
        {QStringLiteral("/nonexistent/tool"), {}},
        {QStringLiteral("echo"), {QStringLiteral("relative paths are not looked up")}},
        {QStringLiteral("/usr/bin/printf"), {QStringLiteral("\\377\\376")}},
    };
    for (const auto& [program, args] : cases)
        EXPECT_FALSE(ProcessRunner::run(program, args)) << program.toStdString() << " " << args.join(u' ').toStdString();
}

TEST(ProcessRunner, StandardErrorIsDiscardedAndInputIsEmpty)
{
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo oops >&2")}),
              QString());
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/cat"), {}), QString());
}

TEST(ProcessRunner, LargeOutputIsDrainedWhileTheProgramRuns)
{
    const auto output = ProcessRunner::run(QStringLiteral("/usr/bin/head"),
                                           {QStringLiteral("-c"), QStringLiteral("1000000"), QStringLiteral("/dev/zero")});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->size(), 1000000);
}

TEST(ProcessRunner, AProgramPastItsTimeOutIsKilled)
{
    EXPECT_FALSE(ProcessRunner::run(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 200ms));
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/echo"), {QStringLiteral("quick")}, 10s), QStringLiteral("quick\n"));
}

} // namespace
} // namespace zuvo
