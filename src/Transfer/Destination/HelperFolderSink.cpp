#include "Transfer/Destination/HelperFolderSink.h"

#include "Helpers/HelperRequests.h"
#include "Transfer/Destination/ReceivedFiles.h"

namespace zuvo {

HelperFolderSink::HelperFolderSink(ReceivedFiles& files)
    : m_files(files)
    , m_helper(files.helper())
    , m_owner(files.helperOwner().value_or(QString()))
    , m_alive(files.alive())
{
}

QCoro::Task<FolderSink::Made> HelperFolderSink::make(std::vector<Folder> folders)
{
    Made made;
    for (const Folder& folder : folders) {
        // With those missing above it, each known as the transfer's when the helper makes it.
        QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> making = m_files.makeFolderThroughHelper(folder.target);
        const auto [reply, told] = co_await std::move(making);
        if (!reply.success)
            made.problems.emplace_back(folder.relativePath, reply.message.value_or(QString()));
        else if (told.found)
            made.found.insert_or_assign(folder.relativePath, *told.found);
        else if (told.made)
            made.made.append(folder.relativePath);
        // A helper that does not tell whether it made the folder leaves it neither the
        // transfer's nor one to give back.
    }
    co_return made;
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

QCoro::Task<FolderSink::Problems> HelperFolderSink::giveBack(std::vector<std::pair<Folder, FolderState>> folders)
{
    HelperRequests helper(m_helper);
    for (const auto& [folder, found] : folders) {
        QCoro::Task<HelperReply> timing = helper.setModificationTime(
            folder.target, qint64(found.modifiedSeconds), quint32(found.modifiedNanoseconds), m_owner);
        co_await whileAlive(m_alive, std::move(timing));
    }
    co_return Problems();
}

} // namespace zuvo
