#pragma once

#include "Platform/DiskState.h"
#include "Transfer/Accounts/ContentRewrite.h"
#include "Transfer/LifetimeGuard.h"
#include "Transfer/Wire/Sha256.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace zuvo {

class ReceivedFiles;

// One received file on its way to its place: a temporary file beside its target, written down
// in the transfer's journal before it is made, that grows from its start chunk by chunk while
// its hash grows with it, and that is put at the target with its mode and time once the run
// found it whole and equal to the source's file, without replacing what is there unless the run
// says so, or discarded.
//
// Two kinds, chosen per file by FilesInProgress: DirectFileSink, written by this process behind
// the answers to the source, and HelperFileSink, written through the privileged helper as the
// account that is to own it. The run asks the same of both. A sink owns its file: its temporary
// file and journal entry, its writes, its hash and its placing; it works through the run's disk
// side (ReceivedFiles), which knows no sink.
//
// Used on the main thread; nothing happens before open().
class ReceivedFileSink {
public:
    // Below this size hashing or writing a chunk costs less than handing it to another thread.
    static constexpr qsizetype kSmallChunk = 256 * 1024;
    // Updates of the hash, and writes behind answers, in flight at most: what they hold waits
    // in memory.
    static constexpr size_t kInFlight = 4;

    // Why a write behind its answer failed.
    struct Failure {
        QString reason;
        // The file system is full: no file can be written any more.
        bool diskFull = false;
    };

    virtual ~ReceivedFileSink();
    ReceivedFileSink(const ReceivedFileSink&) = delete;
    ReceivedFileSink& operator=(const ReceivedFileSink&) = delete;

    // The permission bits a received file is given: the source's, else what the umask leaves.
    static quint16 modeFor(std::optional<quint16> sourceBits);
    // The same for a folder the transfer made.
    static quint16 folderModeFor(std::optional<quint16> sourceBits);

    const QString& target() const { return m_target; }
    // The file is to land at `target` instead, a name in the same folder; before it is placed.
    void moveTo(QString target) { m_target = std::move(target); }
    // Known once open() succeeded, or from the start for a file an earlier run left.
    const QString& temporary() const { return m_temporary; }
    // Bytes the file holds, from its start.
    quint64 length() const { return m_length; }

    // Makes the temporary file, or takes up the one an earlier run left; the problem when it
    // cannot be.
    virtual QCoro::Task<std::optional<QString>> open() = 0;
    // Adds `bytes` after what the file holds. `wholeDigest`: they are the whole file, and this
    // their checked hash. The problem when the file cannot take them; a sink that writes
    // behind tells a failed write at settle().
    QCoro::Task<std::optional<QString>> append(QByteArray bytes, std::optional<QString> wholeDigest = std::nullopt);
    // All of the file's bytes were appended: what the placing can do ahead of time is started.
    virtual void whole(quint16 mode, const std::optional<QDateTime>& modified);
    // Looks at what runs behind: the hash's updates, the oldest while too many are in flight;
    // the writes that ended, all of them when `all`, and the oldest while too many are in
    // flight. The failure of the first write found failed.
    QCoro::Task<std::optional<Failure>> settle(bool all);
    // The SHA-256 of the bytes held, once every chunk was hashed.
    QCoro::Task<QString> digest();
    // What putting the file at its target came to.
    struct Placing {
        // Why it could not be; the sink is done with.
        std::optional<QString> problem;
        // Something was at the target. Placed without replacing, the file is not in place and
        // waits, whole, to be placed again replacing it or to be discarded; placed replacing, it
        // replaced that.
        bool found = false;
        // What was left there, when the file was not placed: its modification time, when known.
        std::optional<QDateTime> foundModified;
        // What was left there holds the very bytes of this file: the file is already in place.
        bool same = false;
        // The file as it landed, when it was placed and that could be told.
        std::optional<DiskState> state;
        // What was left there holds them as the run rewrites them, not as received (`same` too).
        bool sameRewritten = false;
        // `state` was taken through the file the sink wrote, once in place: it is that file as
        // the sink left it.
        bool stateAsWritten = false;

        bool placed(bool replacing) const { return !problem && (replacing || !found); }
    };
    // Puts the file at its target with `mode` and `modified`, replacing what is there only when
    // `replacing`. Once placed, or on a problem, the sink is done with. `sameAs`, the SHA-256 of
    // the bytes received, when given: what is left there is compared with the bytes this run
    // leaves there (only a file of the same length is read): those received, and, for a file
    // whose contents the run rewrites, those bytes as rewritten.
    virtual QCoro::Task<Placing> place(quint16 mode, std::optional<QDateTime> modified, bool replacing,
                                       std::optional<QString> sameAs) = 0;
    // Removes the temporary file; one that cannot be removed now stays in the journal for the
    // end of the run.
    virtual QCoro::Task<> discard() = 0;
    // Gives the file found at the target holding this file's bytes `mode` and `modified`, where
    // they differ; why one could not be given, when it could not, which leaves it as it is.
    virtual QCoro::Task<std::optional<QString>> giveStamp(quint16 mode, std::optional<QDateTime> modified) = 0;

    // Whether this program may not be able to read the file where it lands: it is then verified
    // by the hash of the bytes that passed through the sink.
    virtual bool landsOutOfReach() const { return false; }

    // The old home's paths inside the file, received as `relativePath`, are to be rewritten with
    // `rules`. Left to the category's finish, which rewrites the file where it landed, unless
    // this process cannot read or write it there: the sink then rewrites its temporary file
    // before placing it (rewriteOutcome()). Either way what is at its target is compared with
    // the file as rewritten too. Called before any of the file's bytes pass: for a file an
    // earlier run left, before open().
    virtual void rewriteBeforePlacing(const QString& relativePath, const QList<PathRewriteRule>& rules);
    // What the sink's own rewrite did once the file was placed; nothing when it left the file to
    // the category's finish.
    virtual std::optional<ContentRewrite::Result> rewriteOutcome() const;

protected:
    ReceivedFileSink(ReceivedFiles& files, QString target, QString temporary = {}, quint64 length = 0);

    // Writes `bytes` at `offset`, or starts writing them; the problem when it cannot be.
    virtual QCoro::Task<std::optional<QString>> write(quint64 offset, QByteArray bytes) = 0;
    // The writes behind answers, as settle() describes.
    virtual QCoro::Task<std::optional<Failure>> settleWrites(bool all);

    // The hash so far, for a file whose earlier part is hashed before any chunk is appended.
    const std::shared_ptr<Sha256>& hashState() const { return m_hash; }
    // A wait that resumes only while the run lives.
    template<typename Awaited>
    auto whileAlive(Awaited awaited)
    {
        return zuvo::whileAlive(m_alive, std::move(awaited));
    }

    ReceivedFiles& m_files;
    QString m_target;
    QString m_temporary;

private:
    void addToDigest(const QByteArray& bytes, std::optional<QString> wholeDigest);

    LifetimeGuard::Token m_alive;
    quint64 m_length = 0;
    std::shared_ptr<Sha256> m_hash = std::make_shared<Sha256>();
    // The whole file's hash when one chunk carried all of it: that chunk's checked hash, which
    // `m_hash` is then not fed.
    std::optional<QString> m_wholeDigest;
    // The hash's updates not known to have ended, in order; they run beside the writes.
    std::deque<QFuture<void>> m_hashing;
};

} // namespace zuvo
