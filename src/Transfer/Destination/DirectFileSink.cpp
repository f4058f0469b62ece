/*
 * Writes one received file by submitting jobs to the ReceivedFiles worker and awaiting them only
 * where a result is needed. open() makes a new temporary file or reopens an earlier one. write()
 * and whole() queue the chunk writes and the final mode-and-time step into m_unsettled without
 * waiting, and settleWrites() later collects their outcomes in the order they were queued. place()
 * asks the writer to put the temporary file at the target; when a file was already found there, it
 * also compares that file with the received content, possibly as rewritten. What a worker job
 * produces comes back through shared pointers the job captures.
 */
#include "Transfer/Destination/DirectFileSink.h"

#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferError.h"

#include <cerrno>
#include <system_error>

namespace zuvo {

namespace {

// What kept a file operation from succeeding; nothing when it succeeded. A cancel's
// interruption is no problem of the file: it is thrown, and ends the run.
std::optional<ReceivedFileSink::Failure> failureIn(Outcome<>& outcome)
{
    // Rethrowing the job's stored exception lets the catches below sort it: a TransferError passes
    // on to the caller, and anything else becomes a Failure.
    try {
        outcome.take();
    } catch (const TransferError&) {
        throw;
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        // ENOSPC (no space) and EDQUOT (quota exceeded) mark the failure as a full disk; any other
        // errno gives only the reason.
        return ReceivedFileSink::Failure{QString::fromUtf8(error.what()), code == ENOSPC || code == EDQUOT};
    } catch (const std::exception& error) {
        return ReceivedFileSink::Failure{QString::fromUtf8(error.what())};
    }
    return std::nullopt;
}

// Reduces a failure to its reason and drops the full-disk flag, for callers that report only a
// message.
std::optional<QString> problemIn(Outcome<>& outcome)
{
    const std::optional<ReceivedFileSink::Failure> failure = failureIn(outcome);
    return failure ? std::optional<QString>(failure->reason) : std::nullopt;
}

} // namespace

DirectFileSink::DirectFileSink(ReceivedFiles& files, QString target)
    : ReceivedFileSink(files, std::move(target))
{
}

DirectFileSink::DirectFileSink(ReceivedFiles& files, QString target, QString temporary, quint64 length)
    : ReceivedFileSink(files, std::move(target), std::move(temporary), length)
{
}

QCoro::Task<std::optional<QString>> DirectFileSink::open()
{
    // A non-empty temporary name means the sink was built over an earlier run's file.
    const bool earlier = !m_temporary.isEmpty();
    // The job runs on the worker, so the created name comes back through a shared string rather
    // than through the lambda.
    auto created = std::make_shared<QString>();
    ReceivedFiles::Job job = [created, target = m_target](IncomingFileWriter& writer) {
        *created = writer.create(target);
    };
    if (earlier) {
        // What the earlier run wrote after its last record is cut away; the rest is hashed, as
        // the file's first bytes, read through the descriptor that writes the file.
        job = [temporary = m_temporary, length = length(), hash = hashState()](IncomingFileWriter& writer) {
            writer.reopen(temporary, length);
            writer.hashCurrent(*hash, length);
        };
    }
    // The submit flag is true for creating and false for reopening, which hashes up to `length`
    // bytes.
    const ReceivedFiles::Write opening = m_files.submit(std::move(job), !earlier);
    Outcome<> outcome = co_await whileAlive(opening);
    if (std::optional<QString> problem = problemIn(outcome))
        co_return problem;
    // Only a new file takes its temporary name from the worker; an earlier one keeps the name it
    // was built with.
    if (!earlier)
        m_temporary = *created;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> DirectFileSink::write(quint64 offset, QByteArray bytes)
{
    // A chunk under kSmallChunk is submitted with the flag true, and a larger one with false. The
    // Write is queued and not awaited, so this always reports no problem, and a failed write
    // surfaces in settleWrites().
    const bool small = bytes.size() < kSmallChunk;
    m_unsettled.push_back(m_files.submit(
        [temporary = m_temporary, offset, bytes = std::move(bytes)](IncomingFileWriter& writer) {
            writer.write(temporary, offset, bytes);
        },
        small));
    co_return std::nullopt;
}

void DirectFileSink::whole(quint16 mode, const std::optional<QDateTime>& modified)
{
    // Only the rename then waits for the source to say the file is complete.
    m_unsettled.push_back(m_files.submit(
        [temporary = m_temporary, mode, modified](IncomingFileWriter& writer) {
            // Queued in m_unsettled behind the chunks, so its outcome is collected with theirs.
            writer.finish(temporary, mode, modified);
        },
        true));
}

QCoro::Task<std::optional<ReceivedFileSink::Failure>> DirectFileSink::settleWrites(bool all)
{
    // Writes land in the order they were started.
    while (!m_unsettled.empty()) {
        const ReceivedFiles::Write write = m_unsettled.front();
        // Without `all`, finished writes at the front are collected, and an unfinished one is
        // waited for only while kInFlight or more are queued, so fewer than kInFlight unfinished
        // writes stay behind. With `all`, every write is awaited.
        if (!write.isFinished() && !all && m_unsettled.size() < kInFlight)
            break;
        m_unsettled.pop_front();
        Outcome<> outcome;
        if (write.isFinished())
            outcome = write.result();
        else
            outcome = co_await whileAlive(write);
        // The first failure returns at once; writes queued after it stay in m_unsettled.
        if (std::optional<Failure> failure = failureIn(outcome))
            co_return failure;
    }
    co_return std::nullopt;
}

QCoro::Task<ReceivedFileSink::Placing> DirectFileSink::place(quint16 mode, std::optional<QDateTime> modified,
                                                             bool replacing, std::optional<QString> sameAs)
{
    auto placed = std::make_shared<IncomingFileWriter::Placed>();
    const ReceivedFiles::Write placing = m_files.submit(
        [temporary = m_temporary, target = m_target, mode, modified, replacing, placed](IncomingFileWriter& writer) {
            *placed = writer.place(temporary, target, mode, modified, replacing);
        },
        true);
    Outcome<> outcome = co_await whileAlive(placing);
    // A failed placing discards the temporary file and reports only the reason, without the
    // full-disk flag.
    if (std::optional<QString> problem = problemIn(outcome)) {
        co_await discard();
        co_return Placing{std::move(problem)};
    }
    Placing result{std::nullopt, placed->found, placed->foundModified, false, placed->state};
    result.stateAsWritten = placed->stateAsWritten;
    // Contents are compared only when a file was found at the target, it is not being replaced,
    // and the caller gave a hash (`sameAs`) to compare with.
    if (replacing || !placed->found || !sameAs)
        co_return result;
    // Comparing reads a file of the same length: on the worker.
    auto same = std::make_shared<bool>(false);
    const IncomingFileWriter::Content content{length(), *sameAs};
    const ReceivedFiles::Write comparing = m_files.submit(
        [target = m_target, content, same](IncomingFileWriter& writer) { *same = writer.holds(target, content); },
        false);
    Outcome<> compared = co_await whileAlive(comparing);
    // A comparison that fails counts as not the same, and its problem is not reported.
    result.same = !failureIn(compared) && *same;
    // Bytes that differ may still match once the category's rewrite is applied to the received
    // file.
    if (!result.same && m_rewrite) {
        result.sameRewritten = co_await holdsRewritten();
        result.same = result.sameRewritten;
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> DirectFileSink::giveStamp(quint16 mode, std::optional<QDateTime> modified)
{
    const ReceivedFiles::Write stamping = m_files.submit(
        [target = m_target, mode, modified](IncomingFileWriter& writer) { writer.giveStamp(target, mode, modified); },
        true);
    Outcome<> outcome = co_await whileAlive(stamping);
    co_return problemIn(outcome);
}

void DirectFileSink::rewriteBeforePlacing(const QString& relativePath, const QList<PathRewriteRule>& rules)
{
    m_rewrite = std::pair(relativePath, rules);
}

QCoro::Task<bool> DirectFileSink::holdsRewritten()
{
    // A file longer than ContentRewrite::kMaxRewrittenSize is not read at all and counts as
    // different.
    if (length() > quint64(ContentRewrite::kMaxRewrittenSize))
        co_return false;
    auto same = std::make_shared<bool>(false);
    // Read, rewritten and compared on the worker: a file of up to the largest one rewritten.
    const ReceivedFiles::Write comparing = m_files.submit(
        [temporary = m_temporary, target = m_target, length = length(), rewrite = *m_rewrite,
         same](IncomingFileWriter& writer) {
            const std::optional<QByteArray> bytes = writer.contents(temporary, length);
            // An unreadable temporary file, or a rewrite that yields no bytes, leaves `same`
            // false.
            if (!bytes)
                return;
            const ContentRewrite::Rewritten rewritten =
                ContentRewrite::rewriteContents(*bytes, target, rewrite.first, rewrite.second);
            if (!rewritten.bytes)
                return;
            // The target is compared with the rewritten bytes' length and their SHA-256 hex
            // digest.
            const IncomingFileWriter::Content content{quint64(rewritten.bytes->size()), Sha256::hex(*rewritten.bytes)};
            *same = writer.holds(target, content);
        },
        false);
    Outcome<> compared = co_await whileAlive(comparing);
    co_return !failureIn(compared) && *same;
}

QCoro::Task<> DirectFileSink::discard()
{
    const ReceivedFiles::Write discarding =
        m_files.submit([temporary = m_temporary](IncomingFileWriter& writer) { writer.discard(temporary); }, true);
    // Only waits for the job; the outcome is not examined here, so a failed discard is not
    // reported to the caller.
    co_await whileAlive(discarding);
}

} // namespace zuvo
