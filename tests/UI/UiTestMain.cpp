#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "support/SanitizerReports.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

// Screens need a QApplication; like every test process, this one gets a data folder of its own,
// so no test reads or writes the checkpoints and logs of the user running the tests, root's
// included. It gets a home folder of its own too: the screens list and measure the home of the
// user running them.
// Under the sanitizer build, what the programs it starts report fails its tests.
namespace {

int runTests(int argc, char** argv)
{
    zuvo::test::SanitizerReports::install();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dataHome;
    if (dataHome.isValid()) {
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
        zuvo::AppPaths::setRootDataHome(dataHome.path());
    }
    QTemporaryDir home;
    if (home.isValid())
        qputenv("HOME", home.path().toLocal8Bit());
    QApplication application(argc, argv);
    // Tests hold pool threads at gates to look at work in flight; the pool keeps room for the
    // work behind them, painting included, whatever the number of cores the tests may use.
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
