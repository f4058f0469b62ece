#include "support/FakePolkitAuthority.h"

#include "support/PrivateSystemBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QMutexLocker>
#include <QVariantMap>

namespace zuvo::test {

namespace {

const QString kConnectionName = QStringLiteral("zuvo-test-polkit");

} // namespace

FakePolkitAuthority::FakePolkitAuthority(const PrivateSystemBus& bus)
    : m_bus(bus.connect(kConnectionName))
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    m_thread.start();
    moveToThread(&m_thread);
    m_serving = m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), this)
        && m_bus.registerService(QStringLiteral("org.freedesktop.PolicyKit1"));
}

FakePolkitAuthority::~FakePolkitAuthority()
{
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"));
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

std::vector<FakePolkitAuthority::Question> FakePolkitAuthority::questions() const
{
    const QMutexLocker lock(&m_mutex);
    return m_questions;
}

bool FakePolkitAuthority::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != QLatin1String("org.freedesktop.PolicyKit1.Authority")
        || message.member() != QLatin1String("CheckAuthorization")
        || message.signature() != QLatin1String("(sa{sv})sa{ss}us"))
        return false;
    const QVariantList arguments = message.arguments();
    Question question;
    const QDBusArgument subject = arguments.at(0).value<QDBusArgument>();
    QVariantMap details;
    subject.beginStructure();
    subject >> question.subjectKind >> details;
    subject.endStructure();
    question.subjectName = details.value(QStringLiteral("name")).toString();
    question.action = arguments.at(1).toString();
    question.flags = arguments.at(3).toUInt();

    bool allowed = false;
    {
        const QMutexLocker lock(&m_mutex);
        m_questions.push_back(question);
        allowed = m_allowed;
    }
    QDBusArgument answer;
    answer.beginStructure();
    answer << allowed << false << QMap<QString, QString>();
    answer.endStructure();
    connection.send(message.createReply(QVariantList{QVariant::fromValue(answer)}));
    return true;
}

QString FakePolkitAuthority::introspect(const QString&) const
{
    return {};
}

} // namespace zuvo::test
