#pragma once

#include "Helpers/HelperConnector.h"
#include "Helpers/ZuvoHelperProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zuvo::test {

// A privileged helper for tests: records every request and answers it as the test says, at
// once, later (the test keeps the reply callback) or never.
class FakeHelper final : public ZuvoHelperProtocol {
public:
    struct Request {
        QString operation;
        QStringList paths;
        QString path;
        QString username;
        quint16 mode = 0;
        QByteArray data;
        ReplyCallback reply;
        // The offset of an offset write, the whole seconds of a modification time and its
        // nanoseconds; the destination of a rename.
        quint64 offset = 0;
        quint32 nanoseconds = 0;
        QString toPath;
        // The length to continue a temporary file at, or to read.
        quint64 length = 0;
    };

    // The answer to getVersion; nothing means the helper never answers it.
    std::optional<QString> version = QStringLiteral("1.0.0");
    // The answer to every other request; returning nothing keeps the request unanswered, its
    // callback stored in `requests`. By default every request succeeds.
    std::function<std::optional<HelperReply>(const Request&)> answer = [](const Request&) {
        return std::optional<HelperReply>(HelperReply{true, std::nullopt});
    };

    // What placeFile finds at the destination, when given: something there fails it.
    std::function<HelperFileStatus(const Request&)> placed;
    // What statusOfFiles tells of each path, when given.
    std::function<HelperFileStatus(const QString&)> statuses;
    // Whether a file holds the bytes asked about, by path, size and hash; none by default.
    std::function<bool(const QString&, quint64, const QString&)> holds;
    // What makeFolder finds at a path, when given: nothing means it makes the folder.
    std::function<std::optional<FolderState>(const QString&)> folders;

    std::vector<Request> requests;
    int versionRequests = 0;

    void correctOwnership(const QStringList& paths, const QString& username, ReplyCallback reply) override;
    void writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername,
                       ReplyCallback reply) override;
    void setFileMode(const QString& path, quint16 mode, ReplyCallback reply) override;
    void fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, ReplyCallback reply) override;
    void getVersion(std::function<void(QString)> reply) override;
    void writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                               const QString& ownerUsername, ReplyCallback reply) override;
    void renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                    ReplyCallback reply) override;
    void setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds, const QString& ownerUsername,
                             ReplyCallback reply) override;
    void removeFile(const QString& path, const QString& ownerUsername, ReplyCallback reply) override;
    // Answered as `answer` says, never finding the file changed.
    void removeUnchangedFile(const QString& path, const DiskState& placed, const QString& asideName,
                             const QString& ownerUsername, RemovalCallback reply) override;
    // Answered as `answer` says, the folder never holding anything.
    void removeEmptyFolder(const QString& path, const QString& ownerUsername, EmptyFolderCallback reply) override;
    void createFolder(const QString& path, const QString& ownerUsername, ReplyCallback reply) override;
    // Answered as `answer` says, the file holding the bytes when `holds` says so.
    void fileHoldsBytes(const QString& path, quint64 size, const QString& sha256, const QString& ownerUsername,
                        HoldsCallback reply) override;
    // Answered as `answer` says, finding there what `folders` tells, else nothing.
    void makeFolder(const QString& path, const QString& ownerUsername, FolderCallback reply) override;
    // Answered as `placed` says, else as `answer` says with nothing found.
    void placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                   PlacingCallback reply) override;
    // Answered as `statuses` says, else as `answer` says with nothing known.
    void statusOfFiles(const QStringList& paths, const QString& ownerUsername, StatusesCallback reply) override;
    // Answered as `answer` says, holding nothing and reading nothing.
    void continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername,
                               SizeCallback reply) override;
    void readTemporaryFile(const QString& path, quint64 offset, quint64 length, const QString& ownerUsername,
                           DataCallback reply) override;

    // As a helper that turns out to be absent or to refuse the caller.
    void becomeUnreachable() { reportUnreachable(); }

    // The operations asked for, in order.
    QStringList operations() const;

private:
    void handle(Request request);
};

// Hands out one shared fake helper and counts the connections made.
class FakeHelperConnector final : public HelperConnector {
public:
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    // Nothing: the helper cannot be reached at all.
    bool reachable = true;
    int connections = 0;

    std::shared_ptr<ZuvoHelperProtocol> connect() override
    {
        ++connections;
        return reachable ? helper : nullptr;
    }
};

} // namespace zuvo::test
