#pragma once

#include "Transfer/Wire/Sha256.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>
#include <optional>

namespace zuvo {

// SHA-256 of files and buffers, written as 64 lower-case hexadecimal characters, and the
// reading of one chunk of a file. Stateless and safe on any thread, so whole-file hashes can
// run on the thread pool.
//
// File operations throw std::system_error carrying the platform's error when the file cannot be
// opened or read; closing errors are never reported.
class FileHasher {
public:
    // Files are read in pieces of this size, so memory stays bounded whatever the file's size.
    static constexpr qint64 kFileReadSize = 4 * 1024 * 1024;

    // Whether a symbolic link at the path itself is read through. A file received is checked
    // as it lies: a link put in its place is refused (ELOOP), whatever it points at.
    enum class FinalLink { follow, refuse };

    static QString sha256OfFile(const QString& path, qint64 chunkSize = kFileReadSize,
                                FinalLink link = FinalLink::follow);

    // SHA-256 of the file at `path`, a link at its name refused: below `keptHome`, when given,
    // every folder on the way is reached without following a link (ConfinedFolder).
    static QString sha256OfFileIn(const std::optional<QString>& keptHome, const QString& path);
    // SHA-256 of the regular file open as `fd`, which it takes and closes; `path` names it in
    // errors.
    static QString sha256OfOpenFile(int fd, const QString& path);

    // Feeds the first `length` bytes of the file (all of it when absent) to `hash`; returns the
    // number of bytes fed, which is smaller than `length` when the file is shorter.
    static quint64 hashFile(Sha256& hash, const QString& path, std::optional<quint64> length = std::nullopt,
                            qint64 chunkSize = kFileReadSize, FinalLink link = FinalLink::follow);

    static QString sha256Hex(QByteArrayView bytes);

    // Up to `length` bytes from `offset`; nothing when the offset lies at or past the end.
    static std::optional<QByteArray> readChunk(const QString& path, quint64 offset, qint64 length);

    // Reads from an open file at `offset` until `size` bytes are in or the file ends; returns
    // how many came. A read that stops short at or past `knownEnd`, the size the file was seen
    // to have, is taken as the end without asking again: a small file read with a byte to spare
    // then costs one read. A read error throws std::system_error naming `path`.
    static qint64 readAt(int fd, char* buffer, qint64 size, quint64 offset, const QString& path,
                         quint64 knownEnd = std::numeric_limits<quint64>::max());
};

} // namespace zuvo
