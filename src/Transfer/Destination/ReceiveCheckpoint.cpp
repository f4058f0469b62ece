/*
 * Keeps the receive record in memory and decides when CheckpointWriter saves it and when the file
 * system is flushed. Each note call changes the ResumeState and its text together, tells the
 * writer how many bytes are at stake, and then saves at once, when the schedule says so, or with
 * the next save. Completed files are numbered in order, and a file listed with its placed hash
 * stays in m_placedAt by that number until a flush covering it ends. start() or takeUp() must come
 * before any note, since the notes use the state they create.
 */
#include "Transfer/Destination/ReceiveCheckpoint.h"

#include "Transfer/TransferEngine.h"

#include <algorithm>

namespace zuvo {

// m_receivedFolder is declared before m_writer, so it copies the folder before m_writer's
// initializer moves it away; reordering those members would leave m_receivedFolder holding a
// moved-from string.
ReceiveCheckpoint::ReceiveCheckpoint(const Clock& clock, QString receivedFolder, CheckpointWriter::Sync sync)
    : m_clock(clock)
    , m_receivedFolder(receivedFolder)
    , m_writer(clock, std::move(receivedFolder), std::move(sync))
    , m_lastFlush(clock.monotonic())
{
    m_writer.onFlushed([this](quint64 completions) { flushed(completions); });
}

void ReceiveCheckpoint::receiveInto(QString receivedFolder)
{
    m_receivedFolder = receivedFolder;
    m_writer.setReceivedFolder(std::move(receivedFolder));
}

void ReceiveCheckpoint::takeUp(ResumeState state, bool changed)
{
    m_state = std::move(state);
    m_text.reset(*m_state);
    // What the earlier run had listed with their placed hashes still waits for a flush.
    for (const auto& [path, hash] : m_state->placedHashes)
        m_placedAt.emplace(path, 0);
    if (const std::optional<ResumeState::InProgressFile>& file = m_state->inProgressFile) {
        // The bytes held are every chunk up to the last acknowledged one: with chunk 2
        // acknowledged, that is three chunk sizes, capped at the file's size when it is known. The
        // last save already listed this, which is why m_savedPart matches it.
        const quint64 held = (quint64(file->lastAcknowledgedChunk) + 1) * TransferEngine::kChunkSize;
        m_part = std::pair(file->relativePath, std::min(held, file->size.value_or(held)));
        m_savedPart = m_part;
    }
    if (changed)
        m_writer.noteChange();
}

void ReceiveCheckpoint::start(const TransferManifest& manifest, const std::map<QString, QString>& placedBeside)
{
    ResumeState fresh;
    fresh.placedBeside = placedBeside;
    fresh.transferID = manifest.transferID;
    fresh.sourceHostname = manifest.sourceHostname;
    fresh.receivingHome = m_receivedFolder;
    fresh.createdAt = m_clock.now();
    fresh.updatedAt = fresh.createdAt;
    m_state = std::move(fresh);
    m_text.reset(*m_state);
}

void ReceiveCheckpoint::noteChange(quint64 bytes)
{
    m_state->updatedAt = m_clock.now();
    m_writer.noteChange(bytes);
}

void ReceiveCheckpoint::noteChunk(ResumeState::InProgressFile file, quint64 length, QFuture<void> writes)
{
    m_state->totalBytesReceived += length;
    // bytesReceived takes the running total of the whole transfer, while m_part counts only this
    // file's bytes and restarts at 0 when a chunk of another file comes.
    file.bytesReceived = m_state->totalBytesReceived;
    if (!m_part || m_part->first != file.relativePath)
        m_part = std::pair(file.relativePath, quint64(0));
    m_part->second += length;
    m_state->inProgressFile = std::move(file);
    noteChange(length);
    m_writer.awaitBeforeSaving(std::move(writes));
    saveIfDue();
}

void ReceiveCheckpoint::noteCompletedFile(const QString& path, quint64 size, const std::optional<QString>& receivedHash,
                                          const std::optional<QString>& sentAs,
                                          const std::optional<QString>& placedHash)
{
    m_state->completedFiles.append(path);
    m_state->inProgressFile.reset();
    if (receivedHash)
        m_state->receivedHashes.insert_or_assign(path, *receivedHash);
    else
        m_state->receivedHashes.erase(path);
    if (sentAs)
        m_state->sentAs.insert_or_assign(path, *sentAs);
    else
        m_state->sentAs.erase(path);
    m_text.completed(path, receivedHash, sentAs, placedHash);
    m_state->landedAs.erase(path);
    // The number is taken before the file enters m_placedAt or m_unhashed, so it is this file's
    // own. A flush that started earlier covers a smaller count and leaves the file listed with its
    // hash.
    ++m_completions;
    if (placedHash) {
        m_state->placedHashes.insert_or_assign(path, *placedHash);
        m_placedAt.insert_or_assign(path, m_completions);
    } else {
        unhashed(path);
    }
    m_unflushedBytes += size;
    // The part of it the last save had in progress is at stake again.
    const quint64 stake = m_savedPart && m_savedPart->first == path ? m_savedPart->second : 0;
    m_part.reset();
    noteChange(stake);
    saveIfDue();
}

void ReceiveCheckpoint::unhashed(const QString& path)
{
    m_state->placedHashes.erase(path);
    m_text.setPlacedHash(path, std::nullopt);
    m_placedAt.erase(path);
    // Until a flush covering this number ends, write() hands the writer the current completion
    // count.
    m_unhashed = m_completions;
}

void ReceiveCheckpoint::noteCompletedCategory(const QString& categoryID)
{
    m_state->completedCategories.append(categoryID);
    noteChange();
    save();
}

void ReceiveCheckpoint::notePlacedBeside(const std::map<QString, QString>& beside)
{
    if (m_state->placedBeside == beside)
        return;
    m_state->placedBeside = beside;
    noteChange();
}

void ReceiveCheckpoint::noteReceivedHashes(const std::map<QString, QString>& hashes,
                                           const std::map<QString, QString>& landedAs)
{
    if (hashes.empty() && landedAs.empty())
        return;
    for (const auto& [path, hash] : hashes) {
        m_state->receivedHashes.insert_or_assign(path, hash);
        m_text.setReceivedHash(path, hash);
        // What lies in its place is not what its placed hash says any more.
        if (m_placedAt.contains(path))
            unhashed(path);
    }
    for (const auto& [path, stamp] : landedAs) {
        m_state->landedAs.insert_or_assign(path, stamp);
        if (m_placedAt.contains(path))
            unhashed(path);
    }
    m_writer.noteChange();
    save();
}

bool ReceiveCheckpoint::noteFolders(const QStringList& made, const std::map<QString, FolderState>& found,
                                    const std::map<QString, FolderState>& foundPlaces)
{
    // When nothing differs it returns false before any save, so the caller has nothing to await.
    if (m_state->madeFolders == made && m_state->foundFolders == found && m_state->foundPlaces == foundPlaces)
        return false;
    m_state->madeFolders = made;
    m_state->foundFolders = found;
    m_state->foundPlaces = foundPlaces;
    noteChange();
    save();
    return true;
}

void ReceiveCheckpoint::saveIfChanged()
{
    // Before start() or takeUp() there is no record to save.
    if (!m_state)
        return;
    takeMadeFolders();
    if (m_writer.hasUnsavedChanges())
        write();
}

void ReceiveCheckpoint::saveIfDue()
{
    if (!m_writer.isSaveDue())
        return;
    save();
}

void ReceiveCheckpoint::save()
{
    takeMadeFolders();
    write();
}

void ReceiveCheckpoint::write()
{
    m_writer.save(*m_state, m_text.of(*m_state), m_unhashed ? std::optional(m_completions) : std::nullopt);
    // Remembers what this save listed of the file in progress, so that completing that file puts
    // those bytes at stake again. When no file is in progress, nothing was listed.
    m_savedPart = m_state->inProgressFile ? m_part : std::nullopt;
    flushIfDue();
}

void ReceiveCheckpoint::flushIfDue()
{
    // At most one flush runs at a time, and none starts while no file waits for a flush to drop
    // its placed hash.
    if (m_placedAt.empty() || m_writer.isFlushing())
        return;
    const std::chrono::nanoseconds now = m_clock.monotonic();
    // A flush is due once 64 MiB of files completed or a second passed since the last flush began.
    // For example, 10 MiB after 0.4 s waits, and 70 MiB after 0.1 s flushes.
    if (m_unflushedBytes < kFlushBytes && now - m_lastFlush < kFlushInterval)
        return;
    m_lastFlush = now;
    m_unflushedBytes = 0;
    // The flush covers completions up to the current count. Files completing while it runs get
    // higher numbers and wait for the next flush.
    m_writer.flushFiles(m_completions);
}

void ReceiveCheckpoint::flushed(quint64 completions)
{
    bool changed = false;
    for (auto placed = m_placedAt.begin(); placed != m_placedAt.end();) {
        // Files completed after the flush started keep their hashes. With {a:3, b:5} and a flush
        // covering 4, only a is dropped.
        if (placed->second > completions) {
            ++placed;
            continue;
        }
        m_state->placedHashes.erase(placed->first);
        m_text.setPlacedHash(placed->first, std::nullopt);
        placed = m_placedAt.erase(placed);
        changed = true;
    }
    if (m_unhashed && *m_unhashed <= completions)
        m_unhashed.reset();
    // The next save lists those files without their hashes.
    if (changed)
        m_writer.noteChange();
}

void ReceiveCheckpoint::takeMadeFolders()
{
    if (!m_madeFolders)
        return;
    QStringList made = m_madeFolders();
    // An unchanged list marks no change, so it does not by itself cause a save.
    if (made == m_state->madeFolderPlaces)
        return;
    m_state->madeFolderPlaces = std::move(made);
    noteChange();
}

} // namespace zuvo
