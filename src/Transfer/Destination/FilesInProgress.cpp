/*
 * Keeps the files a run has open in three slots: one file whose chunks arrive now, one an earlier
 * run left part-written, and one failure answered before its file existed. start and
 * continueEarlier both discard the current file before opening the next, so at most one sink takes
 * chunks. take hands the current sink out for placing and empties its slot. settle first reports
 * the failure held behind an answer, once, and only then asks the current sink. sinkFor picks the
 * sink kind for every file that enters either slot.
 */
#include "Transfer/Destination/FilesInProgress.h"

#include "Transfer/Destination/DirectFileSink.h"
#include "Transfer/Destination/HelperFileSink.h"
#include "Transfer/Destination/ReceivedFiles.h"

namespace zuvo {

FilesInProgress::FilesInProgress(ReceivedFiles& files)
    : m_files(files)
{
}

ReceivedFileSink* FilesInProgress::current(const QString& path) const
{
    // Null when no file is current or when a different path is current; the sink stays owned here.
    return m_current && m_current->path == path ? m_current->sink.get() : nullptr;
}

ReceivedFileSink* FilesInProgress::earlier(const QString& path) const
{
    return m_earlier && m_earlier->path == path ? m_earlier->sink.get() : nullptr;
}

std::unique_ptr<ReceivedFileSink> FilesInProgress::sinkFor(const QString& target, bool throughHelper,
                                                            const QString& temporary, quint64 length)
{
    // The helper is used only when both the caller asks for it and ReceivedFiles writes for
    // another account; otherwise the file is written here even if `throughHelper` is set.
    const bool helper = throughHelper && m_files.forAnotherAccount();
    // An empty `temporary` means a new file; otherwise the sink continues the earlier part and
    // counts its first `length` bytes.
    if (temporary.isEmpty()) {
        if (helper)
            return std::make_unique<HelperFileSink>(m_files, target);
        return std::make_unique<DirectFileSink>(m_files, target);
    }
    if (helper)
        return std::make_unique<HelperFileSink>(m_files, target, temporary, length);
    return std::make_unique<DirectFileSink>(m_files, target, temporary, length);
}

void FilesInProgress::setEarlier(QString path, const QString& target, const QString& temporary, quint64 length,
                                 bool throughHelper)
{
    // Any earlier file already held is replaced without its discard() being awaited.
    m_earlier = File{std::move(path), sinkFor(target, throughHelper, temporary, length)};
}

QCoro::Task<std::optional<QString>> FilesInProgress::start(const QString& path, const QString& target,
                                                           bool throughHelper)
{
    // Another file's chunks stopped coming; what an earlier run left of this one is not continued.
    co_await abandonCurrent();
    // The current file is already gone here, so this only drops an earlier part of the same path,
    // which is not to be continued.
    co_await abandon(path);
    std::unique_ptr<ReceivedFileSink> sink = sinkFor(target, throughHelper);
    // On failure the new sink is not kept, and m_current stays empty because abandonCurrent
    // cleared it.
    if (std::optional<QString> problem = co_await sink->open())
        co_return problem;
    m_current = File{path, std::move(sink)};
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FilesInProgress::continueEarlier()
{
    // Needs m_earlier to hold a file. The slot is emptied before the first await, so no other call
    // sees the moved-from file while this one waits.
    File earlier = std::move(*m_earlier);
    m_earlier.reset();
    co_await abandonCurrent();
    // A part that cannot be opened is discarded, so it is neither current nor earlier afterwards.
    if (std::optional<QString> problem = co_await earlier.sink->open()) {
        co_await earlier.sink->discard();
        co_return problem;
    }
    m_current = std::move(earlier);
    co_return std::nullopt;
}

void FilesInProgress::failBehind(QString path, QString reason)
{
    m_failedBehind = Failure{std::move(path), std::move(reason)};
}

QCoro::Task<std::optional<FilesInProgress::Failure>> FilesInProgress::settle(bool all)
{
    // std::exchange returns the held failure and clears it. It is therefore told once, and the
    // next settle goes on to the current sink.
    if (m_failedBehind)
        co_return std::exchange(m_failedBehind, std::nullopt);
    if (!m_current)
        co_return std::nullopt;
    const std::optional<ReceivedFileSink::Failure> failed = co_await m_current->sink->settle(all);
    if (!failed)
        co_return std::nullopt;
    co_return Failure{m_current->path, failed->reason, failed->diskFull, m_current->sink->length()};
}

std::unique_ptr<ReceivedFileSink> FilesInProgress::take(const QString& path)
{
    // Only the current file can be taken; an earlier run's part of the same path yields null.
    if (!current(path))
        return nullptr;
    std::unique_ptr<ReceivedFileSink> sink = std::move(m_current->sink);
    m_current.reset();
    return sink;
}

QCoro::Task<> FilesInProgress::abandon(const QString& path)
{
    // Both slots are checked because the path may sit in either one.
    if (const std::unique_ptr<ReceivedFileSink> sink = take(path))
        co_await sink->discard();
    if (m_earlier && m_earlier->path == path)
        co_await abandonEarlier();
}

QCoro::Task<> FilesInProgress::abandonEarlier()
{
    if (m_earlier) {
        // The slot is emptied before discard is awaited, so no call made meanwhile finds a sink
        // that is being removed.
        const std::unique_ptr<ReceivedFileSink> sink = std::move(m_earlier->sink);
        m_earlier.reset();
        co_await sink->discard();
    }
}

QCoro::Task<> FilesInProgress::abandonCurrent()
{
    if (m_current) {
        const std::unique_ptr<ReceivedFileSink> sink = std::move(m_current->sink);
        m_current.reset();
        co_await sink->discard();
    }
}

std::optional<QString> FilesInProgress::continuedTemporary() const
{
    // The current file takes precedence; the earlier part counts only when nothing is current.
    if (m_current)
        return m_current->sink->temporary();
    if (m_earlier)
        return m_earlier->sink->temporary();
    return std::nullopt;
}

} // namespace zuvo
