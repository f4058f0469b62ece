#pragma once

#include "Platform/EnumText.h"
#include "Platform/Json.h"
#include "Transfer/Accounts/SharedPlaces.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Wire/AccountedEntry.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace zuvo {

// The list of files one transfer moves, with per-file state. Built on the source, sent as JSON
// as the transfer's first message and decoded on the destination; each side keeps its own copy.
//
// Items are indexed by path and by category, so look-ups stay cheap on manifests of hundreds
// of thousands of files; items change only through the operations below, which keep the
// indexes right. The index by path is made at the first look-up by path (a decoded manifest
// has it at once): the source, which looks up few paths, never holds it while it encodes.
// A manifest is a value: one object is used by one thread at a time.
class TransferManifest {
public:
    enum class FileTransferStatus {
        pending,
        inProgress,
        completed,
        failed,
        skipped,
    };

    // Of a mode as sent: only the permission bits, never setuid, setgid or sticky from the
    // network.
    static std::optional<quint16> permissionBitsOf(std::optional<quint16> mode)
    {
        return mode ? std::optional<quint16>(quint16(*mode & 0777)) : std::nullopt;
    }

    struct FileItem {
        // The home-relative tilde path under which the file travels, is checkpointed and is
        // verified: the item's identity.
        QString relativePath;
        // Where the source reads the file.
        QString absolutePath;
        // The file's length in bytes when the manifest was built.
        quint64 size = 0;
        QString categoryID;
        // Whole-file SHA-256, 64 lower-case hexadecimal characters, when known.
        std::optional<QString> sha256Hash;
        bool isTransferred = false;
        quint64 bytesTransferred = 0;
        FileTransferStatus transferStatus = FileTransferStatus::pending;
        // Where the destination writes the file when it differs from `relativePath`.
        std::optional<QString> destinationPath;
        // Permission bits of the source file, as sent; see permissionBits().
        std::optional<quint16> mode;
        std::optional<QDateTime> sourceModified;

        const QString& id() const { return relativePath; }
        // The path the destination writes to: `destinationPath`, else `relativePath`.
        const QString& placementPath() const { return destinationPath ? *destinationPath : relativePath; }
        // The mode to apply on the destination.
        std::optional<quint16> permissionBits() const { return permissionBitsOf(mode); }

        static void fields(auto& self, auto&& visit)
        {
            visit("relativePath", self.relativePath);
            visit("absolutePath", self.absolutePath);
            visit("size", self.size);
            visit("categoryID", self.categoryID);
            visit("sha256Hash", self.sha256Hash);
            visit("isTransferred", self.isTransferred);
            visit("bytesTransferred", self.bytesTransferred);
            visit("transferStatus", self.transferStatus);
            visit("destinationPath", self.destinationPath);
            visit("mode", self.mode);
            visit("sourceModified", self.sourceModified);
        }

        // Items are the same item when their paths are equal, whatever their other fields.
        bool operator==(const FileItem& other) const { return relativePath == other.relativePath; }
    };

    // A folder of a category. The destination makes it, empty or not, and gives it the source's
    // permission bits and time once the category's files are in place, so that a folder the
    // source keeps private arrives private and a read-only one does not keep out its own files.
    struct FolderItem {
        // The home-relative tilde path, as the files below it have theirs.
        QString relativePath;
        QString categoryID;
        // Permission bits of the source folder, as sent; see permissionBits().
        std::optional<quint16> mode;
        std::optional<QDateTime> modified;

        std::optional<quint16> permissionBits() const { return permissionBitsOf(mode); }

        static void fields(auto& self, auto&& visit)
        {
            visit("relativePath", self.relativePath);
            visit("categoryID", self.categoryID);
            visit("mode", self.mode);
            visit("modified", self.modified);
        }

        bool operator==(const FolderItem&) const = default;
    };

    // A folder of the source's home between the home and the categories' folders (~/.local,
    // ~/.var/app), which does not move itself: a destination that makes it on its way to them
    // gives it the source's permission bits and time.
    struct WayFolder {
        QString relativePath;
        // Permission bits of the source folder, as sent; see permissionBits().
        std::optional<quint16> mode;
        std::optional<QDateTime> modified;

        std::optional<quint16> permissionBits() const { return permissionBitsOf(mode); }

