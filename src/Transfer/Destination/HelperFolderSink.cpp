#include "Transfer/Destination/HelperFolderSink.h"

#include "Helpers/HelperRequests.h"

namespace zuvo {

HelperFolderSink::HelperFolderSink(HelperInstaller& helper, QString owner, LifetimeGuard::Token alive)
    : m_helper(helper)
    , m_owner(std::move(owner))
    , m_alive(std::move(alive))
{
}

QCoro::Task<FolderSink::Problems> HelperFolderSink::make(std::vector<Folder> folders)
{
    HelperRequests helper(m_helper);
    Problems problems;
    for (const Folder& folder : folders) {
        const HelperReply reply = co_await whileAlive(m_alive, helper.createFolder(folder.target, m_owner));
        if (!reply.success)
            problems.emplace_back(folder.relativePath, reply.message.value_or(QString()));
    }
    co_return problems;
}

QCoro::Task<FolderSink::Problems> HelperFolderSink::finish(std::vector<Folder> folders)
{
    HelperRequests helper(m_helper);
    Problems problems;
    for (const Folder& folder : folders) {
        if (folder.mode) {
            const HelperReply reply = co_await whileAlive(m_alive, helper.setFileMode(folder.target, *folder.mode));
            if (!reply.success)
                problems.emplace_back(folder.relativePath, reply.message.value_or(QString()));
        }
        if (folder.modified) {
            const HelperReply reply =
                co_await whileAlive(m_alive, helper.setModificationTime(folder.target, *folder.modified, m_owner));
            if (!reply.success)
                problems.emplace_back(folder.relativePath, reply.message.value_or(QString()));
        }
    }
    co_return problems;
}

} // namespace zuvo
