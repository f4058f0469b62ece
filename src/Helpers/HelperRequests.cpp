#include "Helpers/HelperRequests.h"

namespace zuvo {

HelperRequests::HelperRequests(HelperInstaller& client)
    : m_client(client)
{
}

QCoro::Task<HelperReply> HelperRequests::ask(std::optional<std::chrono::milliseconds> timeout,
                                             HelperInstaller::Body<HelperReply> request)
{
    std::optional<HelperReply> reply;
    QString failure;
    try {
        reply = co_await m_client.call<HelperReply>(timeout, std::move(request));
    } catch (const HelperError& error) {
        failure = error.description();
    }
    co_return reply ? *reply : HelperReply{false, failure};
}

QCoro::Task<HelperReply> HelperRequests::writeFileData(QByteArray data, QString path, QString owner)
{
    HelperInstaller::Body<HelperReply> request = [data, path, owner](ZuvoHelperProtocol& helper,
                                                                     std::function<void(HelperReply)> done) {
        helper.writeFileData(data, path, owner, std::move(done));
    };
    const HelperReply reply = co_await ask(kWriteFileTimeout, std::move(request));
    co_return reply;
}

QCoro::Task<HelperReply> HelperRequests::writeFileDataAtOffset(QByteArray data, QString path, quint64 offset,
                                                               QString owner)
{
    HelperInstaller::Body<HelperReply> request = [data, path, offset, owner](ZuvoHelperProtocol& helper,
                                                                             std::function<void(HelperReply)> done) {
        helper.writeFileDataAtOffset(data, path, offset, owner, std::move(done));
    };
    const HelperReply reply = co_await ask(kWriteFileTimeout, std::move(request));
    co_return reply;
}

QCoro::Task<HelperReply> HelperRequests::renameFile(QString fromPath, QString toPath, QString owner)
{
    HelperInstaller::Body<HelperReply> request = [fromPath, toPath, owner](ZuvoHelperProtocol& helper,
                                                                           std::function<void(HelperReply)> done) {
        helper.renameFile(fromPath, toPath, owner, std::move(done));
    };
    const HelperReply reply = co_await ask(kWriteFileTimeout, std::move(request));
    co_return reply;
}

QCoro::Task<HelperReply> HelperRequests::setModificationTime(QString path, QDateTime modified, QString owner)
{
    HelperInstaller::Body<HelperReply> request = [path, seconds = modified.toSecsSinceEpoch(),
                                                  owner](ZuvoHelperProtocol& helper,
                                                         std::function<void(HelperReply)> done) {
        helper.setModificationTime(path, seconds, owner, std::move(done));
    };
    const HelperReply reply = co_await ask(std::nullopt, std::move(request));
    co_return reply;
}

QCoro::Task<HelperReply> HelperRequests::setFileMode(QString path, quint16 mode)
{
    HelperInstaller::Body<HelperReply> request = [path, mode](ZuvoHelperProtocol& helper,
                                                              std::function<void(HelperReply)> done) {
        helper.setFileMode(path, mode, std::move(done));
    };
    const HelperReply reply = co_await ask(std::nullopt, std::move(request));
    co_return reply;
}

QCoro::Task<HelperReply> HelperRequests::removeFile(QString path, QString owner)
{
    HelperInstaller::Body<HelperReply> request = [path, owner](ZuvoHelperProtocol& helper,
                                                               std::function<void(HelperReply)> done) {
        helper.removeFile(path, owner, std::move(done));
    };
    const HelperReply reply = co_await ask(std::nullopt, std::move(request));
    co_return reply;
}

QCoro::Task<HelperReply> HelperRequests::createFolder(QString path, QString owner)
{
    HelperInstaller::Body<HelperReply> request = [path, owner](ZuvoHelperProtocol& helper,
                                                               std::function<void(HelperReply)> done) {
        helper.createFolder(path, owner, std::move(done));
    };
    const HelperReply reply = co_await ask(std::nullopt, std::move(request));
    co_return reply;
}

QCoro::Task<HelperReply> HelperRequests::fixSSHPermissions(QString homeFolder, QString owner)
{
    HelperInstaller::Body<HelperReply> request = [homeFolder, owner](ZuvoHelperProtocol& helper,
                                                                     std::function<void(HelperReply)> done) {
        helper.fixSSHPermissions(homeFolder, owner, std::move(done));
    };
    const HelperReply reply = co_await ask(kSSHFixTimeout, std::move(request));
    co_return reply;
}

} // namespace zuvo
