#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace zuvo {

// Writes received files on the destination. A file is built in a hidden temporary sibling of
// its destination and renamed over it once complete, so an interrupted or abandoned transfer
// never leaves a half-written file in place of one that was there; a later run of the same
// transfer continues the temporary file where the last one stopped.
//
// The temporary file is private to the user (mode 0600) until its final mode is set. The
// current file stays open between its chunks. A chunk of zeros that lies past the end of
// the file written so far extends the file without writing, so holes stay holes.
//
// Not thread-safe: one operation at a time, from any thread. Failures throw std::system_error
// carrying the platform's error.
class IncomingFileWriter {
public:
    IncomingFileWriter() = default;
    ~IncomingFileWriter();
    IncomingFileWriter(const IncomingFileWriter&) = delete;
    IncomingFileWriter& operator=(const IncomingFileWriter&) = delete;

    // The temporary sibling in which `target` is built.
    static QString temporaryPath(const QString& target);
    // The size of the temporary file of `target`; nothing when there is none.
    static std::optional<quint64> temporarySize(const QString& target);

    // Writes chunk `index` (at index × chunkSize). Chunk 0 creates the folders above the file
    // and starts the temporary file afresh; a later chunk goes into the existing temporary file,
    // which must exist. True when this call created the temporary file.
    bool writeChunk(const QString& target, quint32 index, quint64 chunkSize, const QByteArray& bytes);

    // Puts the temporary file of `target` in place. Nothing when there is none; otherwise
    // whether a file was at `target` before.
    std::optional<bool> finish(const QString& target);

    // Removes the temporary file of `target`, if any.
    void discard(const QString& target);
    // Removes the temporary file of the file that is open: its chunks stopped coming.
    void abandonCurrent();
    // Closes the current file.
    void close();
    // The destination of the file that is open, if any.
    const QString& currentTarget() const { return m_target; }

private:
    void open(const QString& target, bool startAfresh);
    void ensureFolderOf(const QString& path);

    QString m_target;
    int m_fd = -1;
    // Folders known to exist, so a folder of many files is created once.
    QSet<QString> m_folders;
};

} // namespace zuvo