        static void fields(auto& self, auto&& visit)
        {
            visit("relativePath", self.relativePath);
            visit("mode", self.mode);
            visit("modified", self.modified);
        }

        bool operator==(const WayFolder&) const = default;
    };

    // An entry the source's listing found but did not take. Nothing of it is sent. Among the
    // entries not listed (a name that is not UTF-8, a path too long, a folder or file that
    // cannot be read) both sides report it as a file issue of its category; among those not
    // moved (a link, a named pipe, a socket or a device, settings kept back) as not moved, with
    // its reason, which is no failure.
    using UnlistedEntry = AccountedEntry;

    QString transferID;
    // The source machine's display name.
    QString sourceHostname;
    // The sum of the items' sizes.
    quint64 totalSize = 0;
    QStringList categoryIDs;
    // The categories in sending order; the engines count and report categories by this list.
    QStringList categoryOrder;
    QDateTime createdAt;
    // The source's conflict policy, which the destination applies unless its own profile fixes
    // one; absent from the manifests of sources that do not send it.
    std::optional<ConflictPolicy> conflictPolicy;
    // The folders of the categories, parents before what they hold. Left out of the JSON when
    // empty, and ignored by peers that do not know it: the destination then makes only the
    // folders its files need.
    QList<FolderItem> folders;
    // What the source's listing could not take, by category. Left out of the JSON when empty;
    // peers that do not know it report nothing of it.
    QList<UnlistedEntry> unlisted;
    // What the source's listing leaves out on purpose, by category: no file to move, or
    // settings that never move. Left out of the JSON when empty; peers that do not know it
    // report nothing of it.
    QList<UnlistedEntry> notMoved;
    // The source home's user folders by kind ("documents" → "~/Dokumente"; see HomePlaces): the
    // destination places each one's files in its own folder of that kind. Left out of the JSON
    // when empty; peers that do not know it place every file at its path.
    std::map<QString, QString> userFolders;
    // The source's folders between its home and the folders and files listed, that are none of
    // them. Left out of the JSON when empty; peers that do not know it make such folders with
    // a mode of their own.
    QList<WayFolder> wayFolders;

    const QList<FileItem>& items() const { return m_items; }
    qsizetype itemCount() const { return m_items.size(); }
    // The files, folders and entries not taken or not moved: all that an account of the transfer
    // can name.
    qsizetype accountableEntries() const { return itemCount() + folders.size() + unlisted.size() + notMoved.size(); }
    // What an account of the transfer can name, in all and by category.
    TransferAccount::Bounds accountBounds() const;
    // The largest record a sound peer sends of this transfer: its account, checkpoint or hashes.
    std::uint32_t peerRecordLimit() const;
    const FileItem& item(qsizetype index) const { return m_items.at(index); }

    void setItems(QList<FileItem> items);
    void appendItem(FileItem item);

    // Changes the item at `index` through `change(FileItem&)`; false for an index out of range.
    template<typename Change>
    bool modifyItem(qsizetype index, Change&& change);

    // The index of the first item with this relative path, or -1.
    qsizetype indexOfPath(const QString& relativePath) const;
    // The first item with this relative path, or null.
    const FileItem* itemForPath(const QString& relativePath) const;

    // The folders and the entries not taken of one category, in manifest order.
    QList<FolderItem> foldersOfCategory(const QString& categoryID) const;
    QList<UnlistedEntry> unlistedOfCategory(const QString& categoryID) const;
    QList<UnlistedEntry> notMovedOfCategory(const QString& categoryID) const;
    // The folder with this relative path, or null.
    const FolderItem* folderForPath(const QString& relativePath) const;

    // The items whose category is exactly `categoryID`, in manifest order.
    QList<FileItem> itemsForCategory(const QString& categoryID) const;
    // Their indexes, in manifest order.
    QList<qsizetype> indexesForCategory(const QString& categoryID) const;

    // Marks an item complete (all its bytes moved); an index out of range changes nothing.
    void markFileCompleted(qsizetype index);
    // Marks an item skipped, leaving its other fields; an index out of range changes nothing.
    void markFileSkipped(qsizetype index);

