#include "App/AppState.h"
#include "Program/ProgramProfile.h"
#include "Program/MainWindow.h"
#include "Managed/ManagedModeCoordinator.h"
#include "Platform/AllocatorTuning.h"
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "Platform/CryptoLifetime.h"
#include "Platform/TerminationSignals.h"
#include "UI/Components/AppIcon.h"
#include "UI/Managed/ManagedStatusView.h"

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>

#include <memory>

namespace {

QCoro::Task<> noteEnd(QCoro::Task<> task, std::shared_ptr<bool> ended)
{
    co_await std::move(task);
    *ended = true;
}

// Runs `task` to its end on this thread's events: a Quit meanwhile (a button, a window closed)
// does not cut it short, as it would a nested event loop.
void runToEnd(QCoro::Task<> task)
{
    const auto ended = std::make_shared<bool>(false);
    noteEnd(std::move(task), ended);
    while (!*ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

int run(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // A service manager's stop, Ctrl+C or the end of the session ends the program as Quit does.
    zuvo::TerminationSignals termination;
    QObject::connect(&termination, &zuvo::TerminationSignals::received, &application, &QApplication::quit);
    // The names give the application's own folders (~/.local/share/zuvo, ...); the version is
    // what telemetry reports.
    QCoreApplication::setApplicationName(QStringLiteral("zuvo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("veltrano.com"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZUVO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.veltrano.zuvo"));
    QApplication::setWindowIcon(zuvo::AppIcon::icon());
    // What this account's earlier runs of the program left when they did not end as they should.
    zuvo::AppPaths::removeAbandonedTempFolders();

    // The one application state, kept until the process ends: it builds every service and
    // starts none of them. In managed deployment mode the status screen starts the coordinator.
    zuvo::AppServices services =
        zuvo::AppServices::system(zuvo::ManagedModeCoordinator::factory(), zuvo::programManagedPreferences());
    if (const std::optional<std::chrono::seconds> limit = zuvo::programDeadPeerLimit())
        services.connectionManager->setDeadPeerLimit(*limit);
    zuvo::AppState appState(std::move(services));
    zuvo::MainWindow window(appState, zuvo::ScreenTable::standard());
    // Closing the window ends the program, whatever else is still open.
    QObject::connect(&window, &zuvo::MainWindow::closed, &application, &QApplication::quit);
    if (auto* managed = qobject_cast<zuvo::ManagedStatusView*>(window.content()))
        QObject::connect(managed, &zuvo::ManagedStatusView::quitRequested, &application, &QApplication::quit);
    window.show();
    const int status = application.exec();
    // However the program ends, a transfer still running ends as interrupted, keeping what
    // arrived, and its migration log is written; a second signal meanwhile, or while the
    // program's objects go and its temporary folder is removed, changes nothing.
    QObject::disconnect(&termination, nullptr, &application, nullptr);
    termination.holdUntilExit();
    runToEnd(appState.transfer().endWithProgram());
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    // Run by root, the program keeps its own things, and the libraries theirs, in root's home,
    // whichever home it serves; before any thread may read the environment.
    zuvo::AppPaths::keepRootsOwnPlaces();
    zuvo::AllocatorTuning::keepChunkBuffersInHeap();
    zuvo::CryptoLifetime::outliveEveryThread();
    zuvo::BackgroundWork::endProcess(run(argc, argv));
}
