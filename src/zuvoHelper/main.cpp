// The privileged helper: a system bus service that the bus starts, as root, when the first call
// for it arrives. It keeps running while the bus does.

#include "zuvoHelper/HelperProtocolAdaptor.h"
#include "zuvoHelper/HelperService.h"
#include "zuvoHelper/HelperTool.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <chrono>
#include <memory>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    using zuvo::helper::HelperService;

    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return 1;

    HelperService service(bus, std::make_shared<const zuvo::helper::HelperTool>());
    new HelperProtocolAdaptor(&service);
    if (!bus.registerObject(QString::fromLatin1(HelperService::kObjectPath), &service, QDBusConnection::ExportAdaptors)
        || !bus.registerService(QString::fromLatin1(HelperService::kServiceName)))
        return 1;

    // Without its bus the helper can serve no one.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    watch.start(1s);
    return app.exec();
}
