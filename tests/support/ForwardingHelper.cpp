/*
 * Wraps another helper connection and forwards every request to it unchanged. The constructor
 * re-raises the wrapped connection's unreachable notice as this wrapper's own. Each request method
 * passes its arguments straight through and moves its reply callback into the wrapped call, so the
 * answer comes from the wrapped connection with nothing added here. A test subclass overrides only
 * the requests it wants to see or answer, and leaves the others forwarded. ForwardingConnector
 * builds such wrappers around each new bus connection through a caller-supplied function.
 */
#include "support/ForwardingHelper.h"

#include "Helpers/DBusHelperConnector.h"

namespace zuvo::test {

// Takes shared ownership of `inner`, which is dereferenced at once below, so it must not be null.
ForwardingHelper::ForwardingHelper(std::shared_ptr<ZuvoHelperProtocol> inner)
    : m_inner(std::move(inner))
{
    // The handler is installed on the wrapped connection, so whoever listens to this wrapper
    // learns of the loss through reportUnreachable, just as it would from a direct connection.
    m_inner->setUnreachableHandler([this] { reportUnreachable(); });
}

void ForwardingHelper::correctOwnership(const QStringList& paths, const QString& username, ReplyCallback reply)
{
    // The callback is moved, not copied, so the wrapped connection alone holds the reply and calls
    // it. The methods below follow the same pattern.
    m_inner->correctOwnership(paths, username, std::move(reply));
}

void ForwardingHelper::writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername,
                                     ReplyCallback reply)
{
    m_inner->writeFileData(data, path, ownerUsername, std::move(reply));
}

void ForwardingHelper::setFileMode(const QString& path, quint16 mode, ReplyCallback reply)
{
    m_inner->setFileMode(path, mode, std::move(reply));
}

void ForwardingHelper::fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, ReplyCallback reply)
{
    m_inner->fixSSHPermissions(homeFolder, ownerUsername, std::move(reply));
}

// getVersion takes a plain string callback rather than ReplyCallback, and it too is forwarded
// without change.
void ForwardingHelper::getVersion(std::function<void(QString)> reply)
{
    m_inner->getVersion(std::move(reply));
}

void ForwardingHelper::writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                                             const QString& ownerUsername, ReplyCallback reply)
{
    m_inner->writeFileDataAtOffset(data, path, offset, ownerUsername, std::move(reply));
}

void ForwardingHelper::renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                                  ReplyCallback reply)
{
    m_inner->renameFile(fromPath, toPath, ownerUsername, std::move(reply));
}

// placeFile, statusOfFiles, removeUnchangedFile and the folder and temporary-file requests carry
// their own callback types, which pass through untouched like the rest.
void ForwardingHelper::placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                                 PlacingCallback reply)
{
    m_inner->placeFile(fromPath, toPath, ownerUsername, std::move(reply));
}

void ForwardingHelper::statusOfFiles(const QStringList& paths, const QString& ownerUsername, StatusesCallback reply)
{
    m_inner->statusOfFiles(paths, ownerUsername, std::move(reply));
}

void ForwardingHelper::setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds,
                                           const QString& ownerUsername, ReplyCallback reply)
{
    m_inner->setModificationTime(path, seconds, nanoseconds, ownerUsername, std::move(reply));
}

void ForwardingHelper::removeFile(const QString& path, const QString& ownerUsername, ReplyCallback reply)
{
    m_inner->removeFile(path, ownerUsername, std::move(reply));
}

void ForwardingHelper::removeUnchangedFile(const QString& path, const DiskState& placed, const QString& asideName,
                                           const QString& ownerUsername, RemovalCallback reply)
{
    m_inner->removeUnchangedFile(path, placed, asideName, ownerUsername, std::move(reply));
}

void ForwardingHelper::removeEmptyFolder(const QString& path, const QString& ownerUsername,
                                         EmptyFolderCallback reply)
{
    m_inner->removeEmptyFolder(path, ownerUsername, std::move(reply));
}

void ForwardingHelper::createFolder(const QString& path, const QString& ownerUsername, ReplyCallback reply)
{
    m_inner->createFolder(path, ownerUsername, std::move(reply));
}

void ForwardingHelper::makeFolder(const QString& path, const QString& ownerUsername, FolderCallback reply)
{
    m_inner->makeFolder(path, ownerUsername, std::move(reply));
}

void ForwardingHelper::fileHoldsBytes(const QString& path, quint64 size, const QString& sha256,
                                      const QString& ownerUsername, HoldsCallback reply)
{
    m_inner->fileHoldsBytes(path, size, sha256, ownerUsername, std::move(reply));
}

void ForwardingHelper::continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername,
                                             SizeCallback reply)
{
    m_inner->continueTemporaryFile(path, length, ownerUsername, std::move(reply));
}

void ForwardingHelper::readTemporaryFile(const QString& path, quint64 offset, quint64 length,
                                         const QString& ownerUsername, DataCallback reply)
{
    m_inner->readTemporaryFile(path, offset, length, ownerUsername, std::move(reply));
}

// Each call opens a fresh bus connection, so every connection handed out gets its own wrapper.
std::shared_ptr<ZuvoHelperProtocol> ForwardingConnector::connect()
{
    // A temporary DBusHelperConnector makes the real connection. The result is null when the bus
    // helper cannot be reached.
    std::shared_ptr<ZuvoHelperProtocol> inner = DBusHelperConnector().connect();
    // A failed connection is returned as null without calling the wrap function, so the wrap
    // function only ever receives a live connection.
    return inner ? m_wrap(std::move(inner)) : nullptr;
}

} // namespace zuvo::test
