#include "support/FakePolkitAuthority.h"

#include "support/PrivateSystemBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QMutexLocker>
#include <QVariantMap>

#include <utility>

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

void FakePolkitAuthority::holdAnswers()
{
    const QMutexLocker lock(&m_mutex);
    m_holding = true;
}

void FakePolkitAuthority::releaseAnswers()
{
    std::vector<QDBusMessage> held;
    bool allowed = false;
    {
        const QMutexLocker lock(&m_mutex);
        m_holding = false;
        held = std::exchange(m_held, {});
        allowed = m_allowed;
    }
    for (const QDBusMessage& question : held)
        answer(question, allowed);
}

void FakePolkitAuthority::answer(const QDBusMessage& question, bool allowed)
{
    QDBusArgument answer;
    answer.beginStructure();
    answer << allowed << false << QMap<QString, QString>();
    answer.endStructure();
    m_bus.send(question.createReply(QVariantList{QVariant::fromValue(answer)}));
}

bool FakePolkitAuthority::handleMessage(const QDBusMessage& message, const QDBusConnection&)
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
        if (m_holding) {
            m_held.push_back(message);
            return true;
        }
        allowed = m_allowed;
    }
    answer(message, allowed);
    return true;
}

QString FakePolkitAuthority::introspect(const QString&) const
{
    return {};
}

} // namespace zuvo::test
