#include "Transfer/Model/TransferManifest.h"

#include "Transfer/Model/ResumeState.h"
#include "Transfer/Wire/TransferError.h"

namespace zuvo {

void TransferManifest::setItems(QList<FileItem> items)
{
    m_items = std::move(items);
    rebuildIndexes();
}

void TransferManifest::appendItem(FileItem item)
{
    m_items.append(std::move(item));
    indexItem(m_items.size() - 1);
}

void TransferManifest::indexItem(qsizetype index)
{
    const FileItem& item = m_items.at(index);
    // The first item of a path wins; later duplicates are reachable only by index.
    if (!m_indexByPath.contains(item.relativePath))
        m_indexByPath.insert(item.relativePath, index);
    m_indexesByCategory[item.categoryID].append(index);
}

void TransferManifest::rebuildIndexes()
{
    m_indexByPath.clear();
    m_indexesByCategory.clear();
    m_indexByPath.reserve(m_items.size());
    for (qsizetype index = 0; index < m_items.size(); ++index)
        indexItem(index);
}

qsizetype TransferManifest::indexOfPath(const QString& relativePath) const
{
    return m_indexByPath.value(relativePath, -1);
}

const TransferManifest::FileItem* TransferManifest::itemForPath(const QString& relativePath) const
{
    const qsizetype index = indexOfPath(relativePath);
    return index < 0 ? nullptr : &m_items.at(index);
}

QList<TransferManifest::FileItem> TransferManifest::itemsForCategory(const QString& categoryID) const
{
    const auto found = m_indexesByCategory.constFind(categoryID);
    if (found == m_indexesByCategory.cend())
        return {};
    QList<FileItem> out;
    out.reserve(found->size());
    for (const qsizetype index : *found)
        out.append(m_items.at(index));
    return out;
}

QList<qsizetype> TransferManifest::indexesForCategory(const QString& categoryID) const
{
    return m_indexesByCategory.value(categoryID);
}

void TransferManifest::markFileCompleted(qsizetype index)
{
    modifyItem(index, [](FileItem& item) {
        item.isTransferred = true;
        item.transferStatus = FileTransferStatus::completed;
        item.bytesTransferred = item.size;
    });
}

void TransferManifest::markFileSkipped(qsizetype index)
{
    modifyItem(index, [](FileItem& item) { item.transferStatus = FileTransferStatus::skipped; });
}

void TransferManifest::applyUserMapping(const UserMapping& mapping)
{
    if (!mapping.homesDiffer())
        return;
    for (FileItem& item : m_items)
        item.destinationPath = mapping.rewrite(item.relativePath);
}

QByteArray TransferManifest::encoded() const
{
    return json::encode(*this, json::Format::Pretty);
}

TransferManifest TransferManifest::decoded(QByteArrayView json)
{
    return json::decode<TransferManifest>(json);
}

TransferManifest TransferManifest::decodedFromPeer(QByteArrayView json)
{
    TransferManifest manifest = decoded(json);
    if (!ResumeState::isValidTransferID(manifest.transferID))
        throw TransferError::invalidMessage(QStringLiteral("Invalid transfer identifier"));
    return manifest;
}

void toJson(Json& json, const TransferManifest::FileItem& value)
{
    json::Writer w(json);
    w.put("relativePath", value.relativePath);
    w.put("absolutePath", value.absolutePath);
    w.put("size", value.size);
    w.put("categoryID", value.categoryID);
    w.put("sha256Hash", value.sha256Hash);
    w.put("isTransferred", value.isTransferred);
    w.put("bytesTransferred", value.bytesTransferred);
    w.put("transferStatus", value.transferStatus);
    w.put("destinationPath", value.destinationPath);
    w.put("mode", value.mode);
    w.put("sourceModified", value.sourceModified);
}

void fromJson(const Json& json, TransferManifest::FileItem& value)
{
    const json::Reader r(json);
    r.get("relativePath", value.relativePath);
    r.get("absolutePath", value.absolutePath);
    r.get("size", value.size);
    r.get("categoryID", value.categoryID);
    r.get("sha256Hash", value.sha256Hash);
    r.get("isTransferred", value.isTransferred);
    r.get("bytesTransferred", value.bytesTransferred);
    r.get("transferStatus", value.transferStatus);
    r.get("destinationPath", value.destinationPath);
    r.get("mode", value.mode);
    r.get("sourceModified", value.sourceModified);
}

void toJson(Json& json, const TransferManifest& value)
{
    json::Writer w(json);
    w.put("transferID", value.transferID);
    w.put("sourceHostname", value.sourceHostname);
    w.put("items", value.items());
    w.put("totalSize", value.totalSize);
    w.put("categoryIDs", value.categoryIDs);
    w.put("categoryOrder", value.categoryOrder);
    w.put("createdAt", value.createdAt);
}

void fromJson(const Json& json, TransferManifest& value)
{
    const json::Reader r(json);
    r.get("transferID", value.transferID);
    r.get("sourceHostname", value.sourceHostname);
    value.setItems(r.value<QList<TransferManifest::FileItem>>("items"));
    r.get("totalSize", value.totalSize);
    r.get("categoryIDs", value.categoryIDs);
    r.get("categoryOrder", value.categoryOrder);
    r.get("createdAt", value.createdAt);
}

} // namespace zuvo
