#include "Transfer/Files/VerificationHasher.h"

#include "Transfer/Files/FileHasher.h"

#include <QCoroFuture>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace zuvo {

namespace {

QThreadPool& hashingPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(VerificationHasher::kMaxConcurrentFiles);
        return p;
    }();
    return *pool;
}

struct VerificationRun {
    std::vector<VerificationHasher::File> files;
    VerificationHasher::Digest digest;
    QMutex mutex;
    size_t next = 0;
    VerificationHasher::Result result;
};

// One of the hashing threads: takes the next file in the order given, hashes it and adds its
// answer, until none is left. The answers gather here rather than on the main thread, which
// would otherwise handle an event per file: many thousands for a home folder.
void hashRemainingFiles(const std::shared_ptr<VerificationRun>& run)
{
    for (;;) {
        VerificationHasher::File file;
        {
            QMutexLocker lock(&run->mutex);
            for (;;) {
                if (run->next == run->files.size())
                    return;
                file = run->files[run->next++];
                if (file.size > VerificationHasher::kMaxFileSize) {
                    ++run->result.oversized;
                    continue;
                }
                if (!file.absolutePath) {
                    run->result.hashes.push_back({file.relativePath, QString(), file.size});
                    continue;
                }
                if (file.receivedHash) {
                    ++run->result.checked;
                    run->result.hashes.push_back({file.relativePath, *file.receivedHash, file.size});
                    continue;
                }
                break;
            }
        }
        const std::optional<QString> digest = run->digest(*file.absolutePath);
        QMutexLocker lock(&run->mutex);
        if (digest)
            ++run->result.checked;
        run->result.hashes.push_back({file.relativePath, digest.value_or(QString()), file.size});
    }
}

} // namespace

std::optional<QString> VerificationHasher::fileDigest(const QString& path)
{
    try {
        return FileHasher::sha256OfFile(path, FileHasher::kFileReadSize, FileHasher::FinalLink::refuse);
    } catch (...) {
        return std::nullopt;
    }
}

VerificationHasher::Digest VerificationHasher::fileDigestIn(std::optional<QString> keptHome)
{
    if (!keptHome)
        return fileDigest;
    return [home = std::move(keptHome)](const QString& path) -> std::optional<QString> {
        try {
            return FileHasher::sha256OfFileIn(home, path);
        } catch (...) {
            return std::nullopt;
        }
    };
}

QCoro::Task<VerificationHasher::Result> VerificationHasher::hash(std::vector<File> files, Digest digest)
{
    auto run = std::make_shared<VerificationRun>();
    run->files = std::move(files);
    run->digest = digest ? std::move(digest) : fileDigest;
    std::vector<QFuture<void>> hashing;
    const size_t threads = std::min(run->files.size(), size_t(kMaxConcurrentFiles));
    for (size_t i = 0; i < threads; ++i)
        hashing.push_back(QtConcurrent::run(&hashingPool(), [run] { hashRemainingFiles(run); }));
    for (QFuture<void>& thread : hashing)
        co_await thread;
    QMutexLocker lock(&run->mutex);
    co_return std::move(run->result);
}

} // namespace zuvo
