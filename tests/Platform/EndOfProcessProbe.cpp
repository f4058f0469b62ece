// A process that ends as the program does, for the tests of how it ends; not part of the product.
//
//   zuvo_end_of_process_probe busy
//     Makes its private temporary folder, writes into it without pause from a thread of its own
//     and from a program it runs in the background, which does so through a program it starts
//     in turn (the two note their process ids in the folder); prints "program <id> <id>" and the
//     folder's path once all write, and ends at once.
//   zuvo_end_of_process_probe signals
//     Makes its private temporary folder, prints its path and waits in its event loop until a
//     signal that ends programs arrives; it then prints "ended <number>" and ends as Quit does.
//   zuvo_end_of_process_probe ending
//     As "signals", then ends as the program does: it holds the signals until it exits, prints
//     "ending" and waits for a line on its standard input, then lets the object that caught them
//     go, prints "caught no more" and waits for another line before it ends. A signal that
//     arrives meanwhile ends nothing.
//   zuvo_end_of_process_probe removed
//     Makes its private temporary folder, prints its path and waits for a line on its standard
//     input, by which time the folder has been removed. It then makes and writes in it as its
//     jobs do, prints what each said, one line each, and ends.
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "Platform/ProcessRunner.h"
#include "Platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Set once the job of busy() has written.
std::atomic<bool> jobWrites{false};

int busy(const QString& folder)
{
    // A job of this process: a folder of its own in the temporary folder, and files in it.
    std::thread([folder] {
        for (quint64 i = 0;; ++i) {
            const zuvo::HeldFolder own = zuvo::AppPaths::openFolder(folder + QStringLiteral("/job"), true);
            if (own.write(QStringLiteral("file-") + QString::number(i % 64), QByteArray(4096, 'x'), 0600))
                jobWrites.store(true);
        }
    }).detach();
    // A program it runs, as the developer tools' scan does, through a program that starts it as
    // a wrapper does: it writes into the folder until it is stopped, or for a minute.
    // Never waited for: the process ends while it runs.
    [[maybe_unused]] const QFuture<void> running = QtConcurrent::run(zuvo::BackgroundWork::pool(), [folder] {
        zuvo::ProcessRunner::run(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("sh -c 'echo $$ > \"$1/tool.pid\"; i=0; while [ $i -lt 6000 ]; do "
                            "date > \"$1/program-$RANDOM\"; sleep 0.01; i=$((i + 1)); done' sh \"$1\" & "
                            "while [ ! -s \"$1/tool.pid\" ]; do sleep 0.01; done; "
                            "echo $$ $(cat \"$1/tool.pid\") > \"$1/program.pid.new\" && "
                            "mv \"$1/program.pid.new\" \"$1/program.pid\"; wait"),
             QStringLiteral("sh"), folder});
    });
    const QString pidFile = folder + QStringLiteral("/program.pid");
    while (!jobWrites.load() || !QFile::exists(pidFile))
        QThread::msleep(1);
    QFile pid(pidFile);
    pid.open(QIODevice::ReadOnly);
    printLine("program " + pid.readAll().trimmed());
    printLine(QFile::encodeName(folder));
    return 0;
}

// Waits for a line on the standard input; false at its end.
bool awaitLine()
{
    char line[16];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

int writeWhenRemoved(const QString& folder)
{
    const zuvo::HeldFolder held = zuvo::AppPaths::openFolder(folder);
    printLine(QFile::encodeName(folder));
    if (!awaitLine())
        return 2;
    QString error;
    held.write(QStringLiteral("held"), "x", 0600, &error);
    printLine("held: " + error.toUtf8());
    printLine("opened: " + zuvo::AppPaths::openFolder(folder + QStringLiteral("/settings"), true).error().toUtf8());
    printLine("made: " + QByteArray(zuvo::AppPaths::ensureFolder(folder + QStringLiteral("/job")) ? "yes" : "no"));
    printLine("root: " + zuvo::AppPaths::openFolder(folder).error().toUtf8());
    return 0;
}

int waitForSignal(QCoreApplication& application, const QString& folder)
{
    zuvo::TerminationSignals termination;
    QObject::connect(&termination, &zuvo::TerminationSignals::received, &application, [&](int number) {
        printLine("ended " + QByteArray::number(number));
        application.quit();
    });
    printLine(QFile::encodeName(folder));
    return application.exec();
}

int endAsTheProgramDoes(QCoreApplication& application, const QString& folder)
{
    {
        zuvo::TerminationSignals termination;
        QObject::connect(&termination, &zuvo::TerminationSignals::received, &application, [&](int number) {
            printLine("ended " + QByteArray::number(number));
            application.quit();
        });
        printLine(QFile::encodeName(folder));
        application.exec();
        QObject::disconnect(&termination, nullptr, &application, nullptr);
        termination.holdUntilExit();
        printLine("ending");
        if (!awaitLine())
            return 2;
    }
    printLine("caught no more");
    return awaitLine() ? 0 : 2;
}

int runProbe(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString folder = zuvo::AppPaths::privateTempFolder();
    if (arguments.size() != 2 || folder.isEmpty())
        return 2;
    if (arguments.at(1) == QLatin1String("busy"))
        return busy(folder);
    if (arguments.at(1) == QLatin1String("signals"))
        return waitForSignal(application, folder);
    if (arguments.at(1) == QLatin1String("ending"))
        return endAsTheProgramDoes(application, folder);
    if (arguments.at(1) == QLatin1String("removed"))
        return writeWhenRemoved(folder);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    zuvo::BackgroundWork::endProcess(runProbe(argc, argv));
}
