#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "support/SanitizerReports.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

// Every test process gets its own data folder, so no test reads or writes the checkpoints and
// logs of the user running the tests, root's included. The desktop's settings are out of reach too: dconf sees
// an empty profile, and with no session bus nothing can write them. Tests of the settings give
// dconf a database and a bus of their own. It gets a home folder of its own as well: what
// measures, lists or reads the home of the user running it must not depend on that machine's
// home. Under the sanitizer build, what the programs it starts report fails its tests.
namespace {

int runTests(int argc, char** argv)
{
    zuvo::test::SanitizerReports::install();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dataHome;
    if (dataHome.isValid()) {
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
        zuvo::AppPaths::setRootDataHome(dataHome.path());
        const QString profile = dataHome.filePath(QStringLiteral("no-settings.profile"));
        QFile(profile).open(QIODevice::WriteOnly);
        qputenv("DCONF_PROFILE", profile.toLocal8Bit());
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir home;
    if (home.isValid())
        qputenv("HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    // Tests hold pool threads at gates to look at work in flight; the pool keeps room for the
    // work behind them whatever the number of cores the tests may use.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 4));
    ::testing::InitGoogleTest(&argc, argv);
    return zuvo::test::SanitizerReports::finish(RUN_ALL_TESTS());
}

} // namespace

// Whatever a test left running in the background may outlive the test's objects, not the
// process's.
int main(int argc, char** argv)
{
    zuvo::BackgroundWork::endProcess(runTests(argc, argv));
}
