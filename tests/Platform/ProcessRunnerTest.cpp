/*
 * Exercises ProcessRunner's two entry points. run yields the program's standard output as text
 * only when the program exits with status 0, and nothing otherwise. execute returns a
 * ProcessOutcome telling how the program ended, its exit code, its raw output and an error
 * description. The cases require that arguments reach the program unparsed and that programs are
 * named by absolute path. They also require that standard input is empty unless given, that large
 * input and output flow while the program runs, and that a timeout kills the program along with
 * what it started. Two helpers scan /proc to confirm that such leftovers are gone.
 */
#include "Platform/ProcessRunner.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// The processes whose command line holds `marker`, zombies left out.
QStringList processesWith(const QByteArray& marker)
{
    QStringList found;
    // Each numeric entry of /proc is a process, and non-numeric names such as self give 0 from
    // toInt and are passed over. A zombie's cmdline reads empty, which is how zombies drop out.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (pid.toInt() > 0 && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(marker))
            found.append(pid);
    }
    return found;
}

// Whether the process `pid` is gone, or left only as a zombie its new parent has not reaped yet.
bool hasEnded(pid_t pid)
{
    // Signal 0 sends nothing and only checks that the process exists. ESRCH means there is no such
    // process, while another error such as EPERM means it still exists.
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    // In /proc/<pid>/stat the state letter follows the parenthesised command name, so ") Z " marks
    // a zombie.
    return status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ");
}

TEST(ProcessRunner, GivesTheOutputOfASuccessfulProgramExactly)
{
    // Output comes back byte for byte, trailing newline included. A program that prints nothing
    // gives an empty string, not an empty result.
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/echo"), {QStringLiteral("hello world")}),
              QStringLiteral("hello world\n"));
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/true"), {}), QString());
}

TEST(ProcessRunner, ArgumentsArriveUnchangedAndNoShellIsInvolved)
{
    // Each argument holds something a shell would split, expand or run. printf gets them as
    // separate arguments, so they come back verbatim between brackets.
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
    // Each case must give an empty result: a nonzero exit even after printing, a killing signal, a
    // missing program, a bare name that is not searched for, and output bytes that are not valid
    // UTF-8.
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
    // A program that writes only to standard error still succeeds, with empty output. cat
    // returning at once shows its input is already at end of file.
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo oops >&2")}),
              QString());
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/cat"), {}), QString());
}

TEST(ProcessRunner, TheProgramGetsTheEnvironmentGivenOrElseThisProcesssOwn)
{
    // A default QProcessEnvironment passed explicitly replaces the whole environment, so env
    // prints only the one variable inserted.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ONLY"), QStringLiteral("this one"));
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/usr/bin/env"), {}, std::nullopt, environment),
              QStringLiteral("ONLY=this one\n"));

    // The variable is set just before the call and removed right after it, so only this call can
    // see it.
    qputenv("ZUVO_RUNNER_INHERITED", "yes");
    const auto inherited = ProcessRunner::run(QStringLiteral("/usr/bin/env"), {});
    qunsetenv("ZUVO_RUNNER_INHERITED");
    ASSERT_TRUE(inherited);
    EXPECT_TRUE(inherited->contains(QStringLiteral("ZUVO_RUNNER_INHERITED=yes\n")));
}

TEST(ProcessRunner, LargeOutputIsDrainedWhileTheProgramRuns)
{
    // A million bytes is far more than a pipe buffers, so the run would stall if output were only
    // read after the program ended.
    const auto output = ProcessRunner::run(QStringLiteral("/usr/bin/head"),
                                           {QStringLiteral("-c"), QStringLiteral("1000000"), QStringLiteral("/dev/zero")});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->size(), 1000000);
}

