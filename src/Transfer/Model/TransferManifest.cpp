/*
 * Holds the transfer manifest: the file items, folders and unlisted entries, with indexes from
 * path and category to item positions. The category index is kept up to date on every change to
 * the items. The path index is built only when first needed, and m_pathsIndexed tells whether it
 * exists. Decoding streams the text through StreamReader, a SAX handler wrapped in ShapedSax so
 * that unknown fields are skipped. Each item and folder is built as its own small value, decoded
 * and dropped. StreamedFieldReader then feeds the collected fields and lists to fields().
 * encodedCompact() does the reverse: HeadWriter encodes the small fields and leaves placeholders,
 * and the long lists are written element by element in their place.
 */
#include "Transfer/Model/TransferManifest.h"

#include "Transfer/Model/ResumeState.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <algorithm>
#include <vector>

namespace zuvo {

// Each item and folder is built as a small document of its own, decoded and dropped, and the
// other fields are kept as one small document; the whole text never becomes one document, which
// would take many times its size.
class TransferManifest::StreamReader final : public nlohmann::json_sax<Json> {
public:
    // Collects the top-level members other than the items and folders arrays read element by
    // element.
    Json fields = Json::object();
    QList<TransferManifest::FileItem> items;
    QList<TransferManifest::FolderItem> folders;
    // These flags record whether the lists were met as arrays; if not, StreamedFieldReader reads
    // the key from `fields` so that the generic reader reports what is wrong with it.
    bool sawItems = false;
    bool sawFolders = false;
    std::optional<JsonError> error;

    // Every scalar event goes through put(), which places it in the open container or takes it as
    // a whole value.
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json(std::move(value))); }

    bool start_object(std::size_t) override
    {
        // The top-level object only raises the depth; its members are stored one by one and the
        // object itself is never built.
        if (m_depth++ == 0)
            return true;
        return open(Json::object());
    }

    bool start_array(std::size_t) override
    {
        if (m_depth == 0)
            return fail(JsonError({}, "expected an object, found an array"));
        // An array directly under the items or folders key enters list mode without building a
        // container, so each element becomes a whole value of its own. Any other array is built.
        if (m_depth == 1 && (m_key == kItemsKey || m_key == kFoldersKey)) {
            ++m_depth;
            m_inList = m_key == kItemsKey ? List::items : List::folders;
            sawItems = sawItems || m_inList == List::items;
            sawFolders = sawFolders || m_inList == List::folders;
            return true;
        }
        ++m_depth;
        return open(Json::array());
    }

    bool key(string_t& value) override
    {
        // At depth 1 a key names a manifest field; deeper keys name a member of the container
        // being built, and each is used by the value that follows it.
        if (m_depth == 1)
            m_key = std::move(value);
        else
            m_innerKey = std::move(value);
        return true;
    }

    bool end_object() override { return close(); }

    bool end_array() override
    {
        // This closes an items or folders array only when no element is still being built; other
        // arrays close through close().
        if (m_inList != List::none && m_depth == 2 && m_open.empty()) {
            --m_depth;
            m_inList = List::none;
            return true;
        }
        return close();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return fail(JsonError({}, "The data is not valid JSON."));
    }

