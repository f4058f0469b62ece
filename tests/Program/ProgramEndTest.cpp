// The program itself, offscreen, ended by the signals that end programs.
#include "support/TempDir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Whether the process `pid` has `number` caught: its handler is in place.
bool catches(pid_t pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1u;
    }
    return false;
}

// The program's status once it has ended, reaped here and nowhere else; nothing when it is still
// running.
std::optional<int> endedWith(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid ? std::optional(status) : std::nullopt;
}

// Ended by SIGTERM, then by signal after signal, as a service manager that is not kept waiting
// or a person pressing Ctrl+C again does, until it is gone: the program ends the way it began to,
// with its own status, and leaves no temporary folder of its own.
TEST(ProgramEndTest, SignalsWhileTheProgramEndsWaitForItsEnd)
{
    test::TempDir dir;
    const QString temporary = dir.mkdir(QStringLiteral("tmp"));
    // This environment, but for where the program keeps its files and how it shows its window.
    const std::array replaced{"TMPDIR=", "HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "QT_QPA_PLATFORM="};
    std::vector<QByteArray> environment;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        if (std::none_of(replaced.begin(), replaced.end(), [&](const char* name) { return entry.startsWith(name); }))
            environment.push_back(entry);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("TMPDIR=" + QFile::encodeName(temporary));
    environment.push_back("HOME=" + QFile::encodeName(dir.mkdir(QStringLiteral("home"))));
    environment.push_back("XDG_DATA_HOME=" + QFile::encodeName(dir.mkdir(QStringLiteral("home/.local/share"))));
    environment.push_back("XDG_CONFIG_HOME=" + QFile::encodeName(dir.mkdir(QStringLiteral("home/.config"))));
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const QByteArray output = QFile::encodeName(dir.file(QStringLiteral("output.txt")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char program[] = ZUVO_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!catches(pid, SIGTERM) && !(status = endedWith(pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(status) << "it ended by itself: " << dir.read(QStringLiteral("output.txt")).toStdString();
    ASSERT_TRUE(catches(pid, SIGTERM)) << "it did not start in time";

    // The zombie keeps its number until it is reaped here: no other process is ever signalled.
    int sent = 0;
    for (int number = SIGTERM; !(status = endedWith(pid)) && std::chrono::steady_clock::now() < deadline;
         number = number == SIGTERM ? SIGINT : SIGTERM) {
        ASSERT_EQ(::kill(pid, number), 0);
        ++sent;
        std::this_thread::sleep_for(1ms);
    }
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "it did not end";
    }
    EXPECT_GT(sent, 1);
    EXPECT_TRUE(WIFEXITED(*status)) << "killed by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0)
                                    << " after " << sent << " signals";
    if (WIFEXITED(*status)) {
        EXPECT_EQ(WEXITSTATUS(*status), 0) << dir.read(QStringLiteral("output.txt")).toStdString();
    }
    QStringList left = QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.removeIf([](const QString& name) { return !name.contains(QLatin1String("zuvo-")); });
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace zuvo
