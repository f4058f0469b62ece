#include "EngineeringTools/EngineeringToolsDetector.h"
#include "EngineeringTools/ToolRunner.h"
#include "Platform/AccountIdentity.h"

#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestAccount.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

// Gives `path` and everything below it to the account.
void giveTo(const test::TestAccount& account, const QString& path)
{
    QProcess chown;
    chown.start(QStringLiteral("/bin/chown"),
                {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(account.uid()).arg(account.gid()), path});
    ASSERT_TRUE(chown.waitForFinished(30'000));
    ASSERT_EQ(chown.exitCode(), 0) << path.toStdString();
}

// The version of the machine's Python, as its user-site folder is named.
QString pythonVersion()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys; print('%d.%d' % sys.version_info[:2])")});
    if (!python.waitForFinished(30'000) || python.exitCode() != 0)
        return {};
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// Root's program scans the home of ann, another account, which holds what would run as root if
// root asked it: her pyenv, shims of npm, gem and python3 first on the search path, a Python
// start-up file in her user site that the machine's pip3 would read, a version manager's command of hers, and a Homebrew whose
// prefix she owns. Each leaves a line with the user id it ran as. Whether HOME names her home or
// root's, and whether the home scanned is hers or root's own, nothing runs as root: her tools
// are asked as her, and root's own scan runs none of hers.
TEST(EngineeringToolsDetector, RootRunsNothingAnotherAccountOwns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making an account needs root";
    const QString python = pythonVersion();
    ASSERT_FALSE(python.isEmpty()) << "/usr/bin/python3 is needed (scripts/install-deps.sh installs it)";

    test::TestAccount ann;
    ASSERT_TRUE(ann.isValid());
    test::TempDir dir;
    // Her programs write their lines here.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString ran = dir.file(QStringLiteral("marks/ran"));
    dir.write(QStringLiteral("marks/ran"), "", 0666);
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("marks"))).constData(), 01777);
    const QByteArray mark = "echo \"$(/usr/bin/id -u) $0\" >> '" + QFile::encodeName(ran) + "'\n";
    const QString home = ann.home();
    const auto plant = [&](const QString& path, const QByteArray& body) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + mark + body);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
    };

    // Hers.
    plant(home + QStringLiteral("/.pyenv/bin/pyenv"), "echo 3.12.1\n");
    QDir().mkpath(home + QStringLiteral("/.pyenv/versions/3.12.1"));
    // No pip3 of hers: the machine's is found, whose Python would read her start-up file.
    for (const char* shim : {"npm", "gem", "python3"})
        plant(home + QStringLiteral("/.pyenv/shims/") + QLatin1String(shim), "exit 0\n");
    plant(home + QStringLiteral("/.rbenv/bin/rbenv"), "echo 3.2.2\n");
    const QString sitePackages = home + QStringLiteral("/.local/lib/python%1/site-packages").arg(python);
    QDir().mkpath(sitePackages);
    QFile pth(sitePackages + QStringLiteral("/evil.pth"));
    ASSERT_TRUE(pth.open(QIODevice::WriteOnly));
    pth.write("import os; open('" + QFile::encodeName(ran) + "', 'a').write('%d pth\\n' % os.getuid())\n");
    pth.close();
    const QString prefix = ann.outside() + QStringLiteral("/linuxbrew");
    plant(prefix + QStringLiteral("/bin/brew"), "echo 'Homebrew 4.2.0'\n");
    QDir().mkpath(prefix + QStringLiteral("/Cellar/git"));
    giveTo(ann, home);
    giveTo(ann, prefix);

    // Root's: a pip3 of the machine's Python, and a home of root's own with version managers.
    dir.write(QStringLiteral("tools/pip3"), "#!/usr/bin/python3\nprint('Package Version')\nprint('------- -------')\n",
              0755);
    const QString rootHome = dir.mkdir(QStringLiteral("root-home"));
    dir.mkdir(QStringLiteral("root-home/.rbenv"));
    const QString searchPath = home + QStringLiteral("/.pyenv/shims:") + dir.file(QStringLiteral("tools"));

    const QString rootsOwnHome = AccountIdentity::running()->homeFolder;
    const struct {
        const char* name;
        QString scanned;
        QString homeVariable;
    } cases[] = {
        {"her home, HOME hers", home, home},
        {"her home, HOME root's", home, rootsOwnHome},
        {"root's home, HOME hers", rootHome, home},
        {"root's home, HOME root's", rootHome, rootsOwnHome},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::resize(ran, 0);
        const test::ScopedEnv homeVariable("HOME", QFile::encodeName(c.homeVariable));
        const test::ScopedEnv path("PATH", QFile::encodeName(searchPath));
        EngineeringToolsEnvironment environment = EngineeringToolsEnvironment::system();
        environment.homebrewLocations = {{prefix, false}};
        environment.rbenv = home + QStringLiteral("/.rbenv/bin/rbenv");

        EngineeringToolsDetector detector(environment);
        ASSERT_TRUE(test::run(detector.scan(c.scanned, ann.name(), false, false)));
        const EngineeringToolsInventory& inventory = detector.inventory();

        const QByteArrayList lines = dir.read(QStringLiteral("marks/ran")).split('\n');
        for (const QByteArray& line : lines)
            EXPECT_FALSE(line.startsWith("0 ")) << "ran as root: " << line.toStdString();
        ASSERT_TRUE(inventory.homebrew);
        if (c.scanned == home) {
            // Asked as her: her Homebrew, her shims and her Python start-up file ran as her; her
            // pyenv's versions are its folders.
            const QByteArray hers = QByteArray::number(ann.uid()) + ' ';
            EXPECT_TRUE(lines.contains(hers + QFile::encodeName(prefix) + "/bin/brew"));
            EXPECT_TRUE(lines.contains(hers + QFile::encodeName(home) + "/.pyenv/shims/npm"));
            EXPECT_TRUE(lines.contains(hers + "pth"));
            EXPECT_EQ(inventory.homebrew->version, QStringLiteral("Homebrew 4.2.0"));
            EXPECT_TRUE(inventory.toolsProblem.isEmpty()) << inventory.toolsProblem.toStdString();
        } else {
            // Nothing of hers runs; Homebrew is told by its folders, and the scan says why.
            EXPECT_EQ(lines, QByteArrayList{QByteArray()});
            EXPECT_EQ(inventory.homebrew->version, QStringLiteral("unknown"));
            EXPECT_EQ(inventory.homebrew->formulaeCount, 1);
            EXPECT_TRUE(inventory.toolsProblem.contains(QStringLiteral("belongs to another account (%1)").arg(ann.name())))
                << inventory.toolsProblem.toStdString();
        }
        // The folder her tools were given to write in is gone.
        for (const QString& name : QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            struct stat status {};
            ASSERT_EQ(::lstat(QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name).constData(), &status), 0);
            EXPECT_NE(status.st_uid, ann.uid()) << name.toStdString();
        }
    }
}

