// A process that ends while its developer-tools scan still runs, for the test of what the scan
// leaves behind; not part of the product.
//
//   zuvo_scan_end_probe <Homebrew prefix> <home folder> <file>
//     Scans the home folder as the application does, with the Homebrew installed at the prefix,
//     waits until <file> exists (the Homebrew there writes it once it runs), prints what it
//     holds, and ends at once, as the application's Quit ends it.
#include "EngineeringTools/EngineeringToolsDetector.h"
#include "Platform/BackgroundWork.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

int runProbe(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4)
        return 2;
    zuvo::EngineeringToolsEnvironment environment = zuvo::EngineeringToolsEnvironment::system();
    environment.homebrewLocations = {{arguments.at(1), false}};
    zuvo::EngineeringToolsDetector detector(environment);
    // Never awaited: the process ends while it runs.
    [[maybe_unused]] QCoro::Task<> scan = detector.scan(arguments.at(2), QStringLiteral("ann"), false, false);
    QFile written(arguments.at(3));
    while (!written.exists())
        QThread::msleep(1);
    written.open(QIODevice::ReadOnly);
    const QByteArray line = written.readAll().trimmed() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    zuvo::BackgroundWork::endProcess(runProbe(argc, argv));
}
