#pragma once

#include "Transfer/Wire/FileVerification.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zuvo {

class MovedHomeFiles;

// Hashes received files again for the verification answer, off the main thread: at most eight
// files at once, started in the order given; the answers come in no particular order.
class VerificationHasher {
public:
    static constexpr int kMaxConcurrentFiles = 8;
    // Files above this size are not read again; one of exactly this size is.
    static constexpr quint64 kMaxFileSize = 524'288'000;

    struct File {
        // The path the file travelled under; the answer names the file by it.
        QString relativePath;
        // Where the file was written; nothing when the path was refused.
        std::optional<QString> absolutePath;
        // The size the manifest gives, answered unchanged.
        quint64 size = 0;
        // For a file this side changed itself after it arrived: the hash of the bytes received,
        // answered instead of reading the file.
        std::optional<QString> receivedHash;
    };

    struct Result {
        // In no particular order. A file that could not be read, or whose path was
        // refused, has an empty hash, so the source counts it as a mismatch.
        std::vector<FileVerification> hashes;
        // Files hashed.
        qint64 checked = 0;
        // Files over the size limit, left out of `hashes`.
        qint64 oversized = 0;
    };

    // The digest of one file, or nothing when it cannot be read; runs on the thread pool.
    using Digest = std::function<std::optional<QString>(const QString& path)>;

    // SHA-256 of the file's content; nothing when it cannot be read or a symbolic link lies at
    // the path itself.
    static std::optional<QString> fileDigest(const QString& path);
    // The same, in `keptHome`, which root keeps to: no link on the way is followed either.
    static Digest fileDigestIn(std::optional<QString> keptHome);
    // The same, each file reached as `files` reaches it.
    static Digest fileDigestOf(std::shared_ptr<const MovedHomeFiles> files);

    // Resumes on the calling thread's event loop. The digest is fileDigest() unless another is
    // given, such as the early hashes of large files.
    static QCoro::Task<Result> hash(std::vector<File> files, Digest digest = {});
};

} // namespace zuvo
