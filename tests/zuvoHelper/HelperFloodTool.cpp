// Sends the privileged helper many calls one after another without waiting for any answer,
// spread over one or more bus connections, as a local user might: whole-file writes of one
// mebibyte each (or of --bytes), or with --read reads of 4 MiB of a temporary file. With
// --probe each connection first asks for the version and waits for it, as the application
// does; with --admitted it then waits for the answer to one more call of the kind, so that a
// caller the authorisation service admits is admitted before the others go. Prints "sent" once
// all are on their way, then, each time it changes until every call
// has its answer or the wait is over, "answered <calls answered> refused <access denied> busy
// <limits exceeded> served <successful replies>". Replies are dropped as they come.
//
//   zuvo_helper_flood [--read] [--probe] [--admitted] [--bytes <n>] <path> <owner> <calls> [<connections>]

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

// How long a call may wait for its answer, and the tool for all of them: 1.2 GiB of reads on
// two busy cores take a while.
constexpr int kWaitMilliseconds = 180000;

QDBusMessage helperCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("com.veltrano.zuvo.helper"), QStringLiteral("/com/veltrano/zuvo/helper"),
        QStringLiteral("com.veltrano.zuvo.helper.ZuvoHelperProtocol"), method);
    message.setArguments(arguments);
    return message;
}

// A call that never reached the helper, or never got its answer, is no answer.
bool unanswered(const QDBusError& error)
{
    return error.type() == QDBusError::NoReply
        || (error.type() == QDBusError::LimitsExceeded
            && (error.message().contains(QLatin1String("message queue"))
                || error.message().contains(QLatin1String("pending replies"))));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    bool read = false;
    bool probe = false;
    bool admitted = false;
    qsizetype bytes = 1024 * 1024;
    bool ok = true;
    while (ok && !arguments.isEmpty() && arguments.constFirst().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("--read"))
            read = true;
        else if (option == QLatin1String("--probe"))
            probe = true;
        else if (option == QLatin1String("--admitted"))
            admitted = true;
        else if (option == QLatin1String("--bytes") && !arguments.isEmpty())
            bytes = arguments.takeFirst().toLongLong(&ok);
        else
            ok = false;
    }
    ok = ok && (arguments.size() == 3 || arguments.size() == 4);
    const int calls = ok ? arguments.at(2).toInt(&ok) : 0;
    const int connections = ok && arguments.size() == 4 ? arguments.at(3).toInt(&ok) : 1;
    if (!ok || calls <= 0 || connections <= 0 || bytes < 0) {
        std::fputs("usage: zuvo_helper_flood [--read] [--probe] [--admitted] [--bytes <n>] <path> <owner> <calls> "
                   "[<connections>]\n",
                   stderr);
        return 2;
    }
    const QString path = arguments.at(0);
    const QString owner = arguments.at(1);
    const QByteArray data(bytes, 'x');
    const QVariant start = QVariant::fromValue<qulonglong>(0);
    const QVariant length = QVariant::fromValue<qulonglong>(4 * 1024 * 1024);
    const QDBusMessage message = read ? helperCall(QStringLiteral("readTemporaryFile"), {path, start, length, owner})
                                      : helperCall(QStringLiteral("writeFileData"), {data, path, owner});
    std::vector<QDBusConnection> buses;
    for (int i = 0; i < connections; ++i) {
        buses.push_back(QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("flood-%1").arg(i)));
        if (!buses.back().isConnected())
            return 1;
        const QDBusMessage version = helperCall(QStringLiteral("getVersion"), {});
        if (probe && buses.back().call(version).type() != QDBusMessage::ReplyMessage)
            return 1;
        if (admitted
            && buses.back().call(message, QDBus::Block, kWaitMilliseconds).type() != QDBusMessage::ReplyMessage)
            return 1;
    }

    int answered = 0;
    int refused = 0;
    int busy = 0;
    int served = 0;
    int finished = 0;
    QDBusError firstUnanswered;
    for (int i = 0; i < calls; ++i) {
        const QDBusConnection& bus = buses.at(std::size_t(i % connections));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kWaitMilliseconds));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &app, [&](QDBusPendingCallWatcher* call) {
            ++finished;
            const QDBusError error = call->error();
            if (unanswered(error)) {
                if (!firstUnanswered.isValid())
                    firstUnanswered = error;
            } else {
                ++answered;
                refused += error.type() == QDBusError::AccessDenied;
                busy += error.type() == QDBusError::LimitsExceeded;
                served += !call->isError() && call->reply().arguments().value(0).toBool();
            }
            call->deleteLater();
        });
    }
    QTextStream out(stdout);
    out << "sent" << Qt::endl;

    // The tally so far, each time it changes, until every call has its answer.
    QByteArray said;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const QByteArray tally = "answered " + QByteArray::number(answered) + " refused " + QByteArray::number(refused)
            + " busy " + QByteArray::number(busy) + " served " + QByteArray::number(served);
        if (tally != said)
            out << tally << Qt::endl;
        said = tally;
        if (finished < calls)
            return;
        // What kept a call from its answer, for a test that failed to read.
        if (firstUnanswered.isValid())
            std::fprintf(stderr, "first call without the helper's answer: %s: %s\n",
                         qPrintable(firstUnanswered.name()), qPrintable(firstUnanswered.message()));
        QCoreApplication::quit();
    });
    poll.start(10);
    QTimer::singleShot(kWaitMilliseconds, &app, &QCoreApplication::quit);
    return app.exec();
}
