/*
 * Removes what unfinished transfers leave in the transfers folder and in the receiving home, first
 * as this process and then through the privileged helper. discard() drops the checkpoint at once
 * and lets a thread-pool task remove the journal's temporary files, reached from a home. It then
 * restores the found folders through giveBackFound() and hands what is left to the helper as the
 * home's owner. Each success is settled in the shared journal, which is compacted at the end.
 * giveBackFound() works the same way: giveBackHere() runs on the thread pool, and the helper
 * handles the folders refused with EPERM or EACCES.
 */
#include "Transfer/TransferLeftovers.h"

#include "Helpers/HelperRequests.h"
#include "Platform/AppPaths.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/FolderState.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Platform/UserDatabase.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// The login name of the account that owns `folder`.
std::optional<QString> ownerOf(const QString& folder)
{
    // stat follows a link at `folder`. Nothing comes back when the stat fails, when the uid has no
    // password entry, or when the entry's strings do not fit the 4096-byte buffer (getpwuid_r then
    // returns nonzero).
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return std::nullopt;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(status.st_uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return QString::fromLocal8Bit(found->pw_name);
}

// The home that holds `temporary`: the deepest home of a person's account that does, else the
// home this process runs in, or the running account's own (root's, for root), when it does.
std::optional<QString> homeHolding(const QString& temporary)
{
    std::optional<QString> holding;
    // The longest matching home is the deepest. With personal homes /srv/a and /srv/a/b that both
    // strictly hold /srv/a/b/t, /srv/a/b wins.
    for (const UserDatabase::Entry& account : UserDatabase().personalAccounts()) {
        if (PathPrefix::containsStrictly(account.homeFolder, temporary)
            && (!holding || account.homeFolder.size() > holding->size()))
            holding = account.homeFolder;
    }
    // These are tried only when no personal home matched, homeFolder() before ownHomeFolder(); the
    // first that holds the path is kept.
    for (const QString& home : {AppPaths::homeFolder(), AppPaths::ownHomeFolder()}) {
        if (!holding && PathPrefix::containsStrictly(home, temporary))
            holding = home;
    }
    return holding;
}

// The folders of `found` (below `home`, by where they are, as they were) that this process
// may not give back what placing changed of them; it gives back the others, the deepest first.
std::vector<std::pair<QString, FolderState>> giveBackHere(const std::map<QString, FolderState>& found,
                                                          const QString& home)
{
    std::vector<std::pair<QString, FolderState>> folders;
    // Places are stored relative to the home, with "~" standing for it; here they become absolute
    // paths under `home`.
    for (const auto& [place, state] : found)
        folders.emplace_back(PathText::expandTilde(place, home), state);
    // Sorts by slash count, deepest first, so a parent's restored mode, which may lack the owner
    // access that placing added, is set only after everything below it. The sort is stable, so
    // folders of equal depth keep the map's path order.
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
    });
    IncomingFileWriter writer;
    // Set up like the writer that placed the files: it is rooted at `home` and acts as the account
    // ConfinedFolder::creatorIn() gives for it.
    writer.setHome(home, ConfinedFolder::creatorIn(home).account);
    std::vector<std::pair<QString, FolderState>> refused;
    for (const auto& [folder, state] : folders) {
        try {
            writer.giveBackFolder(folder, state);
        } catch (const std::system_error& error) {
            const int code = error.code().value();
            // Permission errors are kept for the helper. A folder that is gone or is no longer a
            // folder has nothing to give back and is dropped silently. Any other error is logged
            // and dropped.
            if (code == EPERM || code == EACCES)
                refused.emplace_back(folder, state);
            else if (code != ENOENT && code != ENOTDIR)
                qCWarning(lcTransferEngine, "Cannot give the folder %s of a discarded transfer back its mode and "
                                            "time: %s",
                          Log::privateUtf8(folder).constData(), error.what());
        }
    }
    return refused;
}

} // namespace

void TransferLeftovers::removeInterruptedSaves(const std::optional<QString>& transferID)
{
    // A save writes ".<file>.XXXXXX" beside its file and renames it over the file.
    static const QRegularExpression save(
        QStringLiteral(R"(^\.([A-Za-z0-9-]{1,64})\.(json|temporaries)\.[A-Za-z0-9]{6}$)"));
    const QDir folder(ResumeState::transfersDirectory());
    // Hidden and System are needed because every save's temporary name starts with a dot. For
    // example, ".ab-12.json.Xy9Q2z" matches with capture "ab-12", while the plain "ab-12.json"
    // does not.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = save.match(name);
        if (!match.hasMatch() || (transferID && match.captured(1) != *transferID))
            continue;
        // A failed removal is only logged, and the loop goes on with the other names.
        if (!QFile::remove(folder.filePath(name))) {
            qCWarning(lcTransferEngine, "Cannot remove the interrupted save %s",
                      Log::privateUtf8(folder.filePath(name)).constData());
        }
    }
}