private:
    // Returning false stops sax_parse; decoded() then throws the stored error.
    bool fail(JsonError reason)
    {
        error = std::move(reason);
        return false;
    }

    // A value: inside the one being built, or a whole one.
    bool put(Json value)
    {
        if (m_depth == 0)
            return fail(JsonError({}, "expected an object"));
        // With no container open, a scalar is a whole value: a field's value, or one element of a
        // list.
        if (m_open.empty()) {
            m_value = std::move(value);
            return finish();
        }
        Json& container = *m_open.back();
        if (container.is_array())
            container.push_back(std::move(value));
        else
            container[m_innerKey] = std::move(value);
        return true;
    }

    bool open(Json container)
    {
        // The outermost container becomes `m_value`, and deeper ones are reached by pointers in
        // `m_open`.
        if (m_open.empty()) {
            m_value = std::move(container);
            m_open.push_back(&m_value);
            return true;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(container));
            m_open.push_back(&parent.back());
        } else {
            m_open.push_back(&(parent[m_innerKey] = std::move(container)));
        }
        return true;
    }

    bool close()
    {
        --m_depth;
        // Closing the top-level object leaves nothing to finish.
        if (m_open.empty())
            return true;
        m_open.pop_back();
        // Once the last open container closes, its value is whole.
        return m_open.empty() ? finish() : true;
    }

    // A whole value is read: a field of the manifest, one item or one folder.
    bool finish()
    {
        // Outside the lists, the value is stored under the top-level key it followed.
        if (m_inList == List::none) {
            fields[m_key] = std::move(m_value);
            return true;
        }
        if (m_inList == List::folders)
            return finishFolder();
        TransferManifest::FileItem item;
        try {
            item = json::decodeValue<TransferManifest::FileItem>(m_value);
        } catch (const JsonError& e) {
            // The error is located at the element's index under "items", such as element 3 of
            // items.
            return fail(e.insideIndex(size_t(items.size())).inside(kItemsKey));
        }
        // Most items share few categories: one copy of each name serves them all.
        if (item.categoryID == m_lastCategory)
            item.categoryID = m_lastCategory;
        else
            m_lastCategory = item.categoryID;
        items.append(std::move(item));
        // The built value is released before the next element is read.
        m_value = Json();
        return true;
    }

    bool finishFolder()
    {
        TransferManifest::FolderItem folder;
        try {
            folder = json::decodeValue<TransferManifest::FolderItem>(m_value);
        } catch (const JsonError& e) {
            return fail(e.insideIndex(size_t(folders.size())).inside(kFoldersKey));
        }
        folders.append(std::move(folder));
        m_value = Json();
        return true;
    }

    enum class List { none, items, folders };

    int m_depth = 0;
    List m_inList = List::none;
    std::string m_key;
    std::string m_innerKey;
    Json m_value;
    std::vector<Json*> m_open;
    QString m_lastCategory;
};

namespace {

// Writes the fields as the generic coding does, but only holds the places of the long lists
// among the keys, which are written sorted, for them to be written element by element.
struct HeadWriter {
    json::Writer& w;
    Json& head;

    // Every field other than the two lists is encoded as the generic coding does.
    template<typename T>
    void operator()(const char* key, const T& member) const
    {
        w.put(key, member);
    }
    // Items always get a placeholder, even when empty; folders get one only when non-empty,
    // matching how omittedWhenEmpty leaves them out.
    void operator()(const char* key, const QList<TransferManifest::FileItem>&) const { head[key] = nullptr; }
    void operator()(const char* key, json::OmittedWhenEmpty<const QList<TransferManifest::FolderItem>> folders) const
    {
        if (!folders.list.isEmpty())
            head[key] = nullptr;
    }
};

// Reads the fields the stream kept whole, and takes the lists it read element by element. A
// list it did not meet as a list is read as any field, which tells what is wrong with it.
template<typename Stream>
struct StreamedFieldReader {
    const json::Reader& r;
    Stream& stream;

    template<typename T>
    void operator()(const char* key, T&& member) const
    {
        r.get(key, member);
    }
    // Streamed lists are moved out of the reader, so a StreamedFieldReader can hand them over only
    // once.
    void operator()(const char* key, QList<TransferManifest::FileItem>& items) const
    {
        if (stream.sawItems)
            items = std::move(stream.items);
        else
            r.get(key, items);
    }
    void operator()(const char* key, json::OmittedWhenEmpty<QList<TransferManifest::FolderItem>> folders) const
    {
        if (stream.sawFolders)
            folders.list = std::move(stream.folders);
        else
            r.get(key, folders);
    }
};

} // namespace

void TransferManifest::setItems(QList<FileItem> items)
{
    m_items = std::move(items);
    // Replacing every item rebuilds both indexes.
    rebuildIndexes();
}

void TransferManifest::appendItem(FileItem item)
{
    m_items.append(std::move(item));
    // The new last item is indexed on its own, without a rebuild.
    indexItem(m_items.size() - 1);
}

void TransferManifest::indexItem(qsizetype index)
{
    const FileItem& item = m_items.at(index);
    // The first item of a path wins; later duplicates are reachable only by index.
    if (m_pathsIndexed && !m_indexByPath.contains(item.relativePath))
        m_indexByPath.insert(item.relativePath, index);
    // Positions are listed in item order within each category.
    m_indexesByCategory[item.categoryID].append(index);
}

void TransferManifest::rebuildIndexes()
{
    m_indexByPath.clear();
    // The path index is marked unbuilt, so lookups build it lazily.
    m_pathsIndexed = false;
    m_indexesByCategory.clear();
    for (qsizetype index = 0; index < m_items.size(); ++index)
        indexItem(index);
}

