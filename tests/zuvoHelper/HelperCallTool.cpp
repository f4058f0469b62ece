// Asks the privileged helper, through the application's client, to set a file's mode, and
// prints the outcome: "reply <1|0> <text>" or "error <text>". Tests run it from an unprivileged
// account, so that the helper's client check really takes its way through the authorisation
// service.
//
//   zuvo_helper_call <path> <octal mode>

#include "Helpers/DBusHelperConnector.h"
#include "Helpers/HelperInstaller.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

QCoro::Task<> setMode(zuvo::HelperInstaller& client, QString path, quint16 mode)
{
    QTextStream out(stdout);
    zuvo::HelperInstaller::Body<zuvo::HelperReply> body = [path, mode](zuvo::ZuvoHelperProtocol& helper,
                                                                     std::function<void(zuvo::HelperReply)> done) {
        helper.setFileMode(path, mode, std::move(done));
    };
    try {
        const zuvo::HelperReply reply = co_await client.call<zuvo::HelperReply>(std::nullopt, std::move(body));
        out << "reply " << (reply.success ? 1 : 0) << ' ' << reply.message.value_or(QString()) << '\n';
    } catch (const zuvo::HelperError& error) {
        out << "error " << error.description() << '\n';
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool ok = false;
    const quint16 mode = arguments.size() == 3 ? quint16(arguments.at(2).toUInt(&ok, 8)) : 0;
    if (!ok) {
        std::fputs("usage: zuvo_helper_call <path> <octal mode>\n", stderr);
        return 2;
    }
    // The bus may still be starting the helper: the probe waits as the tests' own clients do.
    zuvo::HelperInstaller client(std::make_shared<zuvo::DBusHelperConnector>(), zuvo::Clock::system(),
                                 std::chrono::seconds(15));
    std::optional<QCoro::Task<>> task;
    // Started from the event loop, so that an answer that comes at once still ends it.
    QMetaObject::invokeMethod(
        &app, [&] { task.emplace(setMode(client, arguments.at(1), mode)); }, Qt::QueuedConnection);
    return app.exec();
}
