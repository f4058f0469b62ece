#include "Transfer/Destination/EarlierRun.h"

#include "Platform/ConfinedFolder.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/FileStamp.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// Whether a checkpoint's home is `home`: one without a home is an earlier version's, whose files
// may lie anywhere.
bool receivedInto(const ResumeState& state, const QString& home)
{
    return state.receivingHome && *state.receivingHome == home;
}

// The files `completed` that are still in place as `manifest` lists them (same length and time),
// or, those the earlier run changed itself, as it left them (`landedAs`).
QStringList stillInPlace(const QStringList& completed, const std::map<QString, QString>& landedAs,
                         const TransferManifest& manifest, const FilePlacement& placement,
                         const std::optional<QString>& keptHome)
{
    QStringList kept;
    for (const QString& path : completed) {
        const TransferManifest::FileItem* item = manifest.itemForPath(path);
        const std::optional<QString> target = placement.target(path);
        struct stat status {};
        if (!item || !target || ConfinedFolder::statusOf(keptHome, *target, status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const auto landed = landedAs.find(path);
        const bool asLeft =
            landed != landedAs.end() && FileStamp::parse(landed->second) == std::optional(DiskState::of(status));
        if (asLeft || EarlierRun::stillAsLanded(*item, *target, keptHome))
            kept.append(path);
    }
    return kept;
}

// Of the files `checkpoint` lists as completed since the disk was last flushed, keeps those
// whose place still holds what was placed (their placed hash); the others are received again.
// Whether it changed the checkpoint.
bool keepPlacedFiles(ResumeState& checkpoint, const FilePlacement& placement, const std::optional<QString>& keptHome)
{
    const VerificationHasher::Digest digest = VerificationHasher::fileDigestIn(keptHome);
    QSet<QString> gone;
    for (const auto& [path, hash] : checkpoint.placedHashes) {
        const std::optional<QString> target = placement.target(path);
        if (!target || digest(*target) != hash)
            gone.insert(path);
    }
    if (gone.isEmpty())
        return false;
    checkpoint.completedFiles.removeIf([&gone](const QString& path) { return gone.contains(path); });
    for (const QString& path : gone) {
        checkpoint.placedHashes.erase(path);
        checkpoint.receivedHashes.erase(path);
        checkpoint.sentAs.erase(path);
    }
    return true;
}

// Removes the file at `path` below `home` as the account that owns the home when this process
// is root, as itself otherwise; whether it is gone.
bool removedAsOwner(const QString& home, const QString& path)
{
    try {
        const FileSystemIdentity acting(ConfinedFolder::creatorIn(home).account);
        return ConfinedFolder::removeFile(home, path) == 0 || errno == ENOENT;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

bool EarlierRun::stillAsLanded(const TransferManifest::FileItem& item, const QString& target,
                               const std::optional<QString>& keptHome)
{
    struct stat status {};
    return item.sourceModified && ConfinedFolder::statusOf(keptHome, target, status) == 0 && S_ISREG(status.st_mode)
        && quint64(status.st_size) == item.size && status.st_mtim.tv_sec == item.sourceModified->toSecsSinceEpoch();
}

std::optional<QString> EarlierRun::continuedBy(const TransferManifest& manifest, const QString& home)
{
    if (ResumeState::load(manifest.transferID))
        return std::nullopt;
    // Newest first.
    for (const ResumeState& state : ResumeState::listAll()) {
        if (state.transferID != manifest.transferID && state.sourceHostname == manifest.sourceHostname
            && receivedInto(state, home))
            return state.transferID;
    }
    return std::nullopt;
}

QStringList EarlierRun::supersededBy(const QString& transferID, const QString& sourceHostname, const QString& home,
                                     const QSet<QString>& placed)
{
    QStringList superseded;
    for (const ResumeState& state : ResumeState::listAll()) {
        // An earlier version's checkpoint names no home: it stays for the user to discard.
        if (state.transferID != transferID && state.sourceHostname == sourceHostname && receivedInto(state, home)
            && state.inProgressFile && placed.contains(state.inProgressFile->relativePath))
            superseded.append(state.transferID);
    }
    return superseded;
}

EarlierRun EarlierRun::find(const TransferManifest& manifest, const FilePlacement& placement, bool forAnotherAccount,
                            std::optional<ResumeState> checkpoint, bool takenOver)
{
    EarlierRun earlier;
    earlier.checkpoint = std::move(checkpoint);
    // Root keeps to another account's home: no link the account made there leads it elsewhere.
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(placement.rule.homeFolder());
    if (earlier.checkpoint && takenOver) {
        QStringList kept =
            stillInPlace(earlier.checkpoint->completedFiles, earlier.checkpoint->landedAs, manifest, placement, keptHome);
        if (kept.size() != earlier.checkpoint->completedFiles.size()) {
            earlier.checkpoint->completedFiles = std::move(kept);
            earlier.changed = true;
        }
    }
    if (earlier.checkpoint && !earlier.checkpoint->placedHashes.empty())
        earlier.changed = keepPlacedFiles(*earlier.checkpoint, placement, keptHome) || earlier.changed;
    if (!earlier.checkpoint || !earlier.checkpoint->inProgressFile)
        return earlier;
    // The source continues the file after the last recorded chunk, into the temporary file;
    // when the source's file changed since, or that temporary file is gone, short or not ours to
    // continue, the file starts again.
    const ResumeState::InProgressFile& file = *earlier.checkpoint->inProgressFile;
    const TransferManifest::FileItem* item = manifest.itemForPath(file.relativePath);
    const auto target = placement.target(file.relativePath);
    const std::optional<QString> temporary = target && file.temporaryName
            && IncomingFileWriter::isTemporaryName(*file.temporaryName)
        ? std::optional<QString>(target->left(target->lastIndexOf(QLatin1Char('/')) + 1) + *file.temporaryName)
        : std::nullopt;
    const bool sameSource = item && file.size == item->size && file.sourceModified == item->sourceModified;
    const quint64 vouched =
        item ? std::min(item->size, (quint64(file.lastAcknowledgedChunk) + 1) * TransferEngine::kChunkSize) : 0;
    struct stat status {};
    const bool found = temporary && ConfinedFolder::statusOf(keptHome, *temporary, status) == 0
        && S_ISREG(status.st_mode);
    const std::optional<quint64> held = found ? std::optional(quint64(status.st_size)) : std::nullopt;
    // As this process's effective account, which writes it; root writes what it finds.
    const bool writable = found
        && (keptHome || ::faccessat(AT_FDCWD, QFile::encodeName(*temporary).constData(), R_OK | W_OK, AT_EACCESS) == 0);
    const bool holdsVouched = held.value_or(0) >= vouched;
    if (sameSource && held && holdsVouched && writable) {
        earlier.file = PartFile{file.relativePath, *target, *temporary, vouched};
        return earlier;
    }
    // Another account's file in its home, which only the helper may look at.
    if (sameSource && temporary && forAnotherAccount && (!held || !writable) && (!held || holdsVouched)) {
        earlier.file = PartFile{file.relativePath, *target, *temporary, vouched, true};
        return earlier;
    }
    QString reason;
    if (!sameSource)
        reason = QStringLiteral("the source's file is not the one the checkpoint recorded");
    else if (!temporary)
        reason = QStringLiteral("the checkpoint names no temporary file of it");
    else if (!held)
        reason = QStringLiteral("its temporary file is gone or cannot be seen by this process");
    else if (!holdsVouched)
        reason = QStringLiteral("its temporary file holds less than the checkpoint recorded");
    else
        reason = QStringLiteral("its temporary file cannot be written by this process");
    // The journal lists it too: what cannot be removed now goes with the run's other leftovers.
    // Root removes it as the account whose home it is in.
    if (temporary && held && !removedAsOwner(placement.rule.homeFolder(), *temporary))
        reason += QStringLiteral("; it stays until the end of the run");
    earlier.startAgain(std::move(reason));
    return earlier;
}

void EarlierRun::startAgain(QString reason)
{
    restartReason = std::move(reason);
    file.reset();
    if (checkpoint)
        checkpoint->inProgressFile.reset();
    changed = true;
}

void EarlierRun::countCompletedFiles(const ResumeState& checkpoint, TransferManifest& manifest,
                                     TransferProgress& progress)
{
    // Counted in one change, as a checkpoint may list a whole home.
    qint64 files = progress.filesCompleted();
    quint64 bytes = progress.bytesTransferred();
    for (const QString& path : checkpoint.completedFiles) {
        const qsizetype index = manifest.indexOfPath(path);
        if (index < 0 || manifest.item(index).transferStatus == TransferManifest::FileTransferStatus::completed)
            continue;
        manifest.markFileCompleted(index);
        const TransferManifest::FileItem& item = manifest.item(index);
        ++files;
        bytes += item.size;
        progress.updateCategory(item.categoryID, [&item](CategoryProgress& entry) {
            entry.bytesTransferred += item.size;
            ++entry.filesCompleted;
        });
    }
    progress.setFilesCompleted(files);
    if (bytes != progress.bytesTransferred())
        progress.recordProgress(bytes);
}

} // namespace zuvo
