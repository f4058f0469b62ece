#include "App/AppState.h"
#include "Program/ProgramProfile.h"
#include "Program/MainWindow.h"
#include "Managed/ManagedModeCoordinator.h"
#include "Platform/AllocatorTuning.h"
#include "Platform/BackgroundWork.h"
#include "Platform/CryptoLifetime.h"
#include "UI/Components/AppIcon.h"
#include "UI/Managed/ManagedStatusView.h"

#include <QApplication>

namespace {

int run(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The names give the application's own folders (~/.local/share/zuvo, ...); the version is
    // what telemetry reports.
    QCoreApplication::setApplicationName(QStringLiteral("zuvo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("veltrano.com"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZUVO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.veltrano.zuvo"));
    QApplication::setWindowIcon(zuvo::AppIcon::icon());

    // The one application state, kept until the process ends: it builds every service and
    // starts none of them. In managed deployment mode the status screen starts the coordinator.
    zuvo::AppServices services =
        zuvo::AppServices::system(zuvo::ManagedModeCoordinator::factory(), zuvo::programManagedPreferences());
    if (const std::optional<std::chrono::seconds> limit = zuvo::programDeadPeerLimit())
        services.connectionManager->setDeadPeerLimit(*limit);
    zuvo::AppState appState(std::move(services));
    zuvo::MainWindow window(appState, zuvo::ScreenTable::standard());
    if (auto* managed = qobject_cast<zuvo::ManagedStatusView*>(window.content()))
        QObject::connect(managed, &zuvo::ManagedStatusView::quitRequested, &application, &QApplication::quit);
    window.show();
    return application.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    zuvo::AllocatorTuning::keepChunkBuffersInHeap();
    zuvo::CryptoLifetime::outliveEveryThread();
    zuvo::BackgroundWork::endProcess(run(argc, argv));
}
