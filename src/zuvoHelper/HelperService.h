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

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zuvo::helper {

// The helper's face on the system bus: takes the calls of the protocol, admits each caller once
// (ClientCheck) and runs its calls one after another, in the order sent, on worker threads.
// Different callers are served at the same time. A caller is admitted for as long as its bus
// connection lasts; a refusal is kept for a few seconds, in which the caller's calls are
// refused at once, and then the next call asks again.
//
// Whatever callers send, the helper keeps reading its bus connection, which it could not while
// it held more calls than the connection lets it keep unanswered: a caller that is refused
// leaves nothing behind, a caller waiting to be admitted may have only a few calls wait behind
// the question, and the calls held for any one caller and for all of them are bounded in size.
// A call beyond a bound is answered at once with LimitsExceeded.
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
    bool removeFile(const QString& path, const QString& ownerUsername, QString& message);
    bool createFolder(const QString& path, const QString& ownerUsername, QString& message);

private Q_SLOTS:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    using Operation = std::function<QVariantList()>;

    using Clock = std::chrono::steady_clock;

    struct Request {
        QDBusMessage message;
        Operation operation;
        // What its arguments hold, roughly: what keeping it keeps.
        qint64 size = 0;
    };

    struct Caller {
        bool admitted = false;
        bool serving = false;
        // Left the bus while a call of its was being served; forgotten once that call ends.
        bool gone = false;
        std::deque<Request> pending;
        // Of the calls queued or being served, not yet answered.
        qint64 heldBytes = 0;
        std::optional<Clock::time_point> refusedAt;

        bool refusedRecently() const;
    };

    // Queues the current call's operation behind the caller's earlier calls; its reply follows.
    // A call the helper may not keep is answered at once.
    void serve(Operation operation);
    QCoro::Task<> serveCaller(QString name);
    void refuse(const QDBusMessage& call);
    // A request leaves the caller's and the helper's holdings once it is answered or dropped.
    void release(Caller& caller, const Request& request);

    QDBusConnection m_bus;
    std::shared_ptr<const HelperTool> m_tool;
    ClientCheck m_check;
    std::map<QString, Caller> m_callers;
    // Of every caller's calls queued or being served.
    qint64 m_heldBytes = 0;
};

} // namespace zuvo::helper
