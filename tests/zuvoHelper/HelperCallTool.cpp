// Asks the privileged helper, through the application's client, to set a file's mode, to write
// a file for an account, to remove an account's file while it is as placed or an account's
// folder while it is empty, and prints the outcome: "reply <1|0> <text>" or "error <text>".
// Tests run it from an unprivileged account, so that the helper's client check really takes its
// way through the authorisation service.
//
//   zuvo_helper_call <path> <octal mode>
//   zuvo_helper_call --write <path> <owner> <content>
//   zuvo_helper_call --remove-unchanged <path> <owner> <device> <inode> <size> <seconds>
//                    <nanoseconds>
//   zuvo_helper_call --remove-empty-folder <path> <owner>

#include "Helpers/DBusHelperConnector.h"
#include "Helpers/HelperInstaller.h"
#include "Platform/DiskState.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

QCoro::Task<> ask(zuvo::HelperInstaller& client, zuvo::HelperInstaller::Body<zuvo::HelperReply> body)
{
    QTextStream out(stdout);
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
    using Helper = zuvo::ZuvoHelperProtocol;
    zuvo::HelperInstaller::Body<zuvo::HelperReply> body;
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--write")) {
        const QString path = arguments.at(2);
        const QString owner = arguments.at(3);
        const QByteArray content = arguments.at(4).toUtf8();
        body = [=](Helper& helper, std::function<void(zuvo::HelperReply)> done) {
            helper.writeFileData(content, path, owner, std::move(done));
        };
    } else if (arguments.size() == 9 && arguments.at(1) == QLatin1String("--remove-unchanged")) {
        const QString path = arguments.at(2);
        const QString owner = arguments.at(3);
        const zuvo::DiskState placed{arguments.at(4).toULongLong(), arguments.at(5).toULongLong(),
                                     arguments.at(6).toLongLong(), arguments.at(7).toLongLong(),
                                     arguments.at(8).toLongLong()};
        body = [=](Helper& helper, std::function<void(zuvo::HelperReply)> done) {
            helper.removeUnchangedFile(
                path, placed, QString(), owner,
                [done = std::move(done)](zuvo::HelperReply reply, zuvo::HelperRemoval) { done(reply); });
        };
    } else if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--remove-empty-folder")) {
        const QString path = arguments.at(2);
        const QString owner = arguments.at(3);
        body = [=](Helper& helper, std::function<void(zuvo::HelperReply)> done) {
            helper.removeEmptyFolder(path, owner,
                                     [done = std::move(done)](zuvo::HelperReply reply, bool) { done(reply); });
        };
    } else {
        bool ok = false;
        const quint16 mode = arguments.size() == 3 ? quint16(arguments.at(2).toUInt(&ok, 8)) : 0;
        if (!ok) {
            std::fputs("usage: zuvo_helper_call <path> <octal mode>\n"
                       "       zuvo_helper_call --write <path> <owner> <content>\n"
                       "       zuvo_helper_call --remove-unchanged <path> <owner> <device> <inode> <size> <seconds> "
                       "<nanoseconds>\n"
                       "       zuvo_helper_call --remove-empty-folder <path> <owner>\n",
                       stderr);
            return 2;
        }
        const QString path = arguments.at(1);
        body = [=](Helper& helper, std::function<void(zuvo::HelperReply)> done) {
            helper.setFileMode(path, mode, std::move(done));
        };
    }
    // The bus may still be starting the helper: the probe waits as the tests' own clients do.
    zuvo::HelperInstaller client(std::make_shared<zuvo::DBusHelperConnector>(), zuvo::Clock::system(),
                                 std::chrono::seconds(15));
    std::optional<QCoro::Task<>> task;
    // Started from the event loop, so that an answer that comes at once still ends it.
    QMetaObject::invokeMethod(
        &app, [&] { task.emplace(ask(client, std::move(body))); }, Qt::QueuedConnection);
    return app.exec();
}
