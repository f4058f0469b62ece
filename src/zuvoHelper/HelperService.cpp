#include "zuvoHelper/HelperService.h"

#include <QDBusMetaType>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <utility>

namespace zuvo::helper {

namespace {

using namespace std::chrono_literals;

// How long a refusal stands: meanwhile the caller's calls are refused without being kept.
constexpr auto kRefusalMemory = 5s;
// Calls that may wait behind the question whether their caller is admitted.
constexpr std::size_t kMaxWaitingCalls = 8;
// What the calls held for one caller, and for all of them, may hold until answered. The bus
// library stops reading a connection that keeps some 63 MiB of received messages alive, and
// then no one is answered; all together stay well below that.
constexpr qint64 kMaxCallerBytes = 8 * 1024 * 1024;
constexpr qint64 kMaxHeldBytes = 32 * 1024 * 1024;
// Counted for every call besides its arguments.
constexpr qint64 kCallOverhead = 256;

QVariantList replyOf(const HelperTool::Reply& reply)
{
    return {reply.success, reply.message};
}

qint64 argumentBytes(const QVariantList& arguments)
{
    qint64 size = 0;
    for (const QVariant& argument : arguments) {
        switch (argument.metaType().id()) {
        case QMetaType::QByteArray:
            size += argument.toByteArray().size();
            break;
        case QMetaType::QString:
            size += argument.toString().size() * qint64(sizeof(QChar));
            break;
        case QMetaType::QStringList:
            for (const QString& text : argument.toStringList())
                size += text.size() * qint64(sizeof(QChar)) + kCallOverhead;
            break;
        default:
            size += 8;
        }
    }
    return size;
}

} // namespace

bool HelperService::Caller::refusedRecently() const
{
    return refusedAt && Clock::now() - *refusedAt < kRefusalMemory;
}

HelperService::HelperService(QDBusConnection bus, std::shared_ptr<const HelperTool> tool, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_tool(std::move(tool))
    , m_check(m_bus)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // A caller that leaves the bus is forgotten with whatever it still had queued.
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                  SLOT(nameOwnerChanged(QString, QString, QString)));
}

void HelperService::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    if (!newOwner.isEmpty() || name != oldOwner)
        return;
    const auto caller = m_callers.find(name);
    if (caller == m_callers.end())
        return;
    // What it still had queued goes with it; a call being served ends first.
    for (const Request& request : std::exchange(caller->second.pending, {}))
        release(caller->second, request);
    if (caller->second.serving)
        caller->second.gone = true;
    else
        m_callers.erase(caller);
}

void HelperService::serve(Operation operation)
{
    setDelayedReply(true);
    const QDBusMessage call = message();
    const QString name = call.service();
    Caller& caller = m_callers[name];
    if (caller.refusedRecently()) {
        refuse(call);
        return;
    }
    const qint64 size = kCallOverhead + argumentBytes(call.arguments());
    const bool tooManyWaiting = !caller.admitted && caller.pending.size() >= kMaxWaitingCalls;
    if (tooManyWaiting || caller.heldBytes + size > kMaxCallerBytes || m_heldBytes + size > kMaxHeldBytes) {
        m_bus.send(call.createErrorReply(QDBusError::LimitsExceeded,
                                         QStringLiteral("Too many calls are waiting for the privileged helper")));
        return;
    }
    caller.heldBytes += size;
    m_heldBytes += size;
    caller.pending.push_back({call, std::move(operation), size});
    if (!caller.serving) {
        caller.serving = true;
        serveCaller(name);
    }
}

