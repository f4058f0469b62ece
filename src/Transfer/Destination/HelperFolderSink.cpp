/*
 * Creates, inspects, finishes and restores folders in another account's home by passing each step
 * to the privileged helper, as a FolderSink. The helper, the owner's name and a lifetime token are
 * taken once from ReceivedFiles, and the requests made here through HelperRequests are awaited
 * with that token. make sorts each folder into made, found or problem, and opens a found folder
 * the account cannot write into. giveBack later uses lookAt to check that such a mode is still the
 * one make set before putting the old mode back, and then restores every folder's time.
 */
#include "Transfer/Destination/HelperFolderSink.h"

#include "Helpers/HelperRequests.h"
#include "Platform/AccountIdentity.h"
#include "Transfer/Destination/ReceivedFiles.h"

#include <algorithm>

#include <sys/stat.h>

namespace zuvo {

// An absent helper owner becomes an empty name, which every helper request and account lookup then
// receives as it is.
HelperFolderSink::HelperFolderSink(ReceivedFiles& files)
    : m_files(files)
    , m_helper(files.helper())
    , m_owner(files.helperOwner().value_or(QString()))
    , m_alive(files.alive())
{
}

QCoro::Task<FolderSink::Made> HelperFolderSink::make(std::vector<Folder> folders)
{
    HelperRequests helper(m_helper);
    Made made;
    for (const Folder& folder : folders) {
        // With those missing above it, each known as the transfer's when the helper makes it.
        QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> making = m_files.makeFolderThroughHelper(folder.target);
        // The outcome is sorted in a fixed order: a failed request, then a folder that belongs to
        // someone else, then one that already existed, then one the helper reports as made.
        const auto [reply, told] = co_await std::move(making);
        if (!reply.success)
            made.problems.emplace_back(folder.relativePath, reply.message.value_or(QString()));
        else if (told.foreign)
            made.problems.emplace_back(folder.relativePath, *told.foreign);
        else if (told.found && opensForPlacing(told.found->mode)) {
            // The helper writes as the account, which must be able to write in it for as long as
            // placing needs it.
            QCoro::Task<HelperReply> opening = helper.setFileMode(folder.target, quint16(told.found->mode | S_IRWXU));
            // Example: a found folder with mode 0555 is set to 0555 | 0700 = 0755. It is recorded
            // with its state before the change, and giveBack compares against that state.
            const HelperReply opened = co_await whileAlive(m_alive, std::move(opening));
            // If opening fails, the folder is reported as a problem and is left out of found, so
            // giveBack never gets it.
            if (opened.success)
                made.found.insert_or_assign(folder.relativePath, *told.found);
            else
                made.problems.emplace_back(folder.relativePath, opened.message.value_or(QString()));
        } else if (told.found)
            made.found.insert_or_assign(folder.relativePath, *told.found);
        else if (told.made)
            made.made.append(folder.relativePath);
        // A helper that does not tell whether it made the folder leaves it neither the
        // transfer's nor one to give back.
    }
    co_return made;
}

QCoro::Task<std::map<QString, FolderState>> HelperFolderSink::lookAt(std::vector<Folder> folders)
{
    std::map<QString, FolderState> found;
    // Only the account's own folders are changed for it: another's is looked at in vain.
    const std::optional<AccountIdentity> account = AccountIdentity::named(m_owner);
    // An owner name that resolves to no account gives an empty map, and every folder then counts
    // as not found.
    if (!account)
        co_return found;
    HelperRequests helper(m_helper);
    // The min keeps the last batch short. If the batch size were 2, five folders would be asked
    // about as 0–2, 2–4 and 4–5.
    for (size_t first = 0; first < folders.size(); first += size_t(ReceivedFiles::kHelperLookBatch)) {
        const size_t last = std::min(folders.size(), first + size_t(ReceivedFiles::kHelperLookBatch));
        QStringList targets;
        for (size_t i = first; i < last; ++i)
            targets.append(folders[i].target);
        QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> asking = helper.statusOfFiles(targets, m_owner);
        const auto [reply, statuses] = co_await whileAlive(m_alive, std::move(asking));
        // Statuses are matched to targets by position. A failed batch, or one with the wrong
        // count, is skipped as a whole, and its folders are absent from the result.
        if (!reply.success || statuses.size() != targets.size())
            continue;
        for (size_t i = first; i < last; ++i) {
            const HelperFileStatus& status = statuses.at(qsizetype(i - first));
            // exists must be a told true, not merely present. Only a directory owned by the
            // account's uid counts.
            if (status.exists == true && status.state && status.mode && S_ISDIR(*status.mode)
                && status.owner == account->uid) {
                // The mask keeps the permission and set-id or sticky bits and drops the file-type
                // bits.
                found.insert_or_assign(folders[i].relativePath,
                                       FolderState{quint16(*status.mode & 07777), status.state->modifiedSeconds,
                                                   status.state->modifiedNanoseconds});
            }
        }
    }
    co_return found;
}

QCoro::Task<FolderSink::Problems> HelperFolderSink::finish(std::vector<Folder> folders)
{
    HelperRequests helper(m_helper);
    Problems problems;
    for (const Folder& folder : folders) {
        // Mode and time are each set only when the folder carries them. Both failures are
        // collected and the loop goes on, so one folder can add two problems.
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
    // A mode placing opened is given back while it is still what placing gave: one set since
    // stays.
    std::vector<std::pair<Folder, FolderState>> opened;
    for (const auto& [folder, found] : folders) {
        // Only folders whose recorded mode was opened by make need a fresh look at their current
        // mode.
        if (opensForPlacing(found.mode))
            opened.emplace_back(folder, found);
    }
    std::map<QString, FolderState> now;
    if (!opened.empty()) {
        QCoro::Task<std::map<QString, FolderState>> looking = lookAt(foldersOf(opened));
        now = co_await std::move(looking);
    }
    for (const auto& [folder, found] : folders) {
        const auto current = now.find(folder.relativePath);
        // Example: recorded 0555, current 0755 means 0555 is put back. If the current mode is
        // 0775, someone changed it since, and it is left alone. A folder lookAt no longer reports
        // is also left alone.
        if (current != now.end() && opensForPlacing(found.mode) && current->second.mode == (found.mode | S_IRWXU)) {
            QCoro::Task<HelperReply> closing = helper.setFileMode(folder.target, found.mode);
            co_await whileAlive(m_alive, std::move(closing));
        }
        // The recorded time is put back on every folder. Neither reply is examined, so the result
        // is always an empty list.
        QCoro::Task<HelperReply> timing = helper.setModificationTime(
            folder.target, qint64(found.modifiedSeconds), quint32(found.modifiedNanoseconds), m_owner);
        co_await whileAlive(m_alive, std::move(timing));
    }
    co_return Problems();
}

// Example: 0755 already gives the owner rwx, so the result is false; 0555 gives true; 01555
// carries the sticky bit, so the result is false.
bool HelperFolderSink::opensForPlacing(quint16 mode)
{
    // A set-id or sticky bit would not survive the helper's change of mode: such a folder stays.
    return (mode & S_IRWXU) != S_IRWXU && (mode & ~0777) == 0;
}

std::vector<FolderSink::Folder> HelperFolderSink::foldersOf(const std::vector<std::pair<Folder, FolderState>>& folders)
{
    std::vector<Folder> plain;
    plain.reserve(folders.size());
    for (const auto& [folder, found] : folders)
        plain.push_back(folder);
    return plain;
}

} // namespace zuvo
