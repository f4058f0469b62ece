// How a process of the program ends: the signals that end programs end it as its Quit does, its
// temporary folder goes with it however busy its jobs still are, and a start removes what
// processes that no longer run left.
#include "Platform/AppPaths.h"
#include "Platform/TerminationSignals.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// What a folder holds, hidden entries too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Whether the process `pid` is gone, or left only as a zombie its new parent has not reaped yet.
bool hasEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ");
}

class EndOfProcessTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The probes' temporary folder.
    QString temporary = dir.mkdir(QStringLiteral("tmp"));

    std::unique_ptr<QProcess> startProbe(const char* mode)
    {
        auto probe = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        probe->setProcessEnvironment(environment);
        probe->setProgram(QStringLiteral(ZUVO_END_OF_PROCESS_PROBE));
        probe->setArguments({QString::fromLatin1(mode)});
        probe->start();
        EXPECT_TRUE(probe->waitForStarted()) << probe->errorString().toStdString();
        return probe;
    }

    // The probe's next line of output; empty when it ended first.
    static QByteArray lineOf(QProcess& probe)
    {
        while (!probe.canReadLine()) {
            if (!probe.waitForReadyRead(30'000))
                return {};
        }
        return probe.readLine().trimmed();
    }
};

// A process that ends while its jobs still write into its temporary folder, one of them a
// program it runs through a wrapper, leaves neither the folder nor the program or its wrapper
// behind.
TEST_F(EndOfProcessTest, AProcessEndingWhileItsJobsStillWriteLeavesNeitherItsFolderNorItsPrograms)
{
    // It came out right one time in ten, so a few runs show it.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const auto probe = startProbe("busy");
        const QByteArray program = lineOf(*probe);
        ASSERT_TRUE(program.startsWith("program ")) << program.toStdString();
        const QList<QByteArray> ids = program.mid(8).split(' ');
        ASSERT_EQ(ids.size(), 2) << program.toStdString();
        const pid_t wrapper = pid_t(ids.at(0).toInt());
        const pid_t tool = pid_t(ids.at(1).toInt());
        ASSERT_GT(wrapper, 0);
        ASSERT_GT(tool, 0);
        const QString folder = QFile::decodeName(lineOf(*probe));
        ASSERT_TRUE(folder.startsWith(temporary + QStringLiteral("/zuvo-"))) << folder.toStdString();
        ASSERT_TRUE(probe->waitForFinished(30'000));
        EXPECT_EQ(probe->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe->exitCode(), 0);

        for (const pid_t pid : {wrapper, tool}) {
            EXPECT_TRUE(test::waitUntil([&] { return hasEnded(pid); })) << "the program it ran was stopped";
            if (!hasEnded(pid))
                ::kill(pid, SIGKILL);
        }
        EXPECT_EQ(entriesOf(temporary), QStringList());
    }
}

// Removed while the process runs (by a cleaner of the temporary folder that does not heed its
// lock), the folder is not made again, also where another folder has taken its name since:
// what the process makes or writes there fails and says so, and its end removes no other
// folder.
TEST_F(EndOfProcessTest, AFolderRemovedWhileItsProcessRunsIsNotMadeAgain)
{
    const struct {
        const char* name;
        bool takenByAnother;
    } cases[] = {{"gone", false}, {"another folder of its name", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probe = startProbe("removed");
        const QString folder = QFile::decodeName(lineOf(*probe));
        ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        if (c.takenByAnother) {
            // Open to anyone's writing, and another account's where it can be.
            ASSERT_TRUE(QDir().mkdir(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            }
        }
        probe->write("go\n");
        const QByteArray removed = QFile::encodeName(folder) + " has been removed";
        EXPECT_EQ(lineOf(*probe), "held: " + removed);
        EXPECT_EQ(lineOf(*probe), "opened: " + removed);
        EXPECT_EQ(lineOf(*probe), "made: no");
        EXPECT_EQ(lineOf(*probe), "root: " + removed);
        ASSERT_TRUE(probe->waitForFinished(30'000));
        EXPECT_EQ(probe->exitCode(), 0);

        if (c.takenByAnother) {
            EXPECT_EQ(entriesOf(temporary), QStringList{QFileInfo(folder).fileName()});
            EXPECT_EQ(entriesOf(folder), QStringList());
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        EXPECT_EQ(entriesOf(temporary), QStringList());
    }
}

// Stopped by a service manager, interrupted in its terminal or left by the end of its session,
// a process ends as its Quit ends it: with its own status, its temporary folder removed.
TEST_F(EndOfProcessTest, TheSignalsThatEndProgramsEndItAsItsQuitDoes)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(number));
        const auto probe = startProbe("signals");
        const QString folder = QFile::decodeName(lineOf(*probe));
        ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        ASSERT_EQ(::kill(pid_t(probe->processId()), number), 0);
        EXPECT_EQ(lineOf(*probe), "ended " + QByteArray::number(number));
        ASSERT_TRUE(probe->waitForFinished(30'000));
        EXPECT_EQ(probe->exitStatus(), QProcess::NormalExit) << "not killed by the signal";
        EXPECT_EQ(probe->exitCode(), 0);
        EXPECT_EQ(entriesOf(temporary), QStringList());
    }
}

// A second signal, and more, while the process ends (as a service manager that is not kept
// waiting, or a person pressing Ctrl+C again, sends them) wait for the end under way: the process
// ends with its own status, its temporary folder removed, however late they come.
TEST_F(EndOfProcessTest, MoreSignalsWhileItEndsWaitForTheEnd)
{
    const auto probe = startProbe("ending");
    const QString folder = QFile::decodeName(lineOf(*probe));
    ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    const auto pid = pid_t(probe->processId());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(lineOf(*probe), "ended " + QByteArray::number(SIGTERM));
    ASSERT_EQ(lineOf(*probe), "ending");
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ASSERT_EQ(::kill(pid, number), 0);
    probe->write("\n");
    ASSERT_EQ(lineOf(*probe), "caught no more") << "the end went on";
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ASSERT_EQ(::kill(pid, number), 0);
    probe->write("\n");
    ASSERT_TRUE(probe->waitForFinished(30'000));
    EXPECT_EQ(probe->exitStatus(), QProcess::NormalExit) << "not killed by a later signal";
    EXPECT_EQ(probe->exitCode(), 0);
    EXPECT_EQ(entriesOf(temporary), QStringList()) << "its temporary folder went with it";
}

TEST_F(EndOfProcessTest, TheSignalsArriveOnTheEventLoopAndEndNothingWhileTheyAreCaught)
{
    TerminationSignals termination;
    ASSERT_TRUE(termination.isCatching());
    QList<int> received;
    QObject::connect(&termination, &TerminationSignals::received, [&](int number) { received.append(number); });
    for (const int number : {SIGHUP, SIGTERM, SIGINT})
        ASSERT_EQ(::raise(number), 0);
    EXPECT_TRUE(received.isEmpty()) << "nothing happens inside the handler";
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (QList<int>{SIGHUP, SIGTERM, SIGINT}));
}

// A start removes the private temporary folders of this account's processes that no longer run;
// a folder whose process still runs holds its lock and stays, and so does everything else.
TEST_F(EndOfProcessTest, AStartRemovesTheFoldersOfProcessesThatNoLongerRunAndNothingElse)
{
    const test::ScopedEnv tmpdir("TMPDIR", temporary.toLocal8Bit());
    dir.write(QStringLiteral("tmp/zuvo-Ab12Cd/settings/desktop.ini"), "[interface]\n");
    dir.write(QStringLiteral("tmp/zuvo-Ef34Gh/zuvo-tools-Xy56Zw/npm_config_logs_dir/debug.log"), "npm\n");
    const QString running = dir.mkdir(QStringLiteral("tmp/zuvo-Ij78Kl"));
    dir.write(QStringLiteral("tmp/zuvo-Ij78Kl/in-use"), "in use\n");
    const QStringList others{QStringLiteral("zuvo-tools-Mn90Op"), QStringLiteral("zuvo-mdns.Qr12St"),
                             QStringLiteral("zuvo-Uv"), QStringLiteral(".zuvo-Wx34Yz"), QStringLiteral("other-Ab12Cd")};
    for (const QString& name : others)
        dir.mkdir(QStringLiteral("tmp/") + name);
    dir.write(QStringLiteral("tmp/zuvo-Za56Bc"), "a file of that name");
    // The process that runs holds its folder's lock.
    const int lock = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    QStringList removed = AppPaths::removeAbandonedTempFolders();
    ::close(lock);
    removed.sort();
    EXPECT_EQ(removed,
              (QStringList{temporary + QStringLiteral("/zuvo-Ab12Cd"), temporary + QStringLiteral("/zuvo-Ef34Gh")}));
    QStringList kept = others + QStringList{QStringLiteral("zuvo-Ij78Kl"), QStringLiteral("zuvo-Za56Bc")};
    kept.sort();
    EXPECT_EQ(entriesOf(temporary), kept);
    EXPECT_EQ(dir.read(QStringLiteral("tmp/zuvo-Ij78Kl/in-use")), "in use\n");
}

// A link planted under a folder's name is no folder of this process's: neither it nor what it
// points at goes. Nor does a removal go through a link inside an abandoned folder.
TEST_F(EndOfProcessTest, AStartFollowsNoLinkInTheTemporaryFolder)
{
    const test::ScopedEnv tmpdir("TMPDIR", temporary.toLocal8Bit());
    dir.write(QStringLiteral("kept/document.txt"), "kept\n");
    const QString kept = dir.file(QStringLiteral("kept"));
    ASSERT_TRUE(QFile::link(kept, temporary + QStringLiteral("/zuvo-Li12nk")));
    dir.mkdir(QStringLiteral("tmp/zuvo-Ab12Cd"));
    ASSERT_TRUE(QFile::link(kept, temporary + QStringLiteral("/zuvo-Ab12Cd/inside")));

    EXPECT_EQ(AppPaths::removeAbandonedTempFolders(), QStringList{temporary + QStringLiteral("/zuvo-Ab12Cd")});
    EXPECT_EQ(entriesOf(temporary), QStringList{QStringLiteral("zuvo-Li12nk")});
    EXPECT_EQ(dir.read(QStringLiteral("kept/document.txt")), "kept\n");
}

// Another account's folder is none of this account's to remove, whatever its name.
TEST_F(EndOfProcessTest, AnotherAccountsFolderStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another account";
    const test::ScopedEnv tmpdir("TMPDIR", temporary.toLocal8Bit());
    const QString others = dir.mkdir(QStringLiteral("tmp/zuvo-Nobody"));
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    EXPECT_EQ(AppPaths::removeAbandonedTempFolders(), QStringList());
    EXPECT_TRUE(QFileInfo(others).isDir());
}

} // namespace
} // namespace zuvo
