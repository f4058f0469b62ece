/*
 * Declares a helper connection that forwards every request to a wrapped connection, and a
 * connector that wraps each bus connection it opens. ForwardingHelper implements every request as
 * a virtual override, so a test derives from it and replaces only the calls it cares about. Inside
 * an override, inner() gives direct access to the wrapped connection, for example to pass a
 * request on after inspecting or changing it. ForwardingConnector holds a function that turns a
 * raw connection into the wrapped one. It applies that function to each successful connect.
 */
#pragma once

#include "Helpers/HelperConnector.h"
#include "Helpers/ZuvoHelperProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zuvo::test {

// Passes every request on to another connection, the helper's on the bus for instance, and
// reports that connection turning unreachable as its own. A test overrides the requests it
// looks at first or answers itself.
class ForwardingHelper : public ZuvoHelperProtocol {
public:
    // `inner` must be non-null, because the constructor registers a handler on it immediately.
    explicit ForwardingHelper(std::shared_ptr<ZuvoHelperProtocol> inner);

    // Every request is virtual. A subclass that overrides one decides whether to answer it itself
    // or to call the base version, which forwards it.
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
    void placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                   PlacingCallback reply) override;
    void statusOfFiles(const QStringList& paths, const QString& ownerUsername, StatusesCallback reply) override;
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
    void continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername,
                               SizeCallback reply) override;
    void readTemporaryFile(const QString& path, quint64 offset, quint64 length, const QString& ownerUsername,
                           DataCallback reply) override;

protected:
    // Dereferences the shared pointer. It is valid for the wrapper's whole lifetime, because
    // m_inner is set only in the constructor.
    ZuvoHelperProtocol& inner() { return *m_inner; }

private:
    // Shared ownership keeps the wrapped connection alive for at least as long as this wrapper.
    std::shared_ptr<ZuvoHelperProtocol> m_inner;
};

// Connects to the helper on the bus and hands out each connection wrapped by `wrap`.
class ForwardingConnector final : public HelperConnector {
public:
    using Wrap = std::function<std::shared_ptr<ZuvoHelperProtocol>(std::shared_ptr<ZuvoHelperProtocol>)>;

    // `wrap` receives each newly made connection and returns what connect() hands out. It may
    // return a ForwardingHelper subclass holding that connection.
    explicit ForwardingConnector(Wrap wrap)
        : m_wrap(std::move(wrap))
    {
    }

    // Returns null without calling `wrap` when the bus connection fails.
    std::shared_ptr<ZuvoHelperProtocol> connect() override;

private:
    // Called once per successful connect.
    Wrap m_wrap;
};

} // namespace zuvo::test