void TransferManifest::indexPaths() const
{
    if (m_pathsIndexed)
        return;
    m_indexByPath.reserve(m_items.size());
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        const QString& path = m_items.at(index).relativePath;
        // The same first-wins rule as indexItem() applies, so both routes give the same index.
        if (!m_indexByPath.contains(path))
            m_indexByPath.insert(path, index);
    }
    m_pathsIndexed = true;
}

qsizetype TransferManifest::indexOfPath(const QString& relativePath) const
{
    indexPaths();
    // Gives -1 for a path that no item has.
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
    // An unknown category gives an empty list.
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

QList<TransferManifest::FolderItem> TransferManifest::foldersOfCategory(const QString& categoryID) const
{
    QList<FolderItem> out;
    // Folders have no index; every call scans them all.
    for (const FolderItem& folder : folders) {
        if (folder.categoryID == categoryID)
            out.append(folder);
    }
    return out;
}

namespace {

QList<TransferManifest::UnlistedEntry> ofCategory(const QList<TransferManifest::UnlistedEntry>& entries,
                                                  const QString& categoryID)
{
    QList<TransferManifest::UnlistedEntry> out;
    for (const TransferManifest::UnlistedEntry& entry : entries) {
        if (entry.categoryID == categoryID)
            out.append(entry);
    }
    return out;
}

} // namespace

QList<TransferManifest::UnlistedEntry> TransferManifest::unlistedOfCategory(const QString& categoryID) const
{
    return ofCategory(unlisted, categoryID);
}

QList<TransferManifest::UnlistedEntry> TransferManifest::notMovedOfCategory(const QString& categoryID) const
{
    return ofCategory(notMoved, categoryID);
}

const TransferManifest::FolderItem* TransferManifest::folderForPath(const QString& relativePath) const
{
    // A linear scan that gives the first folder with this path, or null.
    const auto found = std::find_if(folders.cbegin(), folders.cend(), [&](const FolderItem& folder) {
        return folder.relativePath == relativePath;
    });
    return found != folders.cend() ? &*found : nullptr;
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

SharedPlaces TransferManifest::applyUserMapping(const UserMapping& mapping)
{
    const SharedPlaces shared = sharedPlaces(mapping.userFolders);
    for (FileItem& item : m_items) {
        const QString placed = shared.placed(item.relativePath, mapping.userFolders);
        // destinationPath is set only when the mapped place differs. For example, an item whose
        // placed path equals its relative path gets nothing.
        item.destinationPath = placed != item.relativePath ? std::optional(placed) : std::nullopt;
    }
    return shared;
}

SharedPlaces TransferManifest::sharedPlaces(const UserFolderMove& move, const SharedPlaces::Earlier& earlier) const
{
    // Nothing moves and nothing was put aside: every file keeps its own place.
    if (move.isEmpty() && earlier.beside.empty())
        return SharedPlaces();
    QList<SharedPlaces::File> files;
    files.reserve(m_items.size());
    for (const FileItem& item : m_items)
        files.append({item.relativePath, item.categoryID});
    QStringList folderPaths;
    folderPaths.reserve(folders.size());
    for (const FolderItem& folder : folders)
        folderPaths.append(folder.relativePath);
    return SharedPlaces::find(files, folderPaths, move, earlier);
}

QByteArray TransferManifest::encoded() const
{
    return json::encode(*this, json::Format::Pretty);
}

QByteArray TransferManifest::encodedCompact() const
{
    // Room for the whole text from the start: growing a buffer of hundreds of megabytes would
    // hold it twice for a moment. Room not written to takes no memory.
    qsizetype room = 1024;
    for (const FileItem& item : m_items) {
        room += 320 + 2 * (item.relativePath.size() + item.absolutePath.size() + item.categoryID.size()
                           + item.destinationPath.value_or(QString()).size());
    }
    for (const FolderItem& folder : folders)
        room += 120 + 2 * (folder.relativePath.size() + folder.categoryID.size());
    Json head;
    json::Writer w(head);
    // `head` holds the encoded small fields plus null placeholders that fix where the lists go.
    fields(*this, HeadWriter{w, head});

    QByteArray text;
    text.reserve(room);
    bool first = true;
    text.append('{');
    // Fields are written in `head`'s key order, and each placeholder is replaced by its list
    // written element by element.
    for (auto field = head.cbegin(); field != head.cend(); ++field) {
        if (!std::exchange(first, false))
            text.append(',');
        text.append(json::dump(Json(field.key())));
        text.append(':');
        if (field.key() == kItemsKey)
            appendEach(text, m_items);
        else if (field.key() == kFoldersKey)
            appendEach(text, folders);
        else
            text.append(json::dump(*field));
    }
    text.append('}');
    // Gives back the room reserved but not used.
    text.squeeze();
    return text;
}

template<typename Element>
void TransferManifest::appendEach(QByteArray& text, const QList<Element>& elements)
{
    text.append('[');
    for (qsizetype index = 0; index < elements.size(); ++index) {
        if (index > 0)
            text.append(',');
        // Each element is encoded and dumped alone, so at no point is the whole list one Json
        // value.
        text.append(json::dump(json::encodeValue(elements.at(index))));
    }
    text.append(']');
}

TransferAccount::Bounds TransferManifest::accountBounds() const
{
    TransferAccount::Bounds bounds;
    const auto count = [&bounds](const QString& categoryID, quint64 bytes, bool isFile) {
        // Each entry is counted twice: in the whole and in its category's share.
        for (TransferAccount::Bounds::Share* share : {&bounds.whole, &bounds.categories[categoryID]}) {
            share->bytes += bytes;
            share->files += isFile ? 1 : 0;
            share->entries += 1;
        }
    };
    for (const FileItem& item : m_items)
        count(item.categoryID, item.size, true);
    // Unlisted entries count as files of 0 bytes; folders and entries not moved count as entries
    // but not as files.
    for (const UnlistedEntry& entry : unlisted)
        count(entry.categoryID, 0, true);
    for (const FolderItem& folder : folders)
        count(folder.categoryID, 0, false);
    for (const UnlistedEntry& entry : notMoved)
        count(entry.categoryID, 0, false);
    // try_emplace adds an empty share for a listed category that had no entries, without touching
    // the shares already counted.
    for (const QString& categoryID : categoryOrder)
        bounds.categories.try_emplace(categoryID);
    return bounds;
}

std::uint32_t TransferManifest::peerRecordLimit() const
{
    // The limit depends on the number of accountable entries and on the total characters of every
    // path of items, folders, unlisted entries and entries not moved.
    qsizetype characters = 0;
    for (const FileItem& item : m_items)
        characters += item.relativePath.size();
    for (const FolderItem& folder : folders)
        characters += folder.relativePath.size();
    for (const QList<UnlistedEntry>* entries : {&unlisted, &notMoved}) {
        for (const UnlistedEntry& entry : *entries)
            characters += entry.path.size();
    }
    return WireFormat::recordLimit(accountableEntries(), characters);
}

const json::Shape& TransferManifest::shape()
{
    // The shape is built once from the fields of a default manifest and is shared by every decode.
    static const json::Shape shape = [] {
        json::Shape object{json::Shape::Kind::object, {}, nullptr};
        TransferManifest probe;
        fields(probe, json::FieldShapes{object});
        return object;
    }();
    return shape;
}

TransferManifest TransferManifest::decoded(QByteArrayView json)
{
    StreamReader reader;
    // What no field names is read past: a peer's text of any size costs no more than its fields.
    json::ShapedSax<StreamReader> shaped(reader, shape());
    const bool parsed = Json::sax_parse(json.begin(), json.end(), &shaped);
    // The handler's own error is checked first, so its more precise message wins over the generic
    // one.
    if (reader.error)
        throw *reader.error;
    if (!parsed)
        throw JsonError({}, "The data is not valid JSON.");
    TransferManifest manifest;
    const json::Reader fieldsRead(reader.fields);
    fields(manifest, StreamedFieldReader<StreamReader>{fieldsRead, reader});
    // Streamed items bypass setItems(), so the indexes are built here.
    manifest.rebuildIndexes();
    // The destination looks every received path up.
    manifest.indexPaths();
    return manifest;
}

TransferManifest TransferManifest::decodedFromPeer(QByteArrayView json)
{
    TransferManifest manifest = decoded(json);
    // A peer's identifier must pass the same check that checkpoint file names pass.
    if (!ResumeState::isValidTransferID(manifest.transferID))
        throw TransferError::invalidMessage(QStringLiteral("Invalid transfer identifier"));
    return manifest;
}

void toJson(Json& json, const TransferManifest& value)
{
    json::Writer w(json);
    TransferManifest::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

void fromJson(const Json& json, TransferManifest& value)
{
    const json::Reader r(json);
    TransferManifest::fields(value, [&r](const char* key, auto&& member) { r.get(key, member); });
    // Decoding through the generic reader also leaves the path index to be built lazily.
    value.rebuildIndexes();
}

} // namespace zuvo
