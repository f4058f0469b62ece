/*
 * Runs the source's listener and its service registration. start opens a PacedListener, and only
 * once it listens does it register the instance name on the port the system chose. Each connection
 * goes to onConnectionReceived, or is closed at once if there is no receiver. A successful
 * registration records the published name and calls onPublished. Any failure goes through fail,
 * which stops both the listener and the registration.
 */
#include "ConnectionManager/BonjourAdvertiser.h"

#include "Platform/Log.h"

#include <QTextBoundaryFinder>

#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcAdvertiser, "BonjourAdvertiser")

namespace {

const QString kSeparator = QStringLiteral("|");
const QString kSeparatorStandIn = QStringLiteral("\u00a6");

// The size of the UTF-8 encoding, which is what the DNS-SD limit counts.
qsizetype utf8Size(const QString& text)
{
    return text.toUtf8().size();
}

// The longest prefix of whole characters (grapheme clusters) that fits in `budget` bytes.
QString truncateUtf8(const QString& text, qsizetype budget)
{
    if (utf8Size(text) <= budget)
        return text;
    // Walks the grapheme boundaries forward and keeps the last one whose prefix still fits, so a
    // combined character is never split. If even the first cluster is too long, the result is
    // empty.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype keep = 0;
    for (qsizetype at = boundaries.toNextBoundary(); at > 0; at = boundaries.toNextBoundary()) {
        if (utf8Size(text.left(at)) > budget)
            break;
        keep = at;
    }
    return text.left(keep);
}

} // namespace

BonjourAdvertiser::BonjourAdvertiser(QString hostname, QString username, DiscoveryBackend& backend,
                                     QHostAddress listenAddress, QObject* parent)
    : QObject(parent)
    , m_hostname(std::move(hostname))
    , m_username(std::move(username))
    , m_backend(backend)
    , m_listenAddress(std::move(listenAddress))
{
}

BonjourAdvertiser::~BonjourAdvertiser()
{
    stop();
}

bool BonjourAdvertiser::isListening() const
{
    return m_listener && m_listener->isListening();
}

quint16 BonjourAdvertiser::port() const
{
    return isListening() ? m_listener->port() : 0;
}

void BonjourAdvertiser::start()
{
    auto listener = std::make_unique<PacedListener>();
    // With no receiver, the descriptor is closed here, since nothing else holds it.
    listener->onConnection = [this](int descriptor) {
        if (onConnectionReceived)
            onConnectionReceived(descriptor);
        else
            ::close(descriptor);
    };
    // The service is registered only after the listener has a port, so a listen failure is
    // reported before any registration exists.
    if (!listener->listen(m_listenAddress)) {
        qCCritical(lcAdvertiser, "Failed to create listener: %s",
                   Log::privateUtf8(listener->errorString()).constData());
        fail(listener->errorString());
        return;
    }
    m_listener = std::move(listener);
    const quint16 port = m_listener->port();
    qCInfo(lcAdvertiser, "Advertising on port %s", Log::privateUtf8(QString::number(port)).constData());

    // Registration completes later; until its result arrives, publishedName stays empty.
    m_registration = m_backend.registerService(instanceName(m_hostname, m_username), QString::fromLatin1(kServiceType),
                                               port, [this](const RegistrationResult& result) {
                                                   if (!result.registeredName) {
                                                       qCCritical(lcAdvertiser, "Service registration failed: %s",
                                                                  Log::privateUtf8(result.error).constData());
                                                       fail(result.error);
                                                       return;
                                                   }
                                                   m_publishedName = *result.registeredName;
                                                   qCInfo(lcAdvertiser, "Service published as %s",
                                                          Log::privateUtf8(m_publishedName).constData());
                                                   if (onPublished)
                                                       onPublished();
                                               });
}

void BonjourAdvertiser::stop()
{
    // Drops the registration handle, closes the listener and forgets the name. A second call finds
    // nothing left to drop.
    m_registration.reset();
    m_listener.reset();
    m_publishedName.clear();
}

void BonjourAdvertiser::fail(const QString& reason)
{
    // A service that is not published cannot be found, and a listener without a service is
    // reached by no one: take both down.
    stop();
    if (onFailed)
        onFailed(reason);
}

// The budget is 63 − 2 = 61 bytes. With a 50-byte host and a 20-byte user, 70 > 61, so userBudget
// = min(20, max(11, 30)) = 20: the host is cut to 41 bytes and the user keeps all 20. With 50 and
// 40, userBudget = min(40, max(11, 30)) = 30, so the host gets 31 bytes and the user 30.
QString BonjourAdvertiser::instanceName(const QString& hostname, const QString& username)
{
    QString host = QString(hostname).replace(kSeparator, kSeparatorStandIn);
    QString user = QString(username).replace(kSeparator, kSeparatorStandIn);
    const qsizetype budget = kMaxInstanceNameBytes - 2 * utf8Size(kSeparator);
    const qsizetype hostBytes = utf8Size(host);
    const qsizetype userBytes = utf8Size(user);
    if (hostBytes + userBytes > budget) {
        // Each keeps at least half of the room unless the other needs less.
        const qsizetype userBudget = std::min(userBytes, std::max(budget - hostBytes, budget / 2));
        host = truncateUtf8(host, budget - userBudget);
        // The user gets whatever room the cut host left. This can be more than userBudget when a
        // cluster boundary made the host shorter.
        user = truncateUtf8(user, budget - utf8Size(host));
    }
    return host + kSeparator + user + kSeparator;
}

} // namespace zuvo
