#include "EngineeringTools/EngineeringToolsDetector.h"
#include "EngineeringTools/ToolRunner.h"

#include "FixtureFiles.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>

namespace zuvo {
namespace {

// Every entry below `folder`, hidden ones included, with its size: what a scan must leave as it
// was.
QMap<QString, qint64> snapshot(const QString& folder)
{
    QMap<QString, qint64> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.insert(QDir(folder).relativeFilePath(it.filePath()), it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    return entries;
}

QMap<QString, QString> environmentRecord(const QByteArray& env)
{
    QMap<QString, QString> variables;
    for (const QByteArray& line : env.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            variables.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return variables;
}

// Whether the process `pid` is gone, or left only as a zombie its new parent has not reaped yet.
bool hasEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ");
}

bool isEmptyFolder(const QString& folder)
{
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A stub tool that writes down its arguments, its environment and the mode of the folder its
// temporary files go to, then leaves a cache, a log and a temporary file wherever the real tool
// would: in the home folder unless told otherwise.
QByteArray stubTool(const QByteArray& writes, const QByteArray& prints)
{
    return "name=$(basename \"$0\")\n"
           "printf '%s\\n' \"$*\" >> \"$RECORDS/$name.args\"\n"
           "env > \"$RECORDS/$name.env\"\n"
           "stat -c %a \"$(dirname \"${TMPDIR:-/tmp/none}\")\" > \"$RECORDS/$name.mode\"\n"
           ": > \"${TMPDIR:-$HOME}/$name.tmp\"\n"
           + writes + prints;
}

// A home folder with Homebrew, npm, pip3, gem, rbenv and pyenv as stubs, found where the scan
// looks for them: on the search path of the environment the application was started with, at
// the Homebrew prefix and in the version managers' places.
struct QuietToolsFixture {
    test::TempDir dir;
    QString home = dir.mkdir(QStringLiteral("home/ann"));
    QString records = dir.mkdir(QStringLiteral("records"));
    QString temporary = dir.mkdir(QStringLiteral("tmp"));
    EngineeringToolsEnvironment environment;

    QuietToolsFixture()
    {
        dir.write(QStringLiteral("home/ann/.npmrc"), "fund=true\n");
        dir.write(QStringLiteral("home/ann/.config/pip/pip.conf"), "[global]\ntimeout = 5\n");
        dir.mkdir(QStringLiteral("home/ann/.rbenv"));
        test::writeScript(dir, QStringLiteral("home/ann/.pyenv/bin/pyenv"), stubTool("", "echo 3.12.1\n"));
        test::writeScript(dir, QStringLiteral("bin/npm"),
                          stubTool("logs=\"${npm_config_logs_dir:-$HOME/.npm/_logs}\"; mkdir -p \"$logs\"; : > \"$logs/debug-0.log\"\n"
                                   "cache=\"${npm_config_cache:-$HOME/.npm}\"; mkdir -p \"$cache\"; "
                                   ": > \"$cache/_update-notifier-last-checked\"\n",
                                   "printf '/usr/lib\\n\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80 npm@10.2.4\\n'\n"));
        test::writeScript(dir, QStringLiteral("bin/pip3"),
                          stubTool("mkdir -p \"${PIP_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pip}/selfcheck\"\n",
                                   "printf 'Package Version\\n------- -------\\npip     23.3\\n'\n"));
        test::writeScript(dir, QStringLiteral("bin/gem"),
                          stubTool("mkdir -p \"${XDG_CACHE_HOME:-$HOME/.cache}/gem/specs\"\n", "printf 'bundler\\nrake\\n'\n"));
        test::writeScript(dir, QStringLiteral("usr/local/bin/brew"),
                          stubTool("mkdir -p \"${HOMEBREW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/Homebrew}/api\" "
                                   "\"${HOMEBREW_LOGS:-$HOME/.cache/Homebrew/Logs}\"\n",
                                   "echo 'Homebrew 4.2.0'\n"));
        test::writeScript(dir, QStringLiteral("tools/rbenv"), stubTool("", "echo 3.2.2\n"));

        environment.homebrewLocations = {{dir.file(QStringLiteral("usr/local")), false}};
        environment.rbenv = dir.file(QStringLiteral("tools/rbenv"));
        environment.processHomeFolder = home;
        environment.architecture = QStringLiteral("x86-64");
        environment.temporaryFolder = temporary;
        // The environment of a user who sends npm's cache into the home and asks it to go online,
        // spelt as npm also understands it.
        QProcessEnvironment started;
        started.insert(QStringLiteral("PATH"), dir.file(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin"));
        started.insert(QStringLiteral("HOME"), home);
        started.insert(QStringLiteral("RECORDS"), records);
        started.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        started.insert(QStringLiteral("NPM_CONFIG_CACHE"), home + QStringLiteral("/.npm"));
        started.insert(QStringLiteral("NPM_CONFIG_OFFLINE"), QStringLiteral("false"));
        environment.toolEnvironment = started;
    }
};

TEST(EngineeringToolsDetector, ToolsAreAskedOfflineAndLeaveNothingInTheHomeOrBehind)
{
    QuietToolsFixture fixture;
    const QMap<QString, qint64> before = snapshot(fixture.home);

    EngineeringToolsDetector detector(fixture.environment);
    ASSERT_TRUE(test::run(detector.scan(fixture.home, QStringLiteral("ann"), true, true)));

    // The tools answered as usual.
    const EngineeringToolsInventory& inventory = detector.inventory();
    ASSERT_TRUE(inventory.homebrew);
    EXPECT_EQ(inventory.homebrew->version, QStringLiteral("Homebrew 4.2.0"));
    ASSERT_TRUE(inventory.globalPackages);
    EXPECT_EQ(inventory.globalPackages->npmGlobalsCount, 1);
    EXPECT_EQ(inventory.globalPackages->pipPackagesCount, 1);
    EXPECT_EQ(inventory.globalPackages->gemPackagesCount, 2);

    const std::pair<const char*, const char*> settings[] = {
        {"npm_config_update_notifier", "false"},
        {"npm_config_fund", "false"},
        {"npm_config_audit", "false"},
        {"npm_config_offline", "true"},
        {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
        {"PIP_NO_INDEX", "1"},
        {"PIP_NO_INPUT", "1"},
        {"PYTHONDONTWRITEBYTECODE", "1"},
        {"HOMEBREW_NO_AUTO_UPDATE", "1"},
        {"HOMEBREW_NO_ANALYTICS", "1"},
        {"HOMEBREW_NO_INSTALL_FROM_API", "1"},
    };
    const char* folders[] = {"TMPDIR",        "XDG_CACHE_HOME", "npm_config_cache", "npm_config_logs_dir",
                             "PIP_CACHE_DIR", "HOMEBREW_CACHE", "HOMEBREW_LOGS",    "HOMEBREW_TEMP"};
    QString privateFolder;
    for (const char* tool : {"brew", "npm", "pip3", "gem", "rbenv", "pyenv"}) {
        SCOPED_TRACE(tool);
        const auto env = environmentRecord(fixture.dir.read(QStringLiteral("records/%1.env").arg(QLatin1String(tool))));
        ASSERT_FALSE(env.isEmpty());
        for (const auto& [name, value] : settings)
            EXPECT_EQ(env.value(QLatin1String(name)), QLatin1String(value)) << name;
        // The user's own spelling of an npm setting gives way to ours.
        EXPECT_FALSE(env.contains(QStringLiteral("NPM_CONFIG_CACHE")));
        EXPECT_FALSE(env.contains(QStringLiteral("NPM_CONFIG_OFFLINE")));
        // The tools still find themselves and their configuration.
        EXPECT_EQ(env.value(QStringLiteral("HOME")), fixture.home);
        EXPECT_EQ(env.value(QStringLiteral("PATH")), fixture.environment.toolEnvironment.value(QStringLiteral("PATH")));
        EXPECT_EQ(env.value(QStringLiteral("LANG")), QStringLiteral("C.UTF-8"));

        // Every cache, log and temporary folder lies in one private folder, made in the
        // temporary folder for this scan only and open to this user alone.
        const QString tmp = env.value(QStringLiteral("TMPDIR"));
        const QString folder = QFileInfo(tmp).path();
        EXPECT_TRUE(folder.startsWith(fixture.temporary + QStringLiteral("/zuvo-tools-"))) << folder.toStdString();
        if (privateFolder.isEmpty())
            privateFolder = folder;
        EXPECT_EQ(folder, privateFolder);
        for (const char* name : folders)
            EXPECT_EQ(env.value(QLatin1String(name)), folder + QLatin1Char('/') + QLatin1String(name)) << name;
        EXPECT_EQ(fixture.dir.read(QStringLiteral("records/%1.mode").arg(QLatin1String(tool))), "700\n");
    }
    // gem lists the installed gems whatever its configuration asks.
    EXPECT_EQ(fixture.dir.read(QStringLiteral("records/gem.args")), "list --no-versions --local\n");

    // The home is as it was, and what the tools wrote is gone with the private folder.
    EXPECT_EQ(snapshot(fixture.home), before);
    EXPECT_TRUE(QDir(fixture.temporary).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST(ToolRunner, KeepsAPrivateFolderUntilClosedAndRunsNothingWithoutOne)
{
    test::TempDir dir;
    EngineeringToolsEnvironment environment;
    environment.temporaryFolder = dir.mkdir(QStringLiteral("tmp"));
    const QString marker = dir.file(QStringLiteral("ran"));
    const QString tool = test::writeScript(dir, QStringLiteral("tool"), "touch \"$1\"; echo \"$TMPDIR\"\n");

    ToolRunner tools(environment, dir.path());
    const QString folder = tools.folder();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(tools.run(tool, {marker}), folder + QStringLiteral("/TMPDIR\n"));
    dir.write(QStringLiteral("tmp/") + QFileInfo(folder).fileName() + QStringLiteral("/TMPDIR/deep/left.log"), "x");
    // A tool's link to a folder elsewhere goes, not what it leads to.
    dir.write(QStringLiteral("kept/file"), "kept");
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("kept")), folder + QStringLiteral("/TMPDIR/deep/kept")));

    tools.close();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(dir.read(QStringLiteral("kept/file")), "kept");
    EXPECT_TRUE(tools.folder().isEmpty());
    QFile::remove(marker);
    EXPECT_FALSE(tools.run(tool, {marker}));
    EXPECT_FALSE(QFileInfo::exists(marker));

    // Without a private folder no tool is asked at all, rather than one that writes into the home.
    environment.temporaryFolder = dir.file(QStringLiteral("missing"));
    const ToolRunner homeless(environment, dir.path());
    EXPECT_TRUE(homeless.folder().isEmpty());
    EXPECT_FALSE(homeless.run(tool, {marker}));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// A folder on the search path that other accounts may write to is left out of the tools' search
// path, sticky or not: a program put there once that path is made would be found before the one
// meant, and run.
TEST(ToolRunner, SearchesNoFolderOtherAccountsMayWriteTo)
{
    test::TempDir dir;
    EngineeringToolsEnvironment environment;
    environment.temporaryFolder = dir.mkdir(QStringLiteral("tmp"));
    const QString shared = dir.mkdir(QStringLiteral("shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString tools = dir.mkdir(QStringLiteral("tools"));
    test::writeScript(dir, QStringLiteral("tools/helper"), "echo meant\n");
    const QString lister = test::writeScript(dir, QStringLiteral("tools/lister"), "helper\n");
    environment.toolEnvironment.insert(QStringLiteral("PATH"),
                                       shared + QLatin1Char(':') + tools + QStringLiteral(":/usr/bin:/bin"));

    const ToolRunner runner(environment, dir.path());
    EXPECT_EQ(runner.environment().value(QStringLiteral("PATH")), tools + QStringLiteral(":/usr/bin:/bin"));
    test::writeScript(dir, QStringLiteral("shared/helper"), "echo planted\n");
    EXPECT_EQ(runner.run(lister, {}), QStringLiteral("meant\n"));
}

// A tool that cannot be asked is noted with why, the first time, and none is run where the
// private folder is gone: the tool would make it again. A tool that runs and fails (one not
// installed, found by no wrapper) is an answer, not a problem.
TEST(ToolRunner, NotesWhyAToolCouldNotBeAsked)
{
    test::TempDir dir;
    const QString marker = dir.file(QStringLiteral("ran"));
    const QString tool = test::writeScript(dir, QStringLiteral("tool"), "touch \"$1\"\n");
    const QString failing = test::writeScript(dir, QStringLiteral("failing"), "exit 127\n");
    const QString missing = dir.file(QStringLiteral("missing"));
    EngineeringToolsEnvironment environment;
    environment.temporaryFolder = dir.mkdir(QStringLiteral("tmp"));

    {
        SCOPED_TRACE("its private folder removed");
        const ToolRunner tools(environment, dir.path());
        ASSERT_TRUE(QDir(tools.folder()).removeRecursively());
        EXPECT_FALSE(tools.run(tool, {marker}));
        EXPECT_FALSE(tools.run(failing, {}));
        EXPECT_EQ(tools.problem(), tools.folder() + QStringLiteral(" has been removed"));
        EXPECT_FALSE(QFileInfo::exists(marker));
        EXPECT_FALSE(QFileInfo::exists(tools.folder()));
    }
    {
        SCOPED_TRACE("a tool that cannot be started");
        const ToolRunner tools(environment, dir.path());
        EXPECT_FALSE(tools.run(failing, {}));
        EXPECT_EQ(tools.problem(), QString());
        EXPECT_FALSE(tools.run(missing, {}));
        EXPECT_TRUE(tools.problem().startsWith(missing + QStringLiteral(" could not be started: ")))
            << tools.problem().toStdString();
        EXPECT_TRUE(tools.run(tool, {marker}));
        EXPECT_TRUE(tools.problem().startsWith(missing)) << "the first problem stays";
    }
    {
        SCOPED_TRACE("no temporary folder");
        environment.temporaryFolder = missing;
        const ToolRunner tools(environment, dir.path());
        EXPECT_TRUE(tools.problem().startsWith(QStringLiteral("Cannot open the folder ") + missing))
            << tools.problem().toStdString();
    }
}

// A scan whose tools' folder goes while it runs says so in what it found, and no later tool
// makes the folder again.
TEST(EngineeringToolsDetector, AScanWhoseToolsCannotBeAskedSaysWhy)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home/ann"));
    EngineeringToolsEnvironment environment;
    environment.homebrewLocations = {{dir.file(QStringLiteral("usr/local")), false}};
    environment.temporaryFolder = dir.mkdir(QStringLiteral("tmp"));
    // Homebrew alone is found; it is asked more than once.
    QProcessEnvironment tools;
    tools.insert(QStringLiteral("PATH"), dir.mkdir(QStringLiteral("bin")));
    environment.toolEnvironment = tools;
    // Its first answer removes the tools' folder, as a cleaner of the temporary folder would.
    test::writeScript(dir, QStringLiteral("usr/local/bin/brew"),
                      "/bin/rm -rf \"$(/usr/bin/dirname \"$TMPDIR\")\"\necho 'Homebrew 4.2.0'\n");
    EngineeringToolsDetector detector(environment);
    ASSERT_TRUE(test::run(detector.scan(home, QStringLiteral("ann"), false, false)));

    const QString problem = detector.inventory().toolsProblem;
    EXPECT_TRUE(problem.startsWith(environment.temporaryFolder + QStringLiteral("/zuvo-tools-")))
        << problem.toStdString();
    EXPECT_TRUE(problem.endsWith(QStringLiteral(" has been removed"))) << problem.toStdString();
    EXPECT_TRUE(isEmptyFolder(environment.temporaryFolder));

    // A scan whose tools all answer has nothing to say.
    test::writeScript(dir, QStringLiteral("usr/local/bin/brew"), "echo 'Homebrew 4.2.0'\n");
    ASSERT_TRUE(test::run(detector.scan(home, QStringLiteral("ann"), false, false)));
    EXPECT_EQ(detector.inventory().toolsProblem, QString());
}

// The application ends while its scan waits on a tool, which waits in turn on a program it
// started: none of them is left running, and nothing of the scan is left in the temporary folder.
TEST(EngineeringToolsDetector, AScanEndedWithTheApplicationLeavesNoToolRunning)
{
    test::TempDir dir;
    const QString temporary = dir.mkdir(QStringLiteral("tmp"));
    const QString running = dir.file(QStringLiteral("running"));
    const QByteArray noted = running.toUtf8();
    test::writeScript(dir, QStringLiteral("usr/local/bin/brew"),
                      "/bin/sleep 600 &\necho $$ $! > '" + noted + ".new'\n/bin/mv '" + noted + ".new' '" + noted
                          + "'\nwait\n");
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    // No other tool is found.
    environment.insert(QStringLiteral("PATH"), dir.mkdir(QStringLiteral("bin")));
    probe.setProcessEnvironment(environment);
    probe.setProgram(QStringLiteral(ZUVO_SCAN_END_PROBE));
    probe.setArguments({dir.file(QStringLiteral("usr/local")), dir.mkdir(QStringLiteral("home/ann")), running});
    probe.start();
    ASSERT_TRUE(probe.waitForFinished(30'000)) << probe.errorString().toStdString();
    EXPECT_EQ(probe.exitCode(), 0);

    const QList<QByteArray> ids = probe.readAllStandardOutput().trimmed().split(' ');
    ASSERT_EQ(ids.size(), 2);
    for (const QByteArray& id : ids) {
        const pid_t pid = pid_t(id.toInt());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(test::waitUntil([&] { return hasEnded(pid); })) << "the tool and what it started were ended";
        if (!hasEnded(pid))
            ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(isEmptyFolder(temporary))
        << QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
}

} // namespace
} // namespace zuvo
