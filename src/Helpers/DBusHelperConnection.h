#pragma once

#include "Helpers/ZuvoHelperProtocol.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace zuvo {

// One connection to the privileged helper, a service on the system bus that the bus starts on
// the first call. Calls may ask the user to authenticate (the helper asks the system's
// authorisation service), so none has a bus time-out of its own: the client's time-out ends a
// request that is not answered.
//
// An error from the bus or the helper for a call (no such service, access denied, no bus any
// more) makes the connection unreachable; only a bus time-out leaves the call to the client's.
class DBusHelperConnection final : public ZuvoHelperProtocol {
public:
    static constexpr const char* kServiceName = "com.veltrano.zuvo.helper";
    static constexpr const char* kObjectPath = "/com/veltrano/zuvo/helper";
    static constexpr const char* kInterface = "com.veltrano.zuvo.helper.ZuvoHelperProtocol";

    // Takes over `bus`, a connection opened for this object alone, and closes it when it goes.
    explicit DBusHelperConnection(const QDBusConnection& bus);
    ~DBusHelperConnection() override;

    void correctOwnership(const QStringList& paths, const QString& username, ReplyCallback reply) override;
    void writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername,
                       ReplyCallback reply) override;
    void setFileMode(const QString& path, quint16 mode, ReplyCallback reply) override;
    void fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, ReplyCallback reply) override;
    void getVersion(std::function<void(QString)> reply) override;
    void writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                               const QString& ownerUsername, ReplyCallback reply) override;
    void setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds, const QString& ownerUsername,
                             ReplyCallback reply) override;
    void removeFile(const QString& path, const QString& ownerUsername, ReplyCallback reply) override;
    void removeUnchangedFile(const QString& path, const DiskState& placed, const QString& asideName,
                             const QString& ownerUsername, RemovalCallback reply) override;
    void removeEmptyFolder(const QString& path, const QString& ownerUsername, EmptyFolderCallback reply) override;
    void createFolder(const QString& path, const QString& ownerUsername, ReplyCallback reply) override;
    void makeFolder(const QString& path, const QString& ownerUsername, FolderCallback reply) override;
    void fileHoldsBytes(const QString& path, quint64 size, const QString& sha256, const QString& ownerUsername,
                        HoldsCallback reply) override;
    void renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                    ReplyCallback reply) override;
    void placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                   PlacingCallback reply) override;
    void statusOfFiles(const QStringList& paths, const QString& ownerUsername, StatusesCallback reply) override;
    void continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername,
                               SizeCallback reply) override;
    void readTemporaryFile(const QString& path, quint64 offset, quint64 length, const QString& ownerUsername,
                           DataCallback reply) override;

private:
    // Sends one call; `answer` gets the reply's values when they have `signature`. `unknown`,
    // when given, is told that the helper does not know the call, which then leaves the
    // connection as it was.
    void call(const QString& method, const QVariantList& arguments, const QString& signature,
              std::function<void(const QVariantList&)> answer, std::function<void()> unknown = {});
    void callForReply(const QString& method, const QVariantList& arguments, ReplyCallback reply);
    QCoro::Task<> deliver(QDBusMessage message, QString signature, std::function<void(const QVariantList&)> answer,
                          std::function<void()> unknown);

    QDBusConnection m_bus;
    // Replies that arrive after the connection went are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zuvo
