#pragma once

#include "Platform/FolderState.h"
#include "Platform/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace zuvo {

// The destination's checkpoint of one transfer: how far it got, kept as one JSON file per
// transfer in the transfers folder so that an interrupted transfer can resume. Only the
// destination writes checkpoints.
//
// A transfer identifier names a file only when it is 1 to 64 letters, digits and "-"; no
// operation touches a file for any other identifier.
struct ResumeState {
    // The file whose chunk was recorded last.
    struct InProgressFile {
        // The path the source named in the chunk's header, as in the manifest.
        QString relativePath;
        // The category of the file's manifest entry; empty when there was none.
        QString categoryID;
        // Index, from 0, of the last chunk recorded for the file.
        quint32 lastAcknowledgedChunk = 0;
        // The transfer's running total right after that chunk was counted.
        quint64 bytesReceived = 0;
        // The name of the temporary file, beside the file's destination, that holds its chunks.
        std::optional<QString> temporaryName;
        // The file as the manifest gave it when its chunks were written: when the source's file
        // is another by now, its chunks cannot be continued.
        std::optional<quint64> size;
        std::optional<QDateTime> sourceModified;

        static void fields(auto& self, auto&& visit)
        {
            visit("relativePath", self.relativePath);
            visit("categoryID", self.categoryID);
            visit("lastAcknowledgedChunk", self.lastAcknowledgedChunk);
            visit("bytesReceived", self.bytesReceived);
            visit("temporaryName", self.temporaryName);
            visit("size", self.size);
            visit("sourceModified", self.sourceModified);
        }

        bool operator==(const InProgressFile&) const = default;
    };

    QString transferID;
    QString sourceHostname;
    // The home the files of the record were received into; none in a record of an earlier
    // version. A record of another home is none of a run into this one's.
    std::optional<QString> receivingHome;
    QDateTime createdAt;
    // When progress was last recorded.
    QDateTime updatedAt;
    // Relative paths of the files that arrived completely, in completion order.
    QStringList completedFiles;
    std::optional<InProgressFile> inProgressFile;
    // Categories that finished, in the order they finished.
    QStringList completedCategories;
    // Chunk payload bytes counted for this transfer.
    quint64 totalBytesReceived = 0;
    // The SHA-256 of the bytes received for each completed file that this side changed itself
    // afterwards (a category's post-processing rewrote or moved it), or wrote through the
    // privileged helper where this program may not read it, by relative path: the verification
    // answers with it for that file.
    std::map<QString, QString> receivedHashes;
    // Where files whose place another file of the transfer takes land beside it (tilde paths),
    // by relative path: those already in place stay there in a later run.
    std::map<QString, QString> placedBeside;
    // What the source's file of each completed file was when it was sent (FileStamp), by relative
    // path, as the source told it: a later run sends a file that is another by then again.
    std::map<QString, QString> sentAs;
    // The SHA-256 of each completed file the disk may not hold yet (completed since the file
    // system was last flushed), as it lies in its place, by relative path: a later run counts
    // such a file as received only while its place still holds that.
    std::map<QString, QString> placedHashes;
    // What each completed file that this side changed itself afterwards (rewrote) is as the run
    // left it (FileStamp), by relative path: a later migration that goes on from this one knows
    // it as this transfer's while it is still that, though it is not the source's as sent.
    std::map<QString, QString> landedAs;
    // The manifest's folders (relative paths) that the transfer made: only they take the
    // source's mode and time.
    QStringList madeFolders;
    // The manifest's folders that were there before, by relative path, as they were before the
    // transfer came to them: what they are given back.
    std::map<QString, FolderState> foundFolders;
    // Every folder the transfer made, where it is below the receiving home ("~/…"), in the order
    // made: the manifest's and those on the way to its files and folders. A cancel removes those
    // it leaves empty.
    QStringList madeFolderPlaces;
    // Every folder that was there before the transfer came to it and that placing may change (the
    // manifest's, those on the way to its files and folders, the home itself as "~"), where it is
    // below the receiving home, as it was: what it is given back at every end, a discard
    // included. None in a record of an earlier version.
    std::map<QString, FolderState> foundPlaces;

    static void fields(auto& self, auto&& visit)
    {
        visit("transferID", self.transferID);
        visit("sourceHostname", self.sourceHostname);
        visit("receivingHome", self.receivingHome);
        visit("createdAt", self.createdAt);
        visit("updatedAt", self.updatedAt);
        visit("completedFiles", self.completedFiles);
        visit("inProgressFile", self.inProgressFile);
        visit("completedCategories", self.completedCategories);
        visit("totalBytesReceived", self.totalBytesReceived);
        // Left out while empty, so checkpoints without such files read as they always did.
        visit("receivedHashes", json::omittedWhenEmpty(self.receivedHashes));
        visit("placedBeside", json::omittedWhenEmpty(self.placedBeside));
        visit("sentAs", json::omittedWhenEmpty(self.sentAs));
        visit("placedHashes", json::omittedWhenEmpty(self.placedHashes));
        visit("landedAs", json::omittedWhenEmpty(self.landedAs));
        visit("madeFolders", json::omittedWhenEmpty(self.madeFolders));
        visit("foundFolders", json::omittedWhenEmpty(self.foundFolders));
        visit("madeFolderPlaces", json::omittedWhenEmpty(self.madeFolderPlaces));
        visit("foundPlaces", json::omittedWhenEmpty(self.foundPlaces));
    }

    bool operator==(const ResumeState&) const = default;

    // The checkpoint folder, created when missing.
    static QString transfersDirectory();

    // Whether `transferID` may name a checkpoint file.
    static bool isValidTransferID(const QString& transferID);
    // The checkpoint file of a transfer; nothing for an identifier that may not name a file.
    static std::optional<QString> filePath(const QString& transferID);

    // Writes this record atomically to its file, replacing an earlier one. False, with the
    // reason in *error, when the identifier may not name a file or the write fails.
    bool save(QString* error = nullptr) const;
    // Writes `text`, a record of `transferID` as encoded() gives it, as save() does.
    static bool write(const QString& transferID, QByteArrayView text, QString* error = nullptr);

    // The checkpoint of one transfer; nothing when it is missing, unreadable, does not decode
    // or belongs to another transfer.
    static std::optional<ResumeState> load(const QString& transferID);

    // Every readable checkpoint, newest first (records with equal times keep the order of
    // their file names). Files that do not read or decode, or whose record names another
    // transfer than the file does, are left out.
    static QList<ResumeState> listAll();

    // Removes a transfer's file; a missing file or an identifier that may not name a file is
    // ignored.
    static void remove(const QString& transferID);

    // Pretty JSON with sorted keys, as written to disk.
    QByteArray encoded() const;
};

} // namespace zuvo
