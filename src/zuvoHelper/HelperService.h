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
#include <coroutine>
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
// Nothing done for one caller waits on the bus: who a caller is, whether it is admitted and
// whether its replies have left all come as answers, so the helper goes on reading its bus
// connection whatever callers send, and answers each call it cannot keep at once, as it
// arrives, with LimitsExceeded. What it keeps is bounded: the calls of callers the bus has not
// named yet, all together; the calls that wait for their caller to be admitted, per account and
// in a pool all accounts share, beyond which each account still has the place of its first
// call, so that no group of others can keep an account from being asked about; the calls of
// admitted callers, per account; and what reads hold until the bus has taken their replies,
// per account and all together, a read waiting for room and a caller's next call for its last
// read's reply to leave. A caller that leaves the bus takes what it had waiting with it and its
// open question is withdrawn.
//
// The version answers anyone at once: it tells nothing and lets the application see whether
// the helper is there before it asks for anything. It also has the bus name its caller, so
// that the calls that follow are known when they arrive.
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
        // Calls of callers the bus has not named yet, all together; each such caller may keep as
        // many as an account may have waiting.
        qint64 unnamedBytes = 8 * 1024 * 1024;
        // Calls of the account's callers that are not admitted yet, waiting for their questions.
        std::size_t waitingCallsPerAccount = 8;
        qint64 waitingBytesPerAccount = 8 * 1024 * 1024;
        // The pool of every account's waiting calls but its first.
        qint64 waitingBytes = 24 * 1024 * 1024;
        // Calls of the account's admitted callers, queued or being served.
        qint64 servedBytesPerAccount = 8 * 1024 * 1024;
        // What reads hold from the moment they run until the bus has taken their replies.
        qint64 readingBytesPerAccount = 16 * 1024 * 1024;
        qint64 readingBytes = 32 * 1024 * 1024;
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
    bool placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername, QString& message,
                   bool& found, qlonglong& modified, uint& nanoseconds);
    bool statusOfFiles(const QStringList& paths, const QString& ownerUsername, QString& message,
                       QList<QVariantMap>& statuses);
    bool setModificationTime(const QString& path, qlonglong modified, const QString& ownerUsername,
                             QString& message);
    bool setExactModificationTime(const QString& path, qlonglong seconds, uint nanoseconds,
                                  const QString& ownerUsername, QString& message);
    bool removeFile(const QString& path, const QString& ownerUsername, QString& message);
    bool removeUnchangedFile(const QString& path, qulonglong device, qulonglong inode, qulonglong size,
                             qlonglong modified, uint nanoseconds, const QString& ownerUsername, QString& message,
                             bool& changed, QString& keptAs);
    bool removeUnchangedFileAside(const QString& path, qulonglong device, qulonglong inode, qulonglong size,
                                  qlonglong modified, uint nanoseconds, qlonglong changed, uint changedNanoseconds,
                                  const QString& asideName, const QString& ownerUsername, QString& message,
                                  bool& changedSincePlaced, QString& keptAs, bool& inUse, QString& outcome);
    bool removeEmptyFolder(const QString& path, const QString& ownerUsername, QString& message, bool& holds);
    bool createFolder(const QString& path, const QString& ownerUsername, QString& message);
    bool makeFolder(const QString& path, const QString& ownerUsername, QString& message, bool& made, ushort& mode,
                    qlonglong& modified, uint& nanoseconds, QString& foreign);
    bool fileHoldsBytes(const QString& path, qulonglong size, const QString& sha256, const QString& ownerUsername,
                        QString& message, bool& holds);
    bool continueTemporaryFile(const QString& path, qulonglong length, const QString& ownerUsername, QString& message,
                               qulonglong& size);
    bool readTemporaryFile(const QString& path, qulonglong offset, qulonglong length, const QString& ownerUsername,
                           QString& message, QByteArray& data);