QStringList TransferLeftovers::withoutCheckpoint()
{
    static const QString kJournal = QStringLiteral(".temporaries");
    const QDir folder(ResumeState::transfersDirectory());
    QStringList orphans;
    // Example: "ab-12.temporaries" with no file at ResumeState::filePath("ab-12") yields "ab-12".
    // The listing is sorted by name, so the result is too.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString transferID = name.chopped(kJournal.size());
        if (name.endsWith(kJournal) && ResumeState::isValidTransferID(transferID)
            && !QFile::exists(*ResumeState::filePath(transferID)))
            orphans.append(transferID);
    }
    return orphans;
}

QCoro::Task<> TransferLeftovers::discard(QString transferID, HelperInstaller& helper,
                                         std::optional<QString> receivingHome)
{
    if (!ResumeState::isValidTransferID(transferID))
        co_return;
    // What the folders that were there are given back, as the record tells.
    const std::optional<ResumeState> record = ResumeState::load(transferID);
    // A home passed by the caller wins over the checkpoint's.
    if (!receivingHome && record)
        receivingHome = record->receivingHome;
    // At once: the transfer is no longer offered, whatever the rest takes.
    ResumeState::remove(transferID);
    // Shared by the thread-pool task and the helper steps below, which each settle entries in it.
    const auto journal = std::make_shared<TemporaryJournal>(ResumeState::transfersDirectory(), transferID);
    using Leftovers = IncomingFileWriter::Leftovers;
    auto removeDirectly = [journal, transferID, receivingHome]() -> std::pair<Leftovers, std::optional<QString>> {
        removeInterruptedSaves(transferID);
        Leftovers leftovers;
        leftovers.stubborn = journal->outstanding();
        leftovers.asidesOutOfReach = journal->asides();
        std::optional<QString> home = receivingHome;
        // With no named home, the home is guessed from the first outstanding temporary, else from
        // the first aside. That one home then serves every leftover.
        if (!home && !leftovers.stubborn.isEmpty())
            home = homeHolding(leftovers.stubborn.first());
        if (!home && !leftovers.asidesOutOfReach.isEmpty())
            home = homeHolding(leftovers.asidesOutOfReach.first().path);
        // Reached from the home one folder at a time, as they were written: never through a link
        // another account planted there; by root as the account whose home it is.
        if (!home)
            return {leftovers, std::nullopt};
        IncomingFileWriter writer;
        writer.setJournal(journal);
        writer.setHome(*home, ConfinedFolder::creatorIn(*home).account);
        // Of its result, stubborn and asidesOutOfReach are retried through the helper as the
        // home's owner, and keptAside is only reported.
        return {writer.removeLeftovers(std::nullopt), home};
    };
    QCoro::Task<std::pair<Leftovers, std::optional<QString>>> removing = onThreadPool(std::move(removeDirectly));
    const auto [leftovers, home] = co_await std::move(removing);
    // This uses receivingHome (the caller's, else the record's), not the home guessed from the
    // temporaries. It runs after the direct removal and before the helper's removals.
    if (record && receivingHome && !record->foundPlaces.empty()) {
        QCoro::Task<> givingBack = giveBackFound(record->foundPlaces, *receivingHome, helper);
        co_await std::move(givingBack);
    }
    // What this process may not reach in another account's home, the helper settles as that
    // account, confined to that home.
    const std::optional<QString> owner =
        home && (!leftovers.stubborn.isEmpty() || !leftovers.asidesOutOfReach.isEmpty()) ? ownerOf(*home)
                                                                                         : std::nullopt;
    HelperRequests requests(helper);
    for (const QString& temporary : leftovers.stubborn) {
        // With no owner, or when the helper fails, the temporary stays outstanding in the journal
        // and is only logged.
        if (owner) {
            const HelperReply reply = co_await requests.removeFile(temporary, *owner);
            if (reply.success) {
                journal->settle(temporary);
                continue;
            }
        }
        qCWarning(lcTransferEngine, "Cannot remove the temporary file %s of a discarded transfer",
                  Log::privateUtf8(temporary).constData());
    }
    QList<TemporaryJournal::Aside> kept = leftovers.keptAside;
    QList<TemporaryJournal::Aside> unsettled;
    for (const TemporaryJournal::Aside& aside : leftovers.asidesOutOfReach) {
        if (owner) {
            const auto [reply, found] = co_await requests.placeFile(aside.asidePath(), aside.path, *owner);
            // The helper moves the file from its aside name back to its own. A failed move whose
            // reply reports an existing file still settles the entry, and the file is then
            // reported as kept.
            if (reply.success || found.exists.value_or(false)) {
                journal->settleAside(aside);
                if (!reply.success)
                    kept.append(aside);
                continue;
            }
        }
        unsettled.append(aside);
    }
    // A removal ended midway may have ended its file's stay aside all the same (the helper went
    // on with it): an aside name that no longer stands for anything is settled.
    QStringList asidePaths;
    for (const TemporaryJournal::Aside& aside : std::as_const(unsettled))
        asidePaths.append(aside.asidePath());
    // An entry stays false when its batch failed, came back with the wrong count, or was never
    // asked because there is no owner. `exists == false` holds only for a status that says the
    // file is absent, not for an unknown one.
    std::vector<bool> gone(size_t(unsettled.size()), false);
    // For a batch size B and 2B+1 unsettled asides, the requests cover 0..B-1, then B..2B-1, then
    // the last one alone.
    for (qsizetype first = 0; owner && first < asidePaths.size(); first += ReceivedFiles::kHelperLookBatch) {
        const QStringList batch = asidePaths.mid(first, ReceivedFiles::kHelperLookBatch);
        QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> looking = requests.statusOfFiles(batch, *owner);
        const auto [reply, statuses] = co_await std::move(looking);
        if (!reply.success || statuses.size() != batch.size())
            continue;
        for (qsizetype i = 0; i < batch.size(); ++i)
            gone[size_t(first + i)] = statuses.at(i).exists == false;
    }
    for (qsizetype i = 0; i < unsettled.size(); ++i) {
        const TemporaryJournal::Aside& aside = unsettled.at(i);
        if (gone[size_t(i)]) {
            journal->settleAside(aside);
            continue;
        }
        qCWarning(lcTransferEngine, "Cannot give %s its name back from %s",
                  Log::privateUtf8(aside.path).constData(), Log::privateUtf8(aside.name).constData());
    }
    for (const TemporaryJournal::Aside& aside : std::as_const(kept)) {
        qCWarning(lcTransferEngine, "%s stays as %s: a removal ended midway left it aside, and a new file has its name",
                  Log::privateUtf8(aside.path).constData(), Log::privateUtf8(aside.name).constData());
    }
    // Compacted last, once every settle of this discard has been made.
    journal->compact();
}

} // namespace zuvo

