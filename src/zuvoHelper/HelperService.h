#pragma once

#include "zuvoHelper/ClientCheck.h"
#include "zuvoHelper/HelperTool.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace zuvo::helper {

// The helper's face on the system bus: takes the calls of the protocol, admits each caller once
// (ClientCheck) and runs its calls one after another, in the order sent, on worker threads.
// Different callers are served at the same time. A caller is admitted for as long as its bus
// connection lasts; a refusal is not kept, so the next call asks again.
//
// The version answers anyone at once: it tells nothing and lets the application see whether
// the helper is there before it asks for anything.
//
// The operations below are called by the bus adaptor; each answers later, through the bus.
class HelperService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char* kServiceName = "com.veltrano.zuvo.helper";
    static constexpr const char* kObjectPath = "/com/veltrano/zuvo/helper";

    HelperService(QDBusConnection bus, std::shared_ptr<const HelperTool> tool, QObject* parent = nullptr);

    bool correctOwnership(const QStringList& paths, const QString& username, QString& message);
    bool verifyMDMEnrollment(QString& detail, QString& error);
    QList<QVariantMap> readLocalUsers(QString& error);
    bool isUserMDMManaged(const QString& username, QString& message);
    bool writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername, QString& message);
    bool setFileMode(const QString& path, ushort mode, QString& message);
    bool fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, QString& message);
    QString getVersion();
    bool writeFileDataAtOffset(const QByteArray& data, const QString& path, qulonglong offset,
                               const QString& ownerUsername, QString& message);
    bool renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername, QString& message);
    bool setModificationTime(const QString& path, qlonglong modified, const QString& ownerUsername,
                             QString& message);

private Q_SLOTS:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    using Operation = std::function<QVariantList()>;

    struct Request {
        QDBusMessage message;
        Operation operation;
    };

    struct Caller {
        bool admitted = false;
        bool serving = false;
        std::deque<Request> pending;
    };

    // Queues the current call's operation behind the caller's earlier calls; its reply follows.
    void serve(Operation operation);
    QCoro::Task<> serveCaller(QString name);

    QDBusConnection m_bus;
    std::shared_ptr<const HelperTool> m_tool;
    ClientCheck m_check;
    std::map<QString, Caller> m_callers;
};

} // namespace zuvo::helper
