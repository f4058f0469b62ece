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
    QVariantMap details;
};

// The authorisation service's answer.
struct AuthorityAnswer {
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
};

} // namespace zuvo::helper

Q_DECLARE_METATYPE(zuvo::helper::AuthoritySubject)
Q_DECLARE_METATYPE(zuvo::helper::AuthorityAnswer)

namespace zuvo::helper {

QDBusArgument& operator<<(QDBusArgument& argument, const AuthoritySubject& subject)
{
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
    qDBusRegisterMetaType<AuthoritySubject>();
    qDBusRegisterMetaType<AuthorityAnswer>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

QCoro::Task<ClientCheck::Verdict> ClientCheck::check(QString sender, bool mayInteract)
{
    QDBusMessage whoIs = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    whoIs << sender;
    const QDBusMessage user = co_await m_bus.asyncCall(whoIs);
    if (user.type() != QDBusMessage::ReplyMessage || user.arguments().size() != 1)
        co_return Verdict::refused;
    if (user.arguments().constFirst().toUInt() == 0)
        co_return Verdict::admitted;

    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    const AuthoritySubject subject{QStringLiteral("system-bus-name"), {{QStringLiteral("name"), sender}}};
    question << QVariant::fromValue(subject) << QString::fromLatin1(kAction)
             << QVariant::fromValue(QMap<QString, QString>()) << (mayInteract ? kAllowUserInteraction : 0u)
             << QString();
    const int timeout = mayInteract ? int(std::chrono::milliseconds(kInteractiveTimeout).count()) : -1;
    const QDBusMessage reply = co_await m_bus.asyncCall(question, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("(bba{ss})"))
        co_return Verdict::refused;
    AuthorityAnswer answer;
    reply.arguments().constFirst().value<QDBusArgument>() >> answer;
    if (answer.isAuthorized)
        co_return Verdict::admitted;
    co_return answer.isChallenge && !mayInteract ? Verdict::interactionRequired : Verdict::refused;
}

} // namespace zuvo::helper
