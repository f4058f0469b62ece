/*
 * Tests RunningProcesses against a fake process table built in a temporary folder, and then
 * against the system's own. The fixture gives each pid folder a comm file and a NUL-separated
 * cmdline, and it adds a folder named self and a plain file. A name matches a comm, the file name
 * of the first cmdline argument, or the file name of an exe link's target. Only folders owned by
 * the given account count.
 */
#include "Platform/RunningProcesses.h"

#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuvo {
namespace {

class RunningProcessesTest : public ::testing::Test {
protected:
    RunningProcessesTest()
    {
        // The explicit lengths keep the embedded NUL bytes that a C string would cut off. For
        // example, 35 is 24 path characters, a NUL, "-P", a NUL and "default".
        process("101", "firefox\n", QByteArray("/usr/lib/firefox/firefox\0-P\0default", 35));
        // The comm is a shortened name, while cmdline holds the full path; either form must match.
        process("202", "Arc Helper (Re\n", QByteArray("/opt/Arc/Arc Helper (Renderer)\0--type=renderer\0", 47));
        // An empty cmdline, so this program is known only from its comm and from the exe link
        // added below.
        process("303", "kworker/0:1\n", {});
        process("self", "Safari\n", QByteArray("Safari\0", 7));
        dir.write("cpuinfo", "not a process");
        EXPECT_EQ(::symlink("/usr/bin/chromium", QFile::encodeName(dir.file("303/exe")).constData()), 0);
    }

    void process(const QString& pid, const QByteArray& comm, const QByteArray& commandLine)
    {
        dir.write(pid + QStringLiteral("/comm"), comm);
        dir.write(pid + QStringLiteral("/cmdline"), commandLine);
    }

    test::TempDir dir;
};

TEST_F(RunningProcessesTest, MatchesACommandOrProgramNameExactly)
{
    const RunningProcesses processes(dir.path(), ::geteuid());
    const struct {
        const char* name;
        bool running;
    } cases[] = {
        {"firefox", true},
        {"Firefox", false},
        {"fire", false},
        {"Arc Helper (Renderer)", true},
        {"Arc Helper (Re", true},
        {"chromium", true},
        {"kworker/0:1", true},
        {"Safari", false}, // not a process folder
        {"", false},
    };
    // Matching is exact and case-sensitive: no prefixes, and an empty name never matches.
    for (const auto& c : cases)
        EXPECT_EQ(processes.isRunning(QString::fromUtf8(c.name)), c.running) << c.name;
}

TEST_F(RunningProcessesTest, OnlyTheUsersOwnProcessesCount)
{
    // The fake folders belong to the account running the test, so any other uid sees none of them.
    const RunningProcesses someoneElse(dir.path(), ::geteuid() + 4242);
    EXPECT_FALSE(someoneElse.isRunning(QStringLiteral("firefox")));
}

TEST(RunningProcesses, FindsThisTestProgramInTheSystemsTable)
{
    // On the system's own table, this test binary's own file name must be found.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_TRUE(RunningProcesses().isRunning(program)) << program.toStdString();
    EXPECT_FALSE(RunningProcesses().isRunning(QStringLiteral("no-such-program-anywhere")));
}

} // namespace
} // namespace zuvo
