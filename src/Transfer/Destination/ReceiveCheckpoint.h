#pragma once

#include "Platform/Clock.h"
#include "Transfer/Destination/CheckpointWriter.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/ResumeStateText.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace zuvo {

// The checkpoint of a receive run: the record of how far the transfer got, kept up to date as
// chunks, files and categories arrive, and saved when the save schedule says (CheckpointWriter),
// at every category end, and when the run stops. Used on the main thread.
//
// A record never claims a file the disk may not hold unchecked: a file completed since the file
// system was last flushed is listed with the hash of what lies in its place (placedHashes), which
// a later run checks, and a file whose placed content has no such hash is listed only once a
// flush has covered it. The file system is flushed in the background, at most once a second or
// once 64 MiB of files completed since the last flush; the records need not wait for it.
class ReceiveCheckpoint {
public:
    ReceiveCheckpoint(const Clock& clock, QString receivedFolder, CheckpointWriter::Sync sync);

    // Files land in `receivedFolder` from now on: the home of the manifest's mapping, which a
    // record started afterwards names.
    void receiveInto(QString receivedFolder);

    // Once the manifest was accepted.
    bool isStarted() const { return m_state.has_value(); }
    const ResumeState& state() const { return *m_state; }

    // Continues the record an earlier run left; `changed`: it differs from the one saved.
    void takeUp(ResumeState state, bool changed);
    // Starts a record for the manifest's transfer, with where files whose place another file of
    // it takes land (SharedPlaces); it is first saved when something arrived.
    void start(const TransferManifest& manifest, const std::map<QString, QString>& placedBeside);

    // A chunk of `file` was written, or is being written by `writes`: a record that lists it is
    // saved only once they ended.
    void noteChunk(ResumeState::InProgressFile file, quint64 length, QFuture<void> writes);
    // The file of `size` bytes is in place with the bytes received: its own hash of them no
    // longer stands. `receivedHash`: the file was changed here before it was placed, and is
    // answered by the hash of the bytes received. `sentAs`: what the source's file was when it
    // was sent (FileStamp), as it told. `placedHash`: the SHA-256 of the file as it lies in its
    // place; without it the file is listed only once the file system was flushed.
    void noteCompletedFile(const QString& path, quint64 size, const std::optional<QString>& receivedHash = std::nullopt,
                           const std::optional<QString>& sentAs = std::nullopt,
                           const std::optional<QString>& placedHash = std::nullopt);
    // Saved at once.
    void noteCompletedCategory(const QString& categoryID);
    // Where files whose place another file of the transfer takes land now, kept so that a later
    // run leaves those in place where they are; saved with the next save.
    void notePlacedBeside(const std::map<QString, QString>& beside);
    // The hashes of the bytes received for files this side changed afterwards, by relative
    // path, kept for the verification of a later run, and what each such file is as this side
    // left it (FileStamp); saved at once, once the file system was flushed when they were
    // completed since the last flush.
    void noteReceivedHashes(const std::map<QString, QString>& hashes,
                            const std::map<QString, QString>& landedAs = {});
    // The manifest's folders the transfer made, those that were there as they were before it
    // came, and every folder that was there that placing may change, by where it is; saved at
    // once when they changed, before anything lands in them. Whether they changed: the save is
    // then to be awaited (flush()).
    bool noteFolders(const QStringList& made, const std::map<QString, FolderState>& found,
                     const std::map<QString, FolderState>& foundPlaces);

    // Where every folder the transfer made is, as `made` tells (ReceivedFiles::madeFolders()):
    // each save of the record holds what it tells then.
    void followMadeFolders(std::function<QStringList()> made) { m_madeFolders = std::move(made); }

    void saveIfChanged();
    // Returns once every save started so far is on disk.
    QCoro::Task<> flush() { return m_writer.flush(); }
    // Deletes the record of `transferID`; nothing is saved afterwards.
    QCoro::Task<> remove(QString transferID) { return m_writer.remove(std::move(transferID)); }

    static constexpr std::chrono::seconds kFlushInterval{1};
    static constexpr quint64 kFlushBytes = 64ull * 1024 * 1024;

private:
    // `bytes`: put at stake with the change (CheckpointSaveSchedule).
    void noteChange(quint64 bytes = 0);
    // Saves when the schedule says so. The folders made are taken only then: asking for them
    // costs a lock shared with the writing thread and a copy of the list.
    void saveIfDue();
    // Takes what followMadeFolders() tells into the record, before every save.
    void takeMadeFolders();
    // Takes the folders made, then writes.
    void save();
    void write();
    // Flushes the file system in the background when files completed since the last flush and
    // it is due.
    void flushIfDue();
    // A flush that covered the completions up to `completions` ended: the files it covered are
    // on disk, and are listed without their placed hashes from now on.
    void flushed(quint64 completions);
    // The file whose placed content changed, or has no hash, is listed once a flush covered it.
    void unhashed(const QString& path);

    const Clock& m_clock;
    QString m_receivedFolder;
    CheckpointWriter m_writer;
    std::optional<ResumeState> m_state;
    // The text of m_state, told of every change of its records that grow with each file.
    ResumeStateText m_text;
    std::function<QStringList()> m_madeFolders;
    // Completed files are numbered as they complete, from 1; those the record took up from an
    // earlier run have 0.
    quint64 m_completions = 0;
    // Each file listed with its placed hash, by the number of its completion.
    std::map<QString, quint64> m_placedAt;
    // The last completion that a record may list only once a flush covered it.
    std::optional<quint64> m_unhashed;
    std::chrono::nanoseconds m_lastFlush{0};
    // Bytes of the files completed since the last flush began.
    quint64 m_unflushedBytes = 0;
    // The file in progress and its bytes so far, and the same as the last save had them.
    std::optional<std::pair<QString, quint64>> m_part;
    std::optional<std::pair<QString, quint64>> m_savedPart;
};

} // namespace zuvo