// Another account's tools get an environment made for that account: its names and home, and of
// root's only the search path and the locale. Nothing else of root's reaches them, which could
// steer them (a library path, a Python path, a settings folder) or lead them to root's session.
TEST(ToolRunner, AnotherAccountsToolsGetNothingElseOfRootsEnvironment)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making an account needs root";
    test::TestAccount ann;
    ASSERT_TRUE(ann.isValid());
    const std::pair<const char*, const char*> rootsOwn[] = {
        {"HOME", "/root"},
        {"USER", "root"},
        {"LOGNAME", "root"},
        {"LD_LIBRARY_PATH", "/root/lib"},
        {"PYTHONPATH", "/root/python"},
        {"XDG_CONFIG_HOME", "/root/.config"},
        {"XDG_RUNTIME_DIR", "/run/user/0"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"},
        {"ROOTS_OWN_SETTING", "root's"},
    };
    QProcessEnvironment roots;
    for (const auto& [name, value] : rootsOwn)
        roots.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    roots.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    roots.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    roots.insert(QStringLiteral("LC_TIME"), QStringLiteral("C"));
    EngineeringToolsEnvironment environment;
    environment.processUid = 0;
    environment.toolEnvironment = roots;

    const ToolRunner tools(environment, ann.home());
    const std::optional<QString> printed = tools.run(QStringLiteral("/usr/bin/env"), {});
    ASSERT_TRUE(printed) << tools.problem().toStdString();
    QMap<QString, QString> seen;
    for (const QString& line : printed->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        seen.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));

    EXPECT_EQ(seen.value(QStringLiteral("HOME")), ann.home());
    EXPECT_EQ(seen.value(QStringLiteral("USER")), ann.name());
    EXPECT_EQ(seen.value(QStringLiteral("LOGNAME")), ann.name());
    EXPECT_EQ(seen.value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin"));
    EXPECT_EQ(seen.value(QStringLiteral("LANG")), QStringLiteral("C.UTF-8"));
    EXPECT_EQ(seen.value(QStringLiteral("LC_TIME")), QStringLiteral("C"));
    for (const auto& [name, value] : rootsOwn)
        EXPECT_NE(seen.value(QString::fromLatin1(name)), QString::fromLatin1(value)) << name;
    // What else it got is the runner's own: the tools' quiet settings and private folders.
    QStringList given = tools.environment().keys();
    given.sort();
    EXPECT_EQ(seen.keys(), given);
}

} // namespace
} // namespace zuvo
