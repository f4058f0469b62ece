/*
 * Underlies every received-file sink. append() hands a chunk to the subclass's write() at the
 * current length, then feeds the same bytes to a SHA-256 held in shared state: small chunks
 * inline, the rest on the hash worker in order. settle() keeps the queued hash updates below
 * kInFlight before asking the subclass about its writes. digest() waits for the newest update
 * before finishing the hash. The default modes come from the process umask, which is read once.
 */
#include "Transfer/Destination/ReceivedFileSink.h"

#include "Transfer/Destination/ReceivedFiles.h"

#include <QFile>

namespace zuvo {

namespace {

// The process's umask. Read from the kernel's status file: setting it to read it back would
// race files other threads create.
mode_t processUmask()
{
    // Computed on the first call only. A file that cannot be opened, or a Umask line that is
    // missing or does not parse, gives 022.
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    // mid(6) skips "Umask:", and the value is read as octal: "0027" gives 027.
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(value & 0777);
                }
            }
        }
        return mode_t(022);
    }();
    return mask;
}

} // namespace

ReceivedFileSink::ReceivedFileSink(ReceivedFiles& files, QString target, QString temporary, quint64 length)
    : m_files(files)
    , m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_alive(files.alive())
    , m_length(length)
{
}

ReceivedFileSink::~ReceivedFileSink() = default;

quint16 ReceivedFileSink::modeFor(std::optional<quint16> sourceBits)
{
    // A source value is used as it stands, zero included. Without one and with umask 022, 0666 &
    // ~022 gives 0644.
    return sourceBits.value_or(quint16(0666 & ~processUmask()));
}

quint16 ReceivedFileSink::folderModeFor(std::optional<quint16> sourceBits)
{
    // With umask 022, 0777 & ~022 gives 0755.
    return sourceBits.value_or(quint16(0777 & ~processUmask()));
}

QCoro::Task<std::optional<QString>> ReceivedFileSink::append(QByteArray bytes, std::optional<QString> wholeDigest)
{
    // The write lands at m_length, the bytes held so far, so chunks must come in file order. On a
    // problem the length and the hash stay as they were.
    if (std::optional<QString> problem = co_await write(m_length, bytes))
        co_return problem;
    addToDigest(bytes, std::move(wholeDigest));
    co_return std::nullopt;
}

void ReceivedFileSink::addToDigest(const QByteArray& bytes, std::optional<QString> wholeDigest)
{
    // Only finished updates at the front are dropped: an unfinished one keeps every later one
    // queued, so the queue's order holds.
    while (!m_hashing.empty() && m_hashing.front().isFinished())
        m_hashing.pop_front();
    // Only for a first chunk carrying the whole file: its checked hash stands for the file, and
    // m_hash is never fed.
    if (wholeDigest && m_length == 0) {
        m_wholeDigest = std::move(wholeDigest);
    } else if (bytes.size() < kSmallChunk && m_hashing.empty()) {
        m_hash->update(bytes);
    } else {
        // The hash takes the chunks in order, on a worker of its own beside the writes.
        m_hashing.push_back(m_files.hashWorker().run([hash = m_hash, bytes] { hash->update(bytes); }));
    }
    m_length += quint64(bytes.size());
}

void ReceivedFileSink::whole(quint16, const std::optional<QDateTime>&)
{
}

void ReceivedFileSink::rewriteBeforePlacing(const QString&, const QList<PathRewriteRule>&)
{
}

std::optional<ContentRewrite::Result> ReceivedFileSink::rewriteOutcome() const
{
    return std::nullopt;
}

QCoro::Task<std::optional<ReceivedFileSink::Failure>> ReceivedFileSink::settle(bool all)
{
    // Waits for the oldest until fewer than kInFlight remain. With 5 queued and kInFlight 4, the
    // two oldest are taken off.
    while (m_hashing.size() >= kInFlight) {
        const QFuture<void> oldest = m_hashing.front();
        m_hashing.pop_front();
        if (!oldest.isFinished())
            co_await whileAlive(oldest);
    }
    co_return co_await settleWrites(all);
}

QCoro::Task<std::optional<ReceivedFileSink::Failure>> ReceivedFileSink::settleWrites(bool)
{
    co_return std::nullopt;
}

QCoro::Task<QString> ReceivedFileSink::digest()
{
    if (m_wholeDigest)
        co_return QString(*m_wholeDigest); // a copy: returning the member itself would move it out
    // Updates run in order, so the end of the newest means all are hashed. An empty queue gives a
    // default future, which counts as finished.
    const QFuture<void> hashing = m_hashing.empty() ? QFuture<void>() : m_hashing.back();
    // The shared_ptr copy keeps the hash state alive across the wait.
    const std::shared_ptr<Sha256> hash = m_hash;
    if (!hashing.isFinished())
        co_await whileAlive(hashing);
    co_return hash->finishHex();
}

} // namespace zuvo