void HelperService::refuse(const QDBusMessage& call)
{
    m_bus.send(call.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Not allowed to use the privileged helper")));
}

void HelperService::release(Caller& caller, const Request& request)
{
    caller.heldBytes -= request.size;
    m_heldBytes -= request.size;
}

QCoro::Task<> HelperService::serveCaller(QString name)
{
    // Only this task forgets the caller while it serves, so the entry stays put meanwhile.
    Caller& caller = m_callers.at(name);
    while (!caller.pending.empty()) {
        const Request request = std::move(caller.pending.front());
        caller.pending.pop_front();

        if (!caller.admitted) {
            if (caller.refusedRecently()) {
                refuse(request.message);
                release(caller, request);
                continue;
            }
            const ClientCheck::Verdict verdict =
                co_await m_check.check(name, request.message.isInteractiveAuthorizationAllowed());
            if (verdict == ClientCheck::Verdict::interactionRequired) {
                m_bus.send(request.message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
                    QStringLiteral("Authentication is required to use the privileged helper")));
                release(caller, request);
                continue;
            }
            if (verdict != ClientCheck::Verdict::admitted) {
                caller.refusedAt = Clock::now();
                refuse(request.message);
                release(caller, request);
                continue;
            }
            caller.admitted = true;
        }

        const QVariantList results = co_await QtConcurrent::run(request.operation);
        m_bus.send(request.message.createReply(results));
        release(caller, request);
    }
    caller.serving = false;
    if (caller.gone)
        m_callers.erase(name);
}

bool HelperService::correctOwnership(const QStringList& paths, const QString& username, QString&)
{
    serve([tool = m_tool, paths, username] { return replyOf(tool->correctOwnership(paths, username)); });
    return false;
}

bool HelperService::verifyMDMEnrollment(QString&, QString&)
{
    serve([tool = m_tool] {
        const HelperTool::Enrollment enrollment = tool->verifyMDMEnrollment();
        return QVariantList{enrollment.enrolled, enrollment.detail, enrollment.error};
    });
    return false;
}

QList<QVariantMap> HelperService::readLocalUsers(QString&)
{
    serve([tool = m_tool] {
        const HelperTool::LocalUsers users = tool->readLocalUsers();
        return QVariantList{QVariant::fromValue(users.users), users.error};
    });
    return {};
}

bool HelperService::isUserMDMManaged(const QString& username, QString&)
{
    serve([tool = m_tool, username] { return QVariantList{tool->isUserMDMManaged(username), QString()}; });
    return false;
}

bool HelperService::writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, data, path, ownerUsername] {
        return replyOf(tool->writeFileData(data, path, ownerUsername));
    });
    return false;
}

bool HelperService::setFileMode(const QString& path, ushort mode, QString&)
{
    serve([tool = m_tool, path, mode] { return replyOf(tool->setFileMode(path, mode)); });
    return false;
}

bool HelperService::fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, homeFolder, ownerUsername] {
        return replyOf(tool->fixSSHPermissions(homeFolder, ownerUsername));
    });
    return false;
}

QString HelperService::getVersion()
{
    return QString::fromLatin1(HelperTool::kVersion);
}

bool HelperService::writeFileDataAtOffset(const QByteArray& data, const QString& path, qulonglong offset,
                                          const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, data, path, offset, ownerUsername] {
        return replyOf(tool->writeFileDataAtOffset(data, path, offset, ownerUsername));
    });
    return false;
}

bool HelperService::renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, fromPath, toPath, ownerUsername] {
        return replyOf(tool->renameFile(fromPath, toPath, ownerUsername));
    });
    return false;
}

bool HelperService::setModificationTime(const QString& path, qlonglong modified, const QString& ownerUsername,
                                        QString&)
{
    serve([tool = m_tool, path, modified, ownerUsername] {
        return replyOf(tool->setModificationTime(path, modified, ownerUsername));
    });
    return false;
}

bool HelperService::removeFile(const QString& path, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, path, ownerUsername] { return replyOf(tool->removeFile(path, ownerUsername)); });
    return false;
}

bool HelperService::createFolder(const QString& path, const QString& ownerUsername, QString&)
{
    serve([tool = m_tool, path, ownerUsername] { return replyOf(tool->createFolder(path, ownerUsername)); });
    return false;
}

} // namespace zuvo::helper
