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
#include <vector>

namespace zuvo::helper {

// The helper's face on the system bus: takes the calls of the protocol, admits each caller once
// (ClientCheck) and runs its calls one after another, in the order sent, on worker threads.
// Different callers are served at the same time. A caller is one bus connection, admitted for
// as long as the connection lasts; an account's connections are asked about one at a time, and
// a refusal stands for all of them for a while, in which their calls are refused at once.
//
// Whatever callers send, the helper keeps reading its bus connection, which it could not while
// it held more calls than the connection lets it keep unanswered: a refused account leaves
// nothing behind, the calls that wait for their caller to be admitted are few and bounded in
// size per account and all together, and those of admitted callers are bounded per account
// apart from them, so that no one who is not admitted can keep root or an admitted caller
// waiting. A call beyond a bound is answered at once with LimitsExceeded. A caller that leaves
// the bus takes what it had waiting with it and its open question is withdrawn.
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

    // What the helper keeps for its callers, per account (user id) and all together. The bus
    // library stops reading a connection that keeps some 63 MiB of received messages alive, and
    // then no one is answered: what root and a few admitted accounts may keep and what waits
    // stay well below that together.
    struct Limits {
        // How long a refusal stands for the account.
        std::chrono::milliseconds refusalMemory{5000};
        // Calls of the account's callers that are not admitted yet, waiting for their questions.
        std::size_t waitingCallsPerAccount = 8;
        qint64 waitingBytesPerAccount = 8 * 1024 * 1024;
        qint64 waitingBytes = 24 * 1024 * 1024;
        // Calls of the account's admitted callers, queued or being served.
        qint64 servedBytesPerAccount = 8 * 1024 * 1024;
    };

    HelperService(QDBusConnection bus, std::shared_ptr<const HelperTool> tool, QObject* parent = nullptr);
    HelperService(QDBusConnection bus, std::shared_ptr<const HelperTool> tool, Limits limits,
                  QObject* parent = nullptr);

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
    bool setExactModificationTime(const QString& path, qlonglong seconds, uint nanoseconds,
                                  const QString& ownerUsername, QString& message);
    bool removeFile(const QString& path, const QString& ownerUsername, QString& message);
    bool createFolder(const QString& path, const QString& ownerUsername, QString& message);
    bool continueTemporaryFile(const QString& path, qulonglong length, const QString& ownerUsername, QString& message,
                               qulonglong& size);
    bool readTemporaryFile(const QString& path, qulonglong offset, qulonglong length, const QString& ownerUsername,
                           QString& message, QByteArray& data);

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
        // Counted with the calls waiting for their caller to be admitted, else with the served.
        bool waiting = false;
    };

    // What the callers of one user id share.
    struct Account {
        std::optional<Clock::time_point> refusedAt;
        // The caller whose question is open; empty when none is.
        QString asking;
        // Callers whose turn to be asked about comes when that question ends.
        std::vector<QString> waitingTurn;
        std::size_t waitingCalls = 0;
        qint64 waitingBytes = 0;
        qint64 servedBytes = 0;
        // Callers of the account the helper knows.
        int callers = 0;
    };

    struct Caller {
        uid_t uid = 0;
        bool admitted = false;
        // Its calls are being served, by a coroutine of its own.
        bool serving = false;
        // Its calls wait until its account's open question ends.
        bool waitingTurn = false;
        // Left the bus; forgotten once its coroutine ends.
        bool gone = false;
        std::deque<Request> pending;
        // The request taken from `pending`: waiting for the caller's admission, or being served.
        std::optional<Request> current;
        bool currentServed = false;
    };

    // The caller that sent the current call, made known to the helper at its first call;
    // nothing when the bus no longer knows it.
    Caller* callerOf(const QString& name);
    bool refusedRecently(const Account& account) const;
    // Whether one more call of `size` bytes may be kept for the caller.
    bool mayKeep(const Caller& caller, const Account& account, qint64 size) const;
    // Queues the current call's operation behind the caller's earlier calls; its reply follows.
    // A call the helper may not keep is answered at once.
    void serve(Operation operation);
    QCoro::Task<> serveCaller(QString name);
    // Asks about the caller, whose account has no other question open.
    QCoro::Task<ClientCheck::Verdict> ask(QString name);
    // The account's question ended: the callers waiting for their turn go on.
    void passTurn(Account& account);
    void admitted(Caller& caller);
    void refuse(const QDBusMessage& call);
    void count(const Caller& caller, Request& request, bool waiting);
    // A request leaves its caller's account's and the helper's holdings once it is answered or
    // dropped.
    void release(const Caller& caller, const Request& request);
    void forget(const QString& name);

    QDBusConnection m_bus;
    std::shared_ptr<const HelperTool> m_tool;
    Limits m_limits;
    ClientCheck m_check;
    std::map<QString, Caller> m_callers;
    std::map<uid_t, Account> m_accounts;
    // Of every account's waiting calls.
    qint64 m_waitingBytes = 0;
};

} // namespace zuvo::helper
