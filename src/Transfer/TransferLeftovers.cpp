#include "Transfer/TransferLeftovers.h"

#include "Helpers/HelperRequests.h"
#include "Platform/AppPaths.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathPrefix.h"
#include "Platform/UserDatabase.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <memory>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// The login name of the account that owns `folder`.
std::optional<QString> ownerOf(const QString& folder)
{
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
// running user's when it does.
std::optional<QString> homeHolding(const QString& temporary)
{
    std::optional<QString> holding;
    for (const UserDatabase::Entry& account : UserDatabase().personalAccounts()) {
        if (PathPrefix::containsStrictly(account.homeFolder, temporary)
            && (!holding || account.homeFolder.size() > holding->size()))
            holding = account.homeFolder;
    }
    if (!holding && PathPrefix::containsStrictly(AppPaths::homeFolder(), temporary))
        holding = AppPaths::homeFolder();
    return holding;
}

} // namespace

void TransferLeftovers::removeInterruptedSaves(const std::optional<QString>& transferID)
{
    // A save writes ".<file>.XXXXXX" beside its file and renames it over the file.
    static const QRegularExpression save(
        QStringLiteral(R"(^\.([A-Za-z0-9-]{1,64})\.(json|temporaries)\.[A-Za-z0-9]{6}$)"));
    const QDir folder(ResumeState::transfersDirectory());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = save.match(name);
        if (!match.hasMatch() || (transferID && match.captured(1) != *transferID))
            continue;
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
    // At once: the transfer is no longer offered, whatever the rest takes.
    ResumeState::remove(transferID);
    const auto journal = std::make_shared<TemporaryJournal>(ResumeState::transfersDirectory(), transferID);
    auto removeDirectly = [journal, transferID, receivingHome]() -> std::pair<QStringList, std::optional<QString>> {
        removeInterruptedSaves(transferID);
        const QStringList outstanding = journal->outstanding();
        const std::optional<QString> home =
            receivingHome ? receivingHome : outstanding.isEmpty() ? std::nullopt : homeHolding(outstanding.first());
        // Reached from the home one folder at a time, as they were written: never through a link
        // another account planted there.
        if (!home)
            return {outstanding, std::nullopt};
        IncomingFileWriter writer;
        writer.setJournal(journal);
        writer.setHome(*home, std::nullopt);
        return {writer.removeLeftovers(std::nullopt), home};
    };
    QCoro::Task<std::pair<QStringList, std::optional<QString>>> removing = onThreadPool(std::move(removeDirectly));
    const auto [stubborn, home] = co_await std::move(removing);
    if (stubborn.isEmpty())
        co_return;
    // What this process may not remove in another account's home, the helper removes as that
    // account, confined to that home.
    const std::optional<QString> owner = home ? ownerOf(*home) : std::nullopt;
    HelperRequests requests(helper);
    for (const QString& temporary : stubborn) {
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
    journal->compact();
}

} // namespace zuvo
