#include "zuvoHelper/HelperService.h"

#include <QDBusMetaType>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace zuvo::helper {

namespace {

QVariantList replyOf(const HelperTool::Reply& reply)
{
    return {reply.success, reply.message};
}

} // namespace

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
    if (newOwner.isEmpty() && name == oldOwner)
        m_callers.erase(name);
}

void HelperService::serve(Operation operation)
{
    setDelayedReply(true);
    const QString name = message().service();
    Caller& caller = m_callers[name];
    caller.pending.push_back({message(), std::move(operation)});
    if (!caller.serving) {
        caller.serving = true;
        serveCaller(name);
    }
}

QCoro::Task<> HelperService::serveCaller(QString name)
{
    for (;;) {
        auto caller = m_callers.find(name);
        if (caller == m_callers.end())
            co_return;
        if (caller->second.pending.empty()) {
            caller->second.serving = false;
            co_return;
        }
        Request request = std::move(caller->second.pending.front());
        caller->second.pending.pop_front();

        if (!caller->second.admitted) {
            const ClientCheck::Verdict verdict =
                co_await m_check.check(name, request.message.isInteractiveAuthorizationAllowed());
            caller = m_callers.find(name);
            if (caller == m_callers.end())
                co_return;
            if (verdict == ClientCheck::Verdict::interactionRequired) {
                m_bus.send(request.message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
                    QStringLiteral("Authentication is required to use the privileged helper")));
                continue;
            }
            if (verdict != ClientCheck::Verdict::admitted) {
                m_bus.send(request.message.createErrorReply(
                    QDBusError::AccessDenied, QStringLiteral("Not allowed to use the privileged helper")));
                continue;
            }
            caller->second.admitted = true;
        }

        const QVariantList results = co_await QtConcurrent::run(std::move(request.operation));
        m_bus.send(request.message.createReply(results));
    }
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

} // namespace zuvo::helper