private Q_SLOTS:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    using Operation = std::function<QVariantList()>;

    using Clock = std::chrono::steady_clock;

    // Where a kept call is counted.
    enum class Holding {
        // Its caller is not named yet.
        unnamed,
        // The first call its account has waiting, outside the pool.
        firstWaiting,
        // Waiting for its caller to be admitted, in the pool.
        waiting,
        // Its caller is admitted.
        served,
    };

    struct Request {
        QDBusMessage message;
        Operation operation;
        // What its arguments hold, roughly: what keeping it keeps.
        qint64 size = 0;
        // What its reply holds besides a few bytes: the bytes a read may answer.
        qint64 replySize = 0;
        Holding holding = Holding::unnamed;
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
        qint64 readingBytes = 0;
        // Callers of the account the helper knows.
        int callers = 0;
    };

    struct Caller {
        // Known once the bus named the caller.
        std::optional<uid_t> uid;
        // The bus is being asked who the caller is.
        bool naming = false;
        bool admitted = false;
        // Its calls are being served, by a coroutine of its own.
        bool serving = false;
        // Its calls wait until its account's open question ends.
        bool waitingTurn = false;
        // Left the bus; forgotten once its coroutines end.
        bool gone = false;
        std::deque<Request> pending;
        // Of its calls kept before it was named.
        qint64 unnamedBytes = 0;
        // The request taken from `pending`: waiting for the caller's admission, or being served.
        std::optional<Request> current;
        bool currentServed = false;
    };

    // The caller that sent a call, made known to the helper at its first call, while the bus
    // names it.
    Caller& callerOf(const QString& name);
    // Learns from the bus who the caller is, then takes what it sent meanwhile.
    QCoro::Task<> identify(QString name);
    bool refusedRecently(const Account& account) const;
    // Where one more call of `size` bytes may be kept for the caller; nothing when it may not.
    std::optional<Holding> placeFor(const Caller& caller, const Account& account, qint64 size) const;
    // Queues the current call's operation behind the caller's earlier calls; its reply follows.
    // A call the helper may not keep is answered at once. `replySize`: what its reply may hold.
    void serve(Operation operation, qint64 replySize = 0);
    // Takes a call of a named caller, or answers it at once.
    void take(const QString& name, Caller& caller, Request request);
    QCoro::Task<> serveCaller(QString name);
    // Asks about the caller, whose account has no other question open.
    QCoro::Task<ClientCheck::Verdict> ask(QString name);
    // The account's question ended: the callers waiting for their turn go on.
    void passTurn(Account& account);
    void admitted(Caller& caller);
    void refuse(const QDBusMessage& call);
    void turnAway(const QDBusMessage& call);
    void hold(Caller& caller, Request& request, Holding holding);
    // A request leaves its caller's account's and the helper's holdings once it is answered or
    // dropped.
    void release(Caller& caller, const Request& request);
    // Suspends the awaiting coroutine until freeRoom() resumes it.
    struct RoomFreed {
        std::vector<std::coroutine_handle<>>& waiting;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> coroutine) { waiting.push_back(coroutine); }
        void await_resume() const noexcept {}
    };

    // Waits until `bytes` more may be read for the account; false when the caller left meanwhile.
    QCoro::Task<bool> roomToRead(const Caller& caller, Account& account, qint64 bytes);
    // Has the reads waiting for room look again, from the event loop.
    void freeRoom();
    // Resumes once the bus has taken everything sent before.
    QCoro::Task<> busHasTaken();
    void forget(const QString& name);

    QDBusConnection m_bus;
    std::shared_ptr<const HelperTool> m_tool;
    Limits m_limits;
    ClientCheck m_check;
    std::map<QString, Caller> m_callers;
    std::map<uid_t, Account> m_accounts;
    // Of every caller's calls kept before it was named.
    qint64 m_unnamedBytes = 0;
    // Of every account's calls waiting in the pool.
    qint64 m_waitingBytes = 0;
    // Of every account's reads.
    qint64 m_readingBytes = 0;
    // The reads waiting for room.
    std::vector<std::coroutine_handle<>> m_waitingForRoom;
};

} // namespace zuvo::helper
