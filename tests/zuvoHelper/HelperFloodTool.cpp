// Sends the privileged helper many whole-file writes of one mebibyte each, one after another
// without waiting for any answer, as a local user whom the authorisation service refuses might;
// prints "sent" once all are on their way, then, each time it changes until every call has its
// answer or the wait is over, "answered <calls answered> refused <access denied> busy <limits
// exceeded>".
//
//   zuvo_helper_flood <path> <owner> <calls>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool ok = false;
    const int calls = arguments.size() == 4 ? arguments.at(3).toInt(&ok) : 0;
    if (!ok || calls <= 0) {
        std::fputs("usage: zuvo_helper_flood <path> <owner> <calls>\n", stderr);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return 1;

    const QByteArray data(1024 * 1024, 'x');
    std::vector<QDBusPendingCall> pending;
    for (int i = 0; i < calls; ++i) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("com.veltrano.zuvo.helper"), QStringLiteral("/com/veltrano/zuvo/helper"),
            QStringLiteral("com.veltrano.zuvo.helper.ZuvoHelperProtocol"), QStringLiteral("writeFileData"));
        message.setArguments({data, arguments.at(1), arguments.at(2)});
        pending.push_back(bus.asyncCall(message, 60000));
    }
    QTextStream out(stdout);
    out << "sent" << Qt::endl;

    // The tally so far, each time it changes, until every call has its answer.
    QByteArray said;
    const auto report = [&] {
        int answered = 0;
        int refused = 0;
        int busy = 0;
        for (const QDBusPendingCall& call : pending) {
            if (!call.isFinished())
                continue;
            const QDBusError error = call.error();
            // A call that never reached the helper, or never got its answer, is no answer.
            if (error.type() == QDBusError::NoReply
                || (error.type() == QDBusError::LimitsExceeded && error.message().contains(QLatin1String("message queue"))))
                continue;
            ++answered;
            refused += error.type() == QDBusError::AccessDenied;
            busy += error.type() == QDBusError::LimitsExceeded;
        }
        const QByteArray tally = "answered " + QByteArray::number(answered) + " refused " + QByteArray::number(refused)
            + " busy " + QByteArray::number(busy);
        if (tally != said)
            out << tally << Qt::endl;
        said = tally;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        report();
        if (std::all_of(pending.begin(), pending.end(), [](const QDBusPendingCall& call) { return call.isFinished(); }))
            QCoreApplication::quit();
    });
    poll.start(10);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
