/*
 * Hashes a list of received files on a dedicated pool of at most kMaxConcurrentFiles threads and
 * gathers one combined answer. hash() puts the files and the digest into a VerificationRun shared
 * by every worker, starts one worker per file up to that cap, and awaits them all. Each worker
 * claims files through the run's atomic cursor, so no file is hashed twice. Each worker adds its
 * answers to the shared result under the run's mutex. The digest factories turn any exception from
 * FileHasher into an empty answer.
 */
#include "Transfer/Files/VerificationHasher.h"

#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/MovedHomeFiles.h"

#include <QCoroFuture>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>

namespace zuvo {

namespace {

QThreadPool& hashingPool()
{
    // Built once, on first use; the language makes this static initialisation safe even when
    // several threads call at the same time.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(VerificationHasher::kMaxConcurrentFiles);
        return p;
    }();
    return *pool;
}

// Files and digest are set before any worker starts and are only read afterwards; `result` is
// written only under `mutex`.
struct VerificationRun {
    std::vector<VerificationHasher::File> files;
    VerificationHasher::Digest digest;
    std::atomic<size_t> next = 0;
    QMutex mutex;
    VerificationHasher::Result result;
};

// One of the hashing threads: takes the next file in the order given and hashes it, until none
// is left, then adds its answers to the others. The answers gather here rather than on the main
// thread, which would otherwise handle an event per file: many thousands for a home folder.
void hashRemainingFiles(const std::shared_ptr<VerificationRun>& run)
{
    VerificationHasher::Result mine;
    // Each increment hands out a distinct index, so every file goes to exactly one thread; a
    // thread stops at the first index past the end.
    for (size_t index = run->next++; index < run->files.size(); index = run->next++) {
        const VerificationHasher::File& file = run->files[index];
        // Strictly greater: a file of exactly kMaxFileSize is still hashed. An oversized file is
        // only counted and gets no entry in `hashes`.
        if (file.size > VerificationHasher::kMaxFileSize) {
            ++mine.oversized;
            continue;
        }
        // A refused path is answered with an empty hash and does not count as checked.
        if (!file.absolutePath) {
            mine.hashes.push_back({file.relativePath, QString(), file.size});
            continue;
        }
        if (file.receivedHash) {
            ++mine.checked;
            mine.hashes.push_back({file.relativePath, *file.receivedHash, file.size});
            continue;
        }
        // A failed digest also yields an empty hash and leaves `checked` unchanged.
        const std::optional<QString> digest = run->digest(*file.absolutePath);
        if (digest)
            ++mine.checked;
        mine.hashes.push_back({file.relativePath, digest.value_or(QString()), file.size});
    }
    QMutexLocker lock(&run->mutex);
    VerificationHasher::Result& all = run->result;
    all.checked += mine.checked;
    all.oversized += mine.oversized;
    // The first worker to finish moves its list in whole; later workers append theirs.
    if (all.hashes.empty()) {
        all.hashes = std::move(mine.hashes);
        return;
    }
    all.hashes.insert(all.hashes.end(), std::make_move_iterator(mine.hashes.begin()),
                      std::make_move_iterator(mine.hashes.end()));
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
    // Without a kept home, this is the plain digest, which refuses a link at the final path.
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

VerificationHasher::Digest VerificationHasher::fileDigestOf(std::shared_ptr<const MovedHomeFiles> files)
{
    return [files = std::move(files)](const QString& path) -> std::optional<QString> {
        try {
            const MovedHomeFiles::Reached reached = files->open(path);
            if (reached.fd < 0)
                return std::nullopt;
            return FileHasher::sha256OfOpenFile(reached.fd, path);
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
    // Zero files starts no worker and returns an empty result. Three files start three workers,
    // and a hundred files start eight.
    const size_t threads = std::min(run->files.size(), size_t(kMaxConcurrentFiles));
    for (size_t i = 0; i < threads; ++i)
        hashing.push_back(QtConcurrent::run(&hashingPool(), [run] { hashRemainingFiles(run); }));
    for (QFuture<void>& thread : hashing)
        co_await thread;
    // Every worker has finished by now; the lock pairs with their writes to the result.
    QMutexLocker lock(&run->mutex);
    co_return std::move(run->result);
}

} // namespace zuvo
