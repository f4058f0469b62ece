// Sends the privileged helper many whole-file writes of one mebibyte each, one after another
// without waiting for any answer, spread over one or more bus connections, as a local user whom
// the authorisation service refuses might; prints "sent" once all are on their way, then, each
// time it changes until every call has its answer or the wait is over, "answered <calls
// answered> refused <access denied> busy <limits exceeded>".
//
//   zuvo_helper_flood <path> <owner> <calls> [<connections>]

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
    bool ok = arguments.size() == 4 || arguments.size() == 5;
    const int calls = ok ? arguments.at(3).toInt(&ok) : 0;
    const int connections = ok && arguments.size() == 5 ? arguments.at(4).toInt(&ok) : 1;
    if (!ok || calls <= 0 || connections <= 0) {
        std::fputs("usage: zuvo_helper_flood <path> <owner> <calls> [<connections>]\n", stderr);
        return 2;
    }
    std::vector<QDBusConnection> buses;
    for (int i = 0; i < connections; ++i) {
        buses.push_back(QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("flood-%1").arg(i)));
        if (!buses.back().isConnected())
            return 1;
    }

    const QByteArray data(1024 * 1024, 'x');
    std::vector<QDBusPendingCall> pending;
    for (int i = 0; i < calls; ++i) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("com.veltrano.zuvo.helper"), QStringLiteral("/com/veltrano/zuvo/helper"),
            QStringLiteral("com.veltrano.zuvo.helper.ZuvoHelperProtocol"), QStringLiteral("writeFileData"));
        message.setArguments({data, arguments.at(1), arguments.at(2)});
        pending.push_back(buses.at(std::size_t(i % connections)).asyncCall(message, 60000));
    }
    QTextStream out(stdout);
    out << "sent" << Qt::endl;

    // A call that never reached the helper, or never got its answer, is no answer.
    const auto unanswered = [](const QDBusPendingCall& call) {
        const QDBusError error = call.error();
        return error.type() == QDBusError::NoReply
            || (error.type() == QDBusError::LimitsExceeded && error.message().contains(QLatin1String("message queue")));
    };

    // The tally so far, each time it changes, until every call has its answer.
    QByteArray said;
    const auto report = [&] {
        int answered = 0;
        int refused = 0;
        int busy = 0;
        for (const QDBusPendingCall& call : pending) {
            if (!call.isFinished() || unanswered(call))
                continue;
            const QDBusError error = call.error();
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
        // Answers arrive on the bus's own thread: whether all had arrived is taken before the
        // tally, so that the last tally counts every one of them.
        const auto finished = [](const QDBusPendingCall& call) { return call.isFinished(); };
        const bool allFinished = std::all_of(pending.begin(), pending.end(), finished);
        report();
        if (!allFinished)
            return;
        // What kept a call from its answer, for a test that failed to read.
        for (const QDBusPendingCall& call : pending) {
            if (unanswered(call)) {
                std::fprintf(stderr, "first call without the helper's answer: %s: %s\n",
                             qPrintable(call.error().name()), qPrintable(call.error().message()));
                break;
            }
        }
        QCoreApplication::quit();
    });
    poll.start(10);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
