#pragma once

#include "Platform/DiskState.h"
#include "Transfer/Destination/CategoryFolders.h"
#include "Transfer/Destination/FolderSink.h"
#include "Transfer/Model/CategoryImport.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/Sha256.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace zuvo {

class ReceivedFiles;
class TransferEngine;

// The destination's work around each category and at the end of the transfer: when a category
// starts, what the source's listing could not take as failed files, the category handler's
// objections as issues or notes of the category, what it left out on purpose as not moved, and
// its listed folders made; when it completes, the handler's post-processing (on the thread pool,
// then on the main thread), the hand-over of its completed files to the staged preferences (only
// when they landed in the running user's home, where that service works) and its folders' modes
// and times; at the end, the ownership correction. None of it can fail the transfer or sends
// anything to the source.
class CategoryFinalizer {
public:
    // The SHA-256 of the bytes received for a file placed in this run, by the file's index in
    // the manifest: kept compact, as a category may hold a million files.
    struct ReceivedDigest {
        qsizetype index = 0;
        std::array<char, Sha256::kDigestSize> digest{};

        // From the 64 hexadecimal characters of a digest.
        static ReceivedDigest of(qsizetype index, const QString& hex);
        QString hex() const;
    };

    // The completed files of a category that its finishing changed.
    struct Changed {
        // By relative path, the hash of the bytes received.
        std::map<QString, QString> receivedHashes;
        // By path where it landed, what the file is on disk now; nothing when it is gone.
        std::map<QString, std::optional<DiskState>> states;
        // Of those gone, by path where it landed: what each was as it was handed over, which the
        // hand-over holds now.
        std::map<QString, DiskState> handedOverAs;
        // Of those still where they landed, by relative path: what each is now (FileStamp).
        std::map<QString, QString> landedAs;
    };

    CategoryFinalizer(TransferEngine& engine, ReceivedFiles& files);

    // Reports what the source did not take as failed files and the handler's objections to the
    // category's items as its issues or notes, and makes the category's folders, an empty one
    // too.
    QCoro::Task<> startCategory(const QString& categoryID, const TransferManifest& manifest);
    // Post-processes the category, hands its files over and finishes its folders. Returns the
    // completed files the post-processing changed, with the hash of the bytes received for
    // each. Those hashes come from `received`; a completed file missing there (it arrived in an
    // earlier run) is hashed before the post-processing.
    QCoro::Task<Changed> finishCategory(const QString& categoryID, const TransferManifest& manifest,
                                        std::vector<ReceivedDigest> received);
    // Gives the mapped account every completed file, when it is another than the one running
    // this program or the mapping's homes differ.
    QCoro::Task<> correctOwnership(const TransferManifest& manifest);
    // A folder of the manifest the source no longer has: it is not made.
    void leaveOutFolder(const QString& relativePath) { m_folders.leaveOut(relativePath); }
    // What the categories' finishing applied of the files they received, in the order applied:
    // it stays whatever becomes of the transfer.
    const QList<CategoryImport::Applied>& applied() const { return m_applied; }
    // The manifest's folders, which of them the transfer made and what the others were.
    CategoryFolders& folders() { return m_folders; }

private:
    void checkCategory(const QString& categoryID, const TransferManifest& manifest);
    // Folders that could not be made or finished become issues of their category.
    void recordFolderProblems(const FolderSink::Problems& problems, const QString& categoryID);
    // What the category's post-processing could not do, as issues of the category.
    void recordImportIssues(const QList<CategoryImport::Issue>& issues, const QString& categoryID);

    TransferEngine& m_engine;
    ReceivedFiles& m_files;
    CategoryFolders m_folders;
    QList<CategoryImport::Applied> m_applied;
};

} // namespace zuvo