TEST(ProcessRunner, AProgramPastItsTimeOutIsKilled)
{
    // A 200 ms limit against a 30-second sleep shows the kill. The quick echo under a 10-second
    // limit shows that a limit alone does not make a run fail.
    EXPECT_FALSE(ProcessRunner::run(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 200ms));
    EXPECT_EQ(ProcessRunner::run(QStringLiteral("/bin/echo"), {QStringLiteral("quick")}, 10s), QStringLiteral("quick\n"));
}

// What a program started and left running, a wrapper's tool or a shell's job, ends with it however
// it ends, also when it does not heed SIGTERM.
TEST(ProcessRunner, WhatAProgramStartedEndsWithIt)
{
    using Ending = ProcessOutcome::Ending;
    // timeout is how long the shell may run, with nullopt leaving it to end on its own; ending is
    // what execute must report.
    const struct {
        const char* name;
        // Starts the sleep whose process id it notes in $1; the sleep's length is $2.
        const char* script;
        std::optional<std::chrono::milliseconds> timeout;
        Ending ending;
    } cases[] = {
        {"left running by a program that ended", "sleep \"$2\" & echo $! > \"$1\"", std::nullopt, Ending::exited},
        {"waited for by a program past its time", "sleep \"$2\" & echo $! > \"$1\"; wait", 500ms, Ending::timedOut},
        {"deaf to SIGTERM, as the program is", "trap '' TERM; sleep \"$2\" & echo $! > \"$1\"; wait", 500ms,
         Ending::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString noted = dir.file(QStringLiteral("sleep.pid"));
        // A length no other sleep on the machine has, to find this one by.
        const QByteArray length = "600." + QByteArray::number(QRandomGenerator::global()->bounded(1'000'000'000));
        // With -c, the first word after the script becomes $0 (here "sh"), so the pid file and the
        // length arrive as $1 and $2.
        const QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(c.script), QStringLiteral("sh"), noted,
                                    QString::fromLatin1(length)};
        const ProcessOutcome outcome = ProcessRunner::execute(QStringLiteral("/bin/sh"), arguments, c.timeout);
        EXPECT_EQ(outcome.ending, c.ending);
        // Noted unless its time was up first.
        const pid_t sleep = pid_t(dir.read(QStringLiteral("sleep.pid")).trimmed().toInt());
        if (c.ending == Ending::exited) {
            EXPECT_GT(sleep, 0);
        }
        if (sleep > 0) {
            // The noted sleep is given time to end, and it counts as ended once it is only an
            // unreaped zombie.
            EXPECT_TRUE(test::waitUntil([&] { return hasEnded(sleep); }));
        }
        // Whether or not a pid was noted, no process whose command line holds this run's unique
        // length may remain.
        EXPECT_EQ(processesWith(length), QStringList());
    }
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
    // A shell killing itself with signal 9 counts as crashed, with exitCode holding 9 and no
    // output. A bare program name fails to start instead of being looked up.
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
        // succeeded holds exactly for a normal exit with code 0.
        EXPECT_EQ(outcome.succeeded(), c.ending == Ending::exited && c.exitCode == 0);
        // Among these cases only a failure to start carries an error description; the timeout
        // below must carry one too.
        EXPECT_EQ(outcome.errorDescription.isEmpty(), c.ending != Ending::failedToStart) << c.program.toStdString();
    }

    const ProcessOutcome slow = ProcessRunner::execute(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 100ms);
    EXPECT_EQ(slow.ending, Ending::timedOut);
    EXPECT_FALSE(slow.errorDescription.isEmpty());

    // utf8Output is checked on a hand-built outcome: bytes that are not valid UTF-8 give no text,
    // and a valid UTF-8 sequence decodes to the same text.
    ProcessOutcome garbled;
    garbled.standardOutput = "\xff\xfe";
    EXPECT_FALSE(garbled.utf8Output());
    garbled.standardOutput = "caf\xc3\xa9";
    EXPECT_EQ(garbled.utf8Output(), QString::fromUtf8("caf\xc3\xa9"));
}

} // namespace
} // namespace zuvo
