#pragma once

#include "Transfer/Destination/ReceivedFileSink.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

class ReceivedFiles;

// The received files a run holds open: the one whose chunks arrive now, the one an earlier run
// of the transfer left part-written until it is taken up or dropped, and a file whose first
// chunk was answered before it could be made, until its failure is told. Each open file is a
// sink, of the kind its file needs (written here, or through the privileged helper for another
// account); at most one file's chunks arrive at a time, so starting a file drops the one before.
class FilesInProgress {
public:
    // A file whose write failed after its chunk was answered.
    struct Failure {
        QString path;
        QString reason;
        // The file system is full: no file can be written any more.
        bool diskFull = false;
        // The bytes the file held.
        quint64 length = 0;
    };

    explicit FilesInProgress(ReceivedFiles& files);

    // The sink of the file whose chunks arrive, when that file is `path`; null otherwise.
    ReceivedFileSink* current(const QString& path) const;
    // The sink of what an earlier run left of `path`, not yet taken up; null otherwise.
    ReceivedFileSink* earlier(const QString& path) const;
    // The file an earlier run left of `path` in `temporary`, whose first `length` bytes count;
    // `throughHelper`: another account's file that the helper took up. The clean-up removes it
    // unless it is placed.
    void setEarlier(QString path, const QString& target, const QString& temporary, quint64 length,
                    bool throughHelper);

    // Begins `path` with a new sink, dropping the file before and what an earlier run left of
    // it; the problem when the file cannot be made.
    QCoro::Task<std::optional<QString>> start(const QString& path, const QString& target, bool throughHelper);
    // Takes up the file an earlier run left, dropping the file before; the problem when it
    // cannot be, the earlier file then gone.
    QCoro::Task<std::optional<QString>> continueEarlier();
    // `path` was answered before it could be made, for `reason`.
    void failBehind(QString path, QString reason);
    // Looks at what the file whose chunks arrive wrote behind its answers (see
    // ReceivedFileSink::settle()), once a failure made behind an answer was told.
    QCoro::Task<std::optional<Failure>> settle(bool all);
    // The sink of `path`'s file, for placing: it is no longer in progress.
    std::unique_ptr<ReceivedFileSink> take(const QString& path);

    // Drops `path`'s file, whose chunks arrive or an earlier run left, with its temporary file.
    QCoro::Task<> abandon(const QString& path);
    // Drops the file whose chunks arrive.
    QCoro::Task<> abandonCurrent();
    // Drops what an earlier run left, when it was not taken up.
    QCoro::Task<> abandonEarlier();
    // The temporary file a later run continues: the one of the file in progress.
    std::optional<QString> continuedTemporary() const;

private:
    // A sink for `target`, new or the file an earlier run left in `temporary`.
    std::unique_ptr<ReceivedFileSink> sinkFor(const QString& target, bool throughHelper, const QString& temporary = {},
                                              quint64 length = 0);

    struct File {
        QString path;
        std::unique_ptr<ReceivedFileSink> sink;
    };

    ReceivedFiles& m_files;
    std::optional<File> m_current;
    std::optional<File> m_earlier;
    std::optional<Failure> m_failedBehind;
};

} // namespace zuvo
