#include "Transfer/TransferLeftovers.h"

#include "Helpers/HelperRequests.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// The login name of the account that owns the nearest folder above `path` this process can
// see: another account's home hides what lies in it, but not itself.
std::optional<QString> ownerOfFolder(QString path)
{
    struct stat folder {};
    do {
        path.truncate(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
    } while (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &folder) != 0);
    if (path.isEmpty())
        return std::nullopt;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(folder.st_uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return QString::fromLocal8Bit(found->pw_name);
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

QCoro::Task<> TransferLeftovers::discard(QString transferID, HelperInstaller& helper)
{
    if (!ResumeState::isValidTransferID(transferID))
        co_return;
    // At once: the transfer is no longer offered, whatever the rest takes.
    ResumeState::remove(transferID);
    const auto journal = std::make_shared<TemporaryJournal>(ResumeState::transfersDirectory(), transferID);
    auto removeDirectly = [journal, transferID] {
        removeInterruptedSaves(transferID);
        IncomingFileWriter writer;
        writer.setJournal(journal);
        return writer.removeLeftovers(std::nullopt);
    };
    QCoro::Task<QStringList> removing = onThreadPool(std::move(removeDirectly));
    const QStringList stubborn = co_await std::move(removing);
    if (stubborn.isEmpty())
        co_return;
    HelperRequests requests(helper);
    for (const QString& temporary : stubborn) {
        if (const std::optional<QString> owner = ownerOfFolder(temporary)) {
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
