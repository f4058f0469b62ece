#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

namespace zuvo {

// Writes received files on the destination. A file is built in a hidden temporary sibling of
// its destination and renamed over it once complete, so an interrupted or abandoned transfer
// never leaves a half-written file in place of one that was there; a later run of the same
// transfer continues the temporary file where the last one stopped.
//
// A temporary file's name carries a random token, so it is unique to its transfer and file and
// cannot be the name of a file that arrives; it is created exclusively, so no file that was
// there is ever opened in its place. The caller records the name to continue the file later.
//
// The temporary file is private to the user (mode 0600) until its final mode is set. The
// current file stays open between its chunks. A chunk of zeros that lies past the end of
// the file written so far extends the file without writing, so holes stay holes. Past its
// first 64 MiB a file's pages are handed to the disk as they are written.
//
// Not thread-safe: one operation at a time, from any thread. Failures throw std::system_error
// carrying the platform's error.
class IncomingFileWriter {
public:
    IncomingFileWriter() = default;
    ~IncomingFileWriter();
    IncomingFileWriter(const IncomingFileWriter&) = delete;
    IncomingFileWriter& operator=(const IncomingFileWriter&) = delete;

    // The temporary sibling of `target` that carries `token`.
    static QString temporaryPath(const QString& target, const QString& token);
    // A new random token for a temporary file's name.
    static QString newToken();
    // Whether `name` may name a temporary sibling: one path component, hidden.
    static bool isTemporaryName(const QString& name);
    // The size of the regular file at `path`; nothing when there is none.
    static std::optional<quint64> sizeOf(const QString& path);

    // Creates the folders above `target` and a new, empty temporary file beside it, never one
    // that exists; it becomes the current file. Returns its path.
    QString create(const QString& target);
    // Makes the temporary file of an earlier run the current file, cut to its first `length`
    // bytes.
    void reopen(const QString& temporary, quint64 length);
    // Writes `bytes` at `offset` of the temporary file, which is opened when it is not the
    // current file.
    void write(const QString& temporary, quint64 offset, const QByteArray& bytes);

    // Gives the temporary file its permission bits and modification time, when given, and
    // closes it: what is left to put it in place is its rename.
    void finish(const QString& temporary, std::optional<quint16> mode, const std::optional<QDateTime>& modified);
    // Finishes the temporary file unless that was done with the same mode and time, and puts it
    // at `target`. Whether a file was at `target` before.
    bool place(const QString& temporary, const QString& target, std::optional<quint16> mode,
               const std::optional<QDateTime>& modified);

    // Removes a temporary file, if it exists.
    void discard(const QString& temporary);
    // Closes the current file.
    void close();
    // The temporary file that is open, if any.
    const QString& current() const { return m_temporary; }

private:
    void open(const QString& temporary);
    void ensureFolderOf(const QString& path);

    QString m_temporary;
    int m_fd = -1;
    // The temporary file finished last, with the mode and time it was given.
    struct Finished {
        QString temporary;
        std::optional<quint16> mode;
        std::optional<QDateTime> modified;
    };
    std::optional<Finished> m_finished;
    // Folders known to exist, so a folder of many files is created once.
    QSet<QString> m_folders;
};

} // namespace zuvo