    // Sets every item's `destinationPath` to where the destination places it: its `relativePath`
    // in the destination's folder of its user folder's kind, or beside another file of the
    // manifest that takes that place; none when that is the same path. Returns where files that
    // would share a place land. The rewrite rules never move a path: they are for what files
    // hold.
    SharedPlaces applyUserMapping(const UserMapping& mapping);
    // Where the items and folders land when the user folders move by `move`, the files an
    // earlier run placed staying where they are.
    SharedPlaces sharedPlaces(const UserFolderMove& move, const SharedPlaces::Earlier& earlier = {}) const;

    // Pretty-printed JSON with sorted keys and ISO-8601 dates.
    QByteArray encoded() const;
    // Compact JSON as it travels, the same text the generic coding gives, written item by item
    // so that it takes little more memory than the text itself.
    QByteArray encodedCompact() const;
    // Decodes a manifest, item by item as the text is read, so that it takes little more
    // memory than the text and the items; a missing required key, a wrong type or an unknown
    // status throws JsonError and gives no manifest.
    static TransferManifest decoded(QByteArrayView json);
    // A manifest as received from the peer: decoded as above, then refused with the
    // TransferError invalidMessage "Invalid transfer identifier" when its identifier may not
    // name a checkpoint file.
    static TransferManifest decodedFromPeer(QByteArrayView json);

private:
    // The keys of the lists that are read and written element by element.
    static constexpr const char* kItemsKey = "items";
    static constexpr const char* kFoldersKey = "folders";

    // The manifest's fields, named once for its readers and writers. Private, as the items
    // change only through the operations above.
    static void fields(auto& self, auto&& visit)
    {
        visit("transferID", self.transferID);
        visit("sourceHostname", self.sourceHostname);
        visit("totalSize", self.totalSize);
        visit("categoryIDs", self.categoryIDs);
        visit("categoryOrder", self.categoryOrder);
        visit("createdAt", self.createdAt);
        visit("conflictPolicy", self.conflictPolicy);
        visit(kItemsKey, self.m_items);
        visit(kFoldersKey, json::omittedWhenEmpty(self.folders));
        visit("unlisted", json::omittedWhenEmpty(self.unlisted));
        visit("notMoved", json::omittedWhenEmpty(self.notMoved));
        visit("userFolders", json::omittedWhenEmpty(self.userFolders));
        visit("wayFolders", json::omittedWhenEmpty(self.wayFolders));
    }

    friend void toJson(Json& json, const TransferManifest& value);
    friend void fromJson(const Json& json, TransferManifest& value);

    // Reads a manifest's text event by event.
    class StreamReader;
    // What the reader takes of a manifest's text: its fields, nothing else.
    static const json::Shape& shape();

    // Writes a list as JSON, one element at a time.
    template<typename Element>
    static void appendEach(QByteArray& text, const QList<Element>& elements);
    void indexItem(qsizetype index);
    void rebuildIndexes();
    void indexPaths() const;

    QList<FileItem> m_items;
    mutable QHash<QString, qsizetype> m_indexByPath;
    mutable bool m_pathsIndexed = false;
    QHash<QString, QList<qsizetype>> m_indexesByCategory;
};

} // namespace zuvo

// An item holds no pointer into itself, so a list of many grows in place rather than by copying
// every item.
Q_DECLARE_TYPEINFO(zuvo::TransferManifest::FileItem, Q_RELOCATABLE_TYPE);

namespace zuvo {

template<>
struct EnumText<TransferManifest::FileTransferStatus> {
    using Status = TransferManifest::FileTransferStatus;
    static constexpr std::array values{
        std::pair{Status::pending, std::string_view{"pending"}},
        std::pair{Status::inProgress, std::string_view{"inProgress"}},
        std::pair{Status::completed, std::string_view{"completed"}},
        std::pair{Status::failed, std::string_view{"failed"}},
        std::pair{Status::skipped, std::string_view{"skipped"}},
    };
};

template<typename Change>
bool TransferManifest::modifyItem(qsizetype index, Change&& change)
{
    if (index < 0 || index >= m_items.size())
        return false;
    FileItem& item = m_items[index];
    const QString path = item.relativePath;
    const QString category = item.categoryID;
    std::forward<Change>(change)(item);
    if (item.relativePath != path || item.categoryID != category)
        rebuildIndexes();
    return true;
}

void toJson(Json& json, const TransferManifest& value);
void fromJson(const Json& json, TransferManifest& value);

} // namespace zuvo