namespace zuvo {

QCoro::Task<> TransferLeftovers::giveBackFound(std::map<QString, FolderState> found, QString home,
                                               HelperInstaller& helper)
{
    QCoro::Task<std::vector<std::pair<QString, FolderState>>> givingBack =
        onThreadPool([found = std::move(found), home] { return giveBackHere(found, home); });
    const std::vector<std::pair<QString, FolderState>> refused = co_await std::move(givingBack);
    // Only folders refused for permission reach the helper, and only when the home's owner is
    // known. All of them are looked up in a single status request.
    const std::optional<QString> owner = refused.empty() ? std::nullopt : ownerOf(home);
    if (!owner)
        co_return;
    // Another account's: the helper gives back as that account what it may.
    HelperRequests requests(helper);
    QStringList paths;
    for (const auto& [folder, state] : refused)
        paths.append(folder);
    QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> looking = requests.statusOfFiles(paths, *owner);
    const auto [looked, statuses] = co_await std::move(looking);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const FolderState& state = refused[size_t(i)].second;
        // The mode is restored only where placing visibly opened the folder: its permission bits
        // now equal the old mode plus full owner access, and the old mode lacked some of that.
        // Example: old 0555 and now 0755 sets it back to 0555, while old 0755 is left alone. A
        // failed lookup sets no mode.
        const bool opened = looked.success && statuses.size() == paths.size() && statuses.at(i).mode
            && (*statuses.at(i).mode & 07777) == (state.mode | S_IRWXU) && (state.mode & S_IRWXU) != S_IRWXU;
        if (opened)
            co_await requests.setFileMode(paths.at(i), state.mode);
        // The time is given back to every refused folder, whatever became of its mode; no reply is
        // checked.
        co_await requests.setModificationTime(paths.at(i), qint64(state.modifiedSeconds),
                                              quint32(state.modifiedNanoseconds), *owner);
    }
}

} // namespace zuvo
