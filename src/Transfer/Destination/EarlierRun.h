#pragma once

#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Model/TransferProgress.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// What an earlier run of a transfer left for the next one: its checkpoint, and the file it was
// receiving when the temporary file still holds what the checkpoint vouches for. Found with
// file I/O, so off the main thread.
struct EarlierRun {
    // The file in progress that can be taken up.
    struct PartFile {
        QString relativePath;
        QString target;
        QString temporary;
        // The bytes the checkpoint vouches for; anything after them is cut away.
        quint64 length = 0;
        // Another account's file that this process cannot see or write: only the privileged
        // helper can tell what it holds, and take it up.
        bool throughHelper = false;
    };

    // Nothing when no earlier run left a readable checkpoint.
    std::optional<ResumeState> checkpoint;
    std::optional<PartFile> file;
    // The checkpoint differs from the one saved: its file in progress starts again.
    bool changed = false;
    // Why the file in progress starts again, when it does.
    std::optional<QString> restartReason;

    // What `checkpoint`, the one saved of the manifest's transfer, leaves. Its file in progress
    // is kept only when it is still the file the manifest lists and its temporary file still
    // holds what the checkpoint says; otherwise that file starts again and its temporary file,
    // if any, is removed. `forAnotherAccount`: files are received for another account, whose
    // temporary file this process may not see; such a file is kept for the helper to vouch for
    // (throughHelper). `takenOver`: the transfer is an unfinished one that a new migration goes
    // on from (see continuedBy()); of the files it completed, only those still in place as the
    // source lists them now count as received, and the others are sent again. Of the files the
    // checkpoint lists with their placed hashes (completed after the disk was last flushed), only
    // those whose place still holds what was placed count as received.
    static EarlierRun find(const TransferManifest& manifest, const FilePlacement& placement, bool forAnotherAccount,
                           std::optional<ResumeState> checkpoint, bool takenOver = false);
    // The unfinished transfer that a new migration from the same source into the same home goes
    // on from: the most recent whose checkpoint names that source and `home`. Nothing when the
    // manifest's own transfer has a checkpoint, or none fits.
    static std::optional<QString> continuedBy(const TransferManifest& manifest, const QString& home);

    // The unfinished transfers other than `transferID` from `sourceHostname` into `home` whose
    // file in progress, partly received, is among `placed` (relative paths): a later transfer
    // placed it whole, and they are over.
    static QStringList supersededBy(const QString& transferID, const QString& sourceHostname, const QString& home,
                                    const QSet<QString>& placed);

    // Whether the file at `target` is still as the transfer put it there: a regular file of the
    // length and the modification time `item` lists. `keptHome`: root's reading of another
    // account's home follows no link there.
    static bool stillAsLanded(const TransferManifest::FileItem& item, const QString& target,
                              const std::optional<QString>& keptHome);

    // The file in progress starts again, for `reason`.
    void startAgain(QString reason);

    // Marks the files `checkpoint` lists as completed in the manifest and counts them in the
    // progress: the source passes over them, but they are this transfer's all the same, for the
    // verification, the finishing of their category and the ownership correction.
    static void countCompletedFiles(const ResumeState& checkpoint, TransferManifest& manifest,
                                    TransferProgress& progress);
};

} // namespace zuvo
