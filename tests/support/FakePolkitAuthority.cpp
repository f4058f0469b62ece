/*
 * Fakes the system authorisation service on a private bus. It serves the authority object by hand
 * as a QDBusVirtualObject on its own named connection, living on m_thread so a test can block
 * while calls are answered. handleMessage dispatches by interface, member and signature to
 * handleQuestion or handleCancellation. Test settings and records are shared between the two
 * threads under m_mutex, and replies are sent only after the lock is released. A held question is
 * stored with its cancellation id until releaseAnswers answers it or a matching cancellation ends
 * it with an error.
 */
#include "support/FakePolkitAuthority.h"

#include "support/PrivateSystemBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QMutexLocker>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace zuvo::test {

namespace {

// The connection is named so that the destructor can close it by name.
const QString kConnectionName = QStringLiteral("zuvo-test-polkit");

} // namespace

FakePolkitAuthority::FakePolkitAuthority(const PrivateSystemBus& bus)
    : m_bus(bus.connect(kConnectionName))
{
    // Registers marshalling for the a{ss} details map sent in every answer.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    m_thread.start();
    moveToThread(&m_thread);
    // m_serving is false when either step fails. Because of &&, the service name is not claimed if
    // the object could not be registered.
    m_serving = m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), this)
        && m_bus.registerService(QStringLiteral("org.freedesktop.PolicyKit1"));
}

FakePolkitAuthority::~FakePolkitAuthority()
{
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"));
    // Replacing m_bus drops this object's reference, so disconnectFromBus can close the connection
    // before the serving thread stops.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(kConnectionName);
    m_thread.quit();
    m_thread.wait();
}

void FakePolkitAuthority::setAllowed(bool allowed)
{
    const QMutexLocker lock(&m_mutex);
    m_allowed = allowed;
}

void FakePolkitAuthority::allowUser(uint uid)
{
    const QMutexLocker lock(&m_mutex);
    m_allowedUsers.push_back(uid);
}

std::vector<FakePolkitAuthority::Question> FakePolkitAuthority::questions() const
{
    const QMutexLocker lock(&m_mutex);
    return m_questions;
}

std::vector<FakePolkitAuthority::Question> FakePolkitAuthority::questionsAbout(uint uid) const
{
    std::vector<Question> about;
    // questions() copies under the lock, so filtering runs without holding it.
    for (const Question& question : questions()) {
        if (question.uid == uid)
            about.push_back(question);
    }
    return about;
}

std::vector<QString> FakePolkitAuthority::cancellations() const
{
    const QMutexLocker lock(&m_mutex);
    return m_cancellations;
}

void FakePolkitAuthority::holdAnswers()
{
    const QMutexLocker lock(&m_mutex);
    m_holding = true;
}

void FakePolkitAuthority::releaseAnswers()
{
    std::vector<std::pair<QDBusMessage, QString>> held;
    bool allowed = false;
    {
        const QMutexLocker lock(&m_mutex);
        m_holding = false;
        // The lock is held only for the swap. Answers are sent outside it, and the cancellation
        // ids are dropped.
        held = std::exchange(m_held, {});
        allowed = m_allowed;
    }
    // Every held question gets the m_allowed value in force at release. m_allowedUsers is not
    // consulted here.
    for (const auto& [question, cancellationId] : held)
        answer(question, allowed);
}

void FakePolkitAuthority::answer(const QDBusMessage& question, bool allowed)
{
    QDBusArgument answer;
    answer.beginStructure();
    // Follows the authorisation result struct: authorised, not challenged, and no details.
    answer << allowed << false << QMap<QString, QString>();
    answer.endStructure();
    m_bus.send(question.createReply(QVariantList{QVariant::fromValue(answer)}));
}

bool FakePolkitAuthority::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    // Returning false leaves the message unhandled by this object.
    if (message.interface() != QLatin1String("org.freedesktop.PolicyKit1.Authority"))
        return false;
    // Only this exact argument layout counts as a question. Any other shape falls through to
    // false.
    if (message.member() == QLatin1String("CheckAuthorization")
        && message.signature() == QLatin1String("(sa{sv})sa{ss}us"))
        return handleQuestion(message);
    if (message.member() == QLatin1String("CancelCheckAuthorization") && message.signature() == QLatin1String("s"))
        return handleCancellation(message);
    return false;
}

uint FakePolkitAuthority::userOf(const QString& busName) const
{
    QDBusMessage whoIs = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    whoIs << busName;
    // A blocking call to the bus daemon, made on the serving thread. On an error reply the uid is
    // uint(-1).
    const QDBusMessage reply = m_bus.call(whoIs);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toUInt() : uint(-1);
}

bool FakePolkitAuthority::handleQuestion(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    Question question;
    const QDBusArgument subject = arguments.at(0).value<QDBusArgument>();
    QVariantMap details;
    subject.beginStructure();
    subject >> question.subjectKind >> details;
    subject.endStructure();
    question.subjectName = details.value(QStringLiteral("name")).toString();
    question.uid = userOf(question.subjectName);
    // Argument 2, the details map, is ignored. Argument 3 holds the flags and argument 4 the
    // cancellation id.
    question.action = arguments.at(1).toString();
    question.flags = arguments.at(3).toUInt();
    question.cancellationId = arguments.at(4).toString();

    bool allowed = false;
    {
        const QMutexLocker lock(&m_mutex);
        m_questions.push_back(question);
        const bool allowedUser =
            std::find(m_allowedUsers.begin(), m_allowedUsers.end(), question.uid) != m_allowedUsers.end();
        if (m_holding && !allowedUser) {
            m_held.emplace_back(message, question.cancellationId);
            // Returning true without replying defers the reply until release or cancellation.
            return true;
        }
        allowed = m_allowed || allowedUser;
    }
    answer(message, allowed);
    return true;
}

bool FakePolkitAuthority::handleCancellation(const QDBusMessage& message)
{
    const QString cancellationId = message.arguments().at(0).toString();
    std::vector<QDBusMessage> cancelled;
    {
        const QMutexLocker lock(&m_mutex);
        m_cancellations.push_back(cancellationId);
        // Only the asker's own questions: an id is its asker's.
        for (auto held = m_held.begin(); held != m_held.end();) {
            // Both the id and the sender's bus name must match, so one asker cannot cancel
            // another's question.
            if (held->second == cancellationId && held->first.service() == message.service()) {
                cancelled.push_back(held->first);
                held = m_held.erase(held);
            } else {
                ++held;
            }
        }
    }
    // Cancelled questions get the Cancelled error first. The cancel call itself is then answered,
    // and its id is recorded even when nothing matched.
    for (const QDBusMessage& question : cancelled)
        m_bus.send(question.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"),
                                             QStringLiteral("The authorization check was cancelled")));
    m_bus.send(message.createReply());
    return true;
}

QString FakePolkitAuthority::introspect(const QString&) const
{
    // No introspection data is offered.
    return {};
}

} // namespace zuvo::test
