/*
 * Asks the system bus who a caller is and whether it may perform kAction. userOf asks the bus
 * daemon for the caller's unix user. check sends polkit a CheckAuthorization question about the
 * caller's bus name and maps the answer to a Verdict, and cancel withdraws that open question. The
 * two structs carry the question's subject and the answer, marshalled as D-Bus structures; the
 * constructor registers their types, which has to happen before any check.
 */
#include "zuvoHelper/ClientCheck.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QVariantMap>

#include <QCoroDBusPendingCall>

#include <chrono>

namespace zuvo::helper {

// The subject of an authorisation question: a kind and its details.
struct AuthoritySubject {
    QString kind;
    // For a bus-name subject this holds one entry, name, set to the caller's unique name.
    QVariantMap details;
};

// The authorisation service's answer.
struct AuthorityAnswer {
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
};

} // namespace zuvo::helper

// Needed for QVariant::fromValue and qDBusRegisterMetaType on these structs.
Q_DECLARE_METATYPE(zuvo::helper::AuthoritySubject)
Q_DECLARE_METATYPE(zuvo::helper::AuthorityAnswer)

namespace zuvo::helper {

QDBusArgument& operator<<(QDBusArgument& argument, const AuthoritySubject& subject)
{
    // The field order gives the structure signature, (sa{sv}), that the service expects for a
    // subject.
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AuthoritySubject& subject)
{
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const AuthorityAnswer& answer)
{
    argument.beginStructure();
    argument << answer.isAuthorized << answer.isChallenge << answer.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AuthorityAnswer& answer)
{
    // Reads in the order of the (bba{ss}) signature, which check verifies before calling this.
    argument.beginStructure();
    argument >> answer.isAuthorized >> answer.isChallenge >> answer.details;
    argument.endStructure();
    return argument;
}

namespace {

using namespace std::chrono_literals;

constexpr quint32 kAllowUserInteraction = 1;
// Long enough for a person to type a password when the service asks for one.
constexpr auto kInteractiveTimeout = 5min;

} // namespace

ClientCheck::ClientCheck(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    // Without these registrations the structs could not be marshalled into, or read from, a
    // QDBusArgument.
    qDBusRegisterMetaType<AuthoritySubject>();
    qDBusRegisterMetaType<AuthorityAnswer>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

QCoro::Task<std::optional<uid_t>> ClientCheck::userOf(QString sender) const
{
    QDBusMessage whoIs = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    whoIs << sender;
    const QDBusMessage user = co_await m_bus.asyncCall(whoIs);
    // An error reply, or an answer of any other shape, gives no user rather than a guessed one.
    if (user.type() != QDBusMessage::ReplyMessage || user.signature() != QLatin1String("u"))
        co_return std::nullopt;
    co_return uid_t(user.arguments().constFirst().toUInt());
}

QCoro::Task<ClientCheck::Verdict> ClientCheck::check(QString sender, bool mayInteract)
{
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    const AuthoritySubject subject{QStringLiteral("system-bus-name"), {{QStringLiteral("name"), sender}}};
    // The caller's unique name serves as the question's cancellation id: it is never reused, and
    // a caller has one question open at a time.
    question << QVariant::fromValue(subject) << QString::fromLatin1(kAction)
             << QVariant::fromValue(QMap<QString, QString>()) << (mayInteract ? kAllowUserInteraction : 0u) << sender;
    // -1 keeps the bus's default timeout for questions that will not wait on a person.
    const int timeout = mayInteract ? int(std::chrono::milliseconds(kInteractiveTimeout).count()) : -1;
    const QDBusMessage reply = co_await m_bus.asyncCall(question, timeout);
    // Errors, including a timeout or a cancellation, and any unexpected answer shape are all
    // treated as refusals.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("(bba{ss})"))
        co_return Verdict::refused;
    AuthorityAnswer answer;
    reply.arguments().constFirst().value<QDBusArgument>() >> answer;
    if (answer.isAuthorized)
        co_return Verdict::admitted;
    // Authorized gives admitted, and a challenge without permission to interact gives
    // interactionRequired. Anything else, including a challenge when interaction was allowed, is
    // refused.
    co_return answer.isChallenge && !mayInteract ? Verdict::interactionRequired : Verdict::refused;
}

void ClientCheck::cancel(const QString& sender)
{
    QDBusMessage cancellation = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CancelCheckAuthorization"));
    // Only the cancellation id is sent, and send does not wait for a reply.
    cancellation << sender;
    // The open question then ends with an error, which its check reads as a refusal.
    m_bus.send(cancellation);
}

} // namespace zuvo::helper
