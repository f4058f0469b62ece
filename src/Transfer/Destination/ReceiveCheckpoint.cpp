#include "Transfer/Destination/ReceiveCheckpoint.h"

namespace zuvo {

ReceiveCheckpoint::ReceiveCheckpoint(const Clock& clock, QString receivedFolder, CheckpointWriter::Sync sync)
    : m_clock(clock)
    , m_receivedFolder(receivedFolder)
    , m_writer(clock, std::move(receivedFolder), std::move(sync))
{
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

void ReceiveCheckpoint::noteChange(quint64 bytesWritten)
{
    m_state->updatedAt = m_clock.now();
    m_writer.noteChange(bytesWritten);
}

void ReceiveCheckpoint::noteChunk(ResumeState::InProgressFile file, quint64 length, QFuture<void> writes)
{
    m_state->totalBytesReceived += length;
    file.bytesReceived = m_state->totalBytesReceived;
    m_state->inProgressFile = std::move(file);
    noteChange(length);
    m_writer.awaitBeforeSaving(std::move(writes));
    saveIfDue();
}

void ReceiveCheckpoint::noteCompletedFile(const QString& path, const std::optional<QString>& receivedHash,
                                          const std::optional<QString>& sentAs)
{
    m_state->completedFiles.append(path);
    m_text.addCompletedFile(path);
    m_state->inProgressFile.reset();
    if (receivedHash)
        m_state->receivedHashes.insert_or_assign(path, *receivedHash);
    else
        m_state->receivedHashes.erase(path);
    m_text.setReceivedHash(path, receivedHash);
    if (sentAs)
        m_state->sentAs.insert_or_assign(path, *sentAs);
    else
        m_state->sentAs.erase(path);
    m_text.setSentAs(path, sentAs);
    noteChange();
    saveIfDue();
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

void ReceiveCheckpoint::noteReceivedHashes(const std::map<QString, QString>& hashes)
{
    if (hashes.empty())
        return;
    for (const auto& [path, hash] : hashes) {
        m_state->receivedHashes.insert_or_assign(path, hash);
        m_text.setReceivedHash(path, hash);
    }
    m_writer.noteChange();
    save();
}

void ReceiveCheckpoint::noteFolders(const QStringList& made, const std::map<QString, FolderState>& found)
{
    if (m_state->madeFolders == made && m_state->foundFolders == found)
        return;
    m_state->madeFolders = made;
    m_state->foundFolders = found;
    noteChange();
    save();
}

void ReceiveCheckpoint::saveIfChanged()
{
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
    m_writer.save(*m_state, m_text.of(*m_state));
}

void ReceiveCheckpoint::takeMadeFolders()
{
    if (!m_madeFolders)
        return;
    QStringList made = m_madeFolders();
    if (made == m_state->madeFolderPlaces)
        return;
    m_state->madeFolderPlaces = std::move(made);
    noteChange();
}

} // namespace zuvo
