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

TEST(ProcessRunner, TextGivenForStandardInputIsReadWholeAndEnds)
{
    // More than a pipe holds, so the writing must go on while the program runs.
    const QByteArray input = QByteArray(200'000, 'x') + "end\n";
    const ProcessOutcome outcome =
        ProcessRunner::execute(QStringLiteral("/bin/cat"), {}, 10s,
                               QProcessEnvironment(QProcessEnvironment::InheritFromParent), input);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.standardOutput, input);
    // Without it, standard input is empty.
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/cat"), {}, 10s), QString());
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

TEST(ProcessRunner, TheProgramGetsTheEnvironmentGivenOrElseThisProcesssOwn)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ONLY"), QStringLiteral("this one"));
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/usr/bin/env"), {}, std::nullopt, environment),
              QStringLiteral("ONLY=this one\n"));

    qputenv("ZUVO_RUNNER_INHERITED", "yes");
    const auto inherited = ProcessRunner::run(QStringLiteral("/usr/bin/env"), {});
    qunsetenv("ZUVO_RUNNER_INHERITED");
    ASSERT_TRUE(inherited);
    EXPECT_TRUE(inherited->contains(QStringLiteral("ZUVO_RUNNER_INHERITED=yes\n")));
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

TEST(ProcessRunner, ExecuteTellsHowTheProgramEnded)
{
    using Ending = ProcessOutcome::Ending;
    struct Case {
        QString program;
        QStringList args;
        Ending ending;
        int exitCode;
        QByteArray output;
    };
    const auto sh = [](const char* script) { return QStringList{QStringLiteral("-c"), QString::fromUtf8(script)}; };
    const std::vector<Case> cases = {
        {QStringLiteral("/bin/sh"), sh("echo done"), Ending::exited, 0, "done\n"},
        {QStringLiteral("/bin/sh"), sh("echo partial; exit 3"), Ending::exited, 3, "partial\n"},
        {QStringLiteral("/bin/sh"), sh("kill -9 $$"), Ending::crashed, 9, ""},
        {QStringLiteral("/nonexistent/tool"), {}, Ending::failedToStart, 0, ""},
        {QStringLiteral("sh"), sh("echo relative"), Ending::failedToStart, 0, ""},
    };
    for (const auto& c : cases) {
        const ProcessOutcome outcome = ProcessRunner::execute(c.program, c.args);
        EXPECT_EQ(outcome.ending, c.ending) << c.program.toStdString() << " " << c.args.join(u' ').toStdString();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.args.join(u' ').toStdString();
        EXPECT_EQ(outcome.standardOutput, c.output) << c.args.join(u' ').toStdString();
        EXPECT_EQ(outcome.succeeded(), c.ending == Ending::exited && c.exitCode == 0);
        EXPECT_EQ(outcome.errorDescription.isEmpty(), c.ending != Ending::failedToStart) << c.program.toStdString();
    }

    const ProcessOutcome slow = ProcessRunner::execute(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 100ms);
    EXPECT_EQ(slow.ending, Ending::timedOut);
    EXPECT_FALSE(slow.errorDescription.isEmpty());

    ProcessOutcome garbled;
    garbled.standardOutput = "\xff\xfe";
    EXPECT_FALSE(garbled.utf8Output());
    garbled.standardOutput = "caf\xc3\xa9";
    EXPECT_EQ(garbled.utf8Output(), QString::fromUtf8("caf\xc3\xa9"));
}

} // namespace
} // namespace zuvo
