/*
 * Hashes the files to verify, at most kMaxConcurrentFiles at a time on a pool of its own, and
 * yields a Result once every file is accounted for. hash() puts the files and the digest function
 * into a shared VerificationRun. startMoreHashes() starts jobs up to the limit, and each job's
 * completion, delivered through its watcher, updates the run and starts more.
 */
#include "Transfer/VerificationHasher.h"

#include "Platform/Completion.h"
#include "Transfer/FileHasher.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace zuvo {

namespace {

QThreadPool& hashingPool()
{
    // Created once on first use and never deleted; its thread cap also bounds how many hashes run
    // together.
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
    size_t next = 0;
    int running = 0;
    VerificationHasher::Result result;
    Completion<VerificationHasher::Result> done;
};

void startMoreHashes(const std::shared_ptr<VerificationRun>& run)
{
    while (run->running < VerificationHasher::kMaxConcurrentFiles && run->next < run->files.size()) {
        VerificationHasher::File file = run->files[run->next++];
        // Oversized files are only counted and get no entry. A file with no absolute path gets an
        // empty digest and is not counted as checked, and the same holds for a file whose digest
        // failed.
        if (file.size > VerificationHasher::kMaxFileSize) {
            ++run->result.oversized;
            continue;
        }
        if (!file.absolutePath) {
            run->result.hashes.push_back({file.relativePath, QString(), file.size});
            continue;
        }
        ++run->running;
        auto* watcher = new QFutureWatcher<std::optional<QString>>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [run, watcher, file] {
            const std::optional<QString> digest = watcher->result();
            watcher->deleteLater();
            --run->running;
            if (digest)
                ++run->result.checked;
            // Entries follow the order in which hashes finish, not the order of the files.
            run->result.hashes.push_back({file.relativePath, digest.value_or(QString()), file.size});
            startMoreHashes(run);
        });
        watcher->setFuture(QtConcurrent::run(&hashingPool(), run->digest, *file.absolutePath));
    }
    // This holds only once the last file has been taken and no hash is running. That happens at
    // once for an empty list, or for one made only of oversized and pathless files; otherwise it
    // happens in the callback of the last hash to finish.
    if (run->running == 0 && run->next == run->files.size())
        run->done.succeed(std::move(run->result));
}

} // namespace

QCoro::Task<VerificationHasher::Result> VerificationHasher::hash(std::vector<File> files, Digest digest)
{
    auto run = std::make_shared<VerificationRun>();
    run->files = std::move(files);
    // The default digest turns any exception from hashing into no digest, so one unreadable file
    // does not end the run.
    run->digest = digest ? std::move(digest) : [](const QString& path) -> std::optional<QString> {
        try {
            return FileHasher::sha256OfFile(path);
        } catch (...) {
            return std::nullopt;
        }
    };
    startMoreHashes(run);
    co_return co_await run->done;
}

} // namespace zuvo
