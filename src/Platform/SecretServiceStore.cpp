/*
 * Implements a secret store on the desktop Secret Service through libsecret's synchronous calls.
 * addItem and updateItems each connect anew and work only in the unlocked default collection, on
 * items whose xdg:schema attribute names one of two schemas. Attributes are turned into text,
 * while the secret and the label go into their own fields. Items are matched by searching on
 * identifying keys and then filtering out those that carry keys meant to be missing. GLib objects,
 * tables, lists, values and errors are held by unique_ptr deleters, and each failure is logged by
 * the operation's name.
 */
#include "Platform/SecretServiceStore.h"

#include "Platform/Log.h"

#include <QJsonDocument>
#include <QStringList>

#include <libsecret/secret.h>

#include <memory>
#include <utility>

ZUVO_LOGGING_CATEGORY(lcSecretStore, "SecretStore")

namespace zuvo {

namespace {

// The attribute that records an item's schema; insertAttributes skips callers' attributes of this
// name, so only schemaOf sets it.
constexpr const char* kSchemaAttribute = "xdg:schema";

template<typename T>
struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Tables made by newTable free their own keys and values on unref, since they were built with
// g_free for both.
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using StringTable = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

// Frees the list and drops a reference on every item in it.
struct ItemListDeleter {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Logs and clears the error of a failed call; the store's messages name the failure, never a
// secret.
bool failed(GError*& error, const char* operation)
{
    // Returns false when the call left no error. Otherwise it takes the error out of `error`, so
    // the same variable can go to the next call, and frees it after logging.
    if (!error)
        return false;
    const std::unique_ptr<GError, ErrorDeleter> owned(std::exchange(error, nullptr));
    qCWarning(lcSecretStore, "%s failed: %s", operation, owned->message);
    return true;
}

// Internet passwords get their own schema; every other class is filed under the generic one.
const char* schemaOf(SecretStore::ItemClass itemClass)
{
    return itemClass == SecretStore::ItemClass::internetPassword ? SecretServiceStore::kInternetPasswordSchema
                                                                 : SecretServiceStore::kGenericPasswordSchema;
}

// An attribute as the Secret Service keeps it: text. Nothing for a null value.
std::optional<QString> attributeText(const QVariant& value)
{
    // e.g. true becomes "true", and 0.1 becomes "0.10000000000000001", since 17 significant digits
    // let the double read back exactly; bytes become Base64, lists and maps compact JSON, anything
    // else QVariant's own text.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return std::nullopt;
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray().toBase64());
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

StringTable newTable()
{
    return StringTable(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

void insert(GHashTable* table, const QString& key, const QString& value)
{
    // A later value for the same key overwrites the earlier one; key and value are stored as UTF-8
    // copies.
    g_hash_table_replace(table, g_strdup(key.toUtf8().constData()), g_strdup(value.toUtf8().constData()));
}

// The attributes kept as text: everything but the secret and the label.
void insertAttributes(GHashTable* table, const SecretStore::Attributes& attributes)
{
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (it.key() == QLatin1String(SecretStore::kSecret) || it.key() == QLatin1String(SecretStore::kLabel)
            || it.key() == QLatin1String(kSchemaAttribute))
            continue;
        if (const auto text = attributeText(it.value()))
            insert(table, it.key(), *text);
    }
}

std::unique_ptr<SecretValue, SecretValueDeleter> secretOf(const SecretStore::Attributes& attributes)
{
    const QVariant secret = attributes.value(QLatin1String(SecretStore::kSecret));
    // A string secret is stored as UTF-8 with text/plain; any other value as its bytes, typed
    // application/octet-stream.
    const bool text = secret.typeId() == QMetaType::QString;
    const QByteArray bytes = text ? secret.toString().toUtf8() : secret.toByteArray();
    return std::unique_ptr<SecretValue, SecretValueDeleter>(
        secret_value_new(bytes.constData(), bytes.size(), text ? "text/plain" : "application/octet-stream"));
}

QString labelOf(const SecretStore::Attributes& attributes)
{
    // Takes the first non-empty text among the label, service, "srvr" and account attributes; e.g.
    // with no label and service "mail" the item is labelled "mail".
    for (const char* key : {SecretStore::kLabel, SecretStore::kService, "srvr", SecretStore::kAccount}) {
        const auto text = attributeText(attributes.value(QLatin1String(key)));
        if (text && !text->isEmpty())
            return *text;
    }
    return QStringLiteral("Imported item");
}

GObjectPtr<SecretService> connectToService()
{
    GError* error = nullptr;
    // A null service without an error also counts as a failure.
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (failed(error, "Connecting to the Secret Service") || !service)
        return nullptr;
    return service;
}

// The unlocked default collection; nothing when there is none or it is locked.
GObjectPtr<SecretCollection> defaultCollection(SecretService* service)
{
    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (failed(error, "Opening the default collection") || !collection)
        return nullptr;
    if (secret_collection_get_locked(collection.get())) {
        qCWarning(lcSecretStore, "The default collection is locked");
        return nullptr;
    }
    return collection;
}

// Items of `schema` whose attributes in `present` are equal and which lack every key of
// `absent`.
std::optional<QList<SecretItem*>> matchingItems(SecretCollection* collection, const char* schema,
                                                const QMap<QString, QString>& present, const QStringList& absent,
                                                ItemList& owner)
{
    // The query always pins the schema, so items of the other class never match; the absent keys
    // are not part of the query and are filtered afterwards.
    const StringTable query = newTable();
    insert(query.get(), QLatin1String(kSchemaAttribute), QLatin1String(schema));
    for (auto it = present.cbegin(); it != present.cend(); ++it)
        insert(query.get(), it.key(), it.value());
    GError* error = nullptr;
    // `owner` takes the result list, so the returned item pointers stay valid for as long as the
    // caller keeps it.
    owner.reset(secret_collection_search_sync(collection, nullptr, query.get(), SECRET_SEARCH_ALL, nullptr, &error));
    if (failed(error, "Searching the default collection"))
        return std::nullopt;
    QList<SecretItem*> items;
    for (GList* node = owner.get(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        const StringTable attributes(secret_item_get_attributes(item));
        bool lacksAbsent = true;
        for (const QString& key : absent)
            lacksAbsent = lacksAbsent && !g_hash_table_contains(attributes.get(), key.toUtf8().constData());
        if (lacksAbsent)
            items.append(item);
    }
    return items;
}

} // namespace

SecretStore::Status SecretServiceStore::addItem(ItemClass itemClass, const Attributes& attributes)
{
    const GObjectPtr<SecretService> service = connectToService();
    const GObjectPtr<SecretCollection> collection = service ? defaultCollection(service.get()) : nullptr;
    if (!collection)
        return Status::failure;

    QMap<QString, QString> present;
    QStringList absent;
    // Identifying keys with a value must match exactly, and those without one must be missing, so
    // an item that lacks the account does not duplicate one that has it.
    for (const QString& key : SecretStore::identifyingKeys(itemClass)) {
        if (const auto text = attributeText(attributes.value(key)))
            present.insert(key, *text);
        else
            absent.append(key);
    }
    ItemList found(nullptr);
    const auto duplicates = matchingItems(collection.get(), schemaOf(itemClass), present, absent, found);
    if (!duplicates)
        return Status::failure;
    // Any match refuses the add; nothing is overwritten.
    if (!duplicates->isEmpty())
        return Status::duplicateItem;

    const StringTable table = newTable();
    insertAttributes(table.get(), attributes);
    insert(table.get(), QLatin1String(kSchemaAttribute), QLatin1String(schemaOf(itemClass)));
    const auto secret = secretOf(attributes);
    GError* error = nullptr;
    GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), nullptr, table.get(),
                                                           labelOf(attributes).toUtf8().constData(), secret.get(),
                                                           SECRET_ITEM_CREATE_NONE, nullptr, &error));
    if (failed(error, "Adding an item") || !created)
        return Status::failure;
    return Status::success;
}

SecretStore::Status SecretServiceStore::updateItems(ItemClass itemClass, const std::optional<QVariant>& account,
                                                    const std::optional<QVariant>& service,
                                                    const Attributes& changes)
{
    const GObjectPtr<SecretService> connection = connectToService();
    const GObjectPtr<SecretCollection> collection = connection ? defaultCollection(connection.get()) : nullptr;
    if (!collection)
        return Status::failure;

    QMap<QString, QString> present;
    QStringList absent;
    // An account or service given as nothing, or as a null value, must be missing from the item
    // rather than left unrestricted.
    const auto match = [&](const char* key, const std::optional<QVariant>& value) {
        const auto text = value ? attributeText(*value) : std::nullopt;
        if (text)
            present.insert(QLatin1String(key), *text);
        else
            absent.append(QLatin1String(key));
    };
    match(kAccount, account);
    match(kService, service);
    ItemList found(nullptr);
    const auto items = matchingItems(collection.get(), schemaOf(itemClass), present, absent, found);
    if (!items)
        return Status::failure;

    Status status = Status::success;
    for (SecretItem* item : *items) {
        // The item's current attributes are merged with the changes, so those not named in
        // `changes` are kept when the set is written back.
        const StringTable attributes(secret_item_get_attributes(item));
        insertAttributes(attributes.get(), changes);
        GError* error = nullptr;
        // failed() runs only when the call returned false and clears `error` for the next call;
        // one failure marks the result, but the loop still goes on to the other items.
        if (!secret_item_set_attributes_sync(item, nullptr, attributes.get(), nullptr, &error)
            && failed(error, "Updating an item's attributes"))
            status = Status::failure;
        // labelOf falls back to the service, "srvr" or account in `changes` when the new label is
        // empty or null.
        if (changes.contains(QLatin1String(kLabel))) {
            if (!secret_item_set_label_sync(item, labelOf(changes).toUtf8().constData(), nullptr, &error)
                && failed(error, "Updating an item's label"))
                status = Status::failure;
        }
        if (changes.contains(QLatin1String(kSecret))) {
            const auto secret = secretOf(changes);
            if (!secret_item_set_secret_sync(item, secret.get(), nullptr, &error)
                && failed(error, "Updating an item's secret"))
                status = Status::failure;
        }
    }
    return status;
}

std::optional<qsizetype> SecretServiceStore::genericPasswordCount()
{
    const GObjectPtr<SecretService> service = connectToService();
    if (!service)
        return std::nullopt;
    // An empty attribute table puts no condition on the search.
    const StringTable everything = newTable();
    GError* error = nullptr;
    const ItemList items(secret_service_search_sync(service.get(), nullptr, everything.get(), SECRET_SEARCH_ALL,
                                                    nullptr, &error));
    if (failed(error, "Listing the Secret Service's items"))
        return std::nullopt;
    // Every secret of the desktop's store is a generic password except the internet passwords
    // this system adds.
    qsizetype count = 0;
    for (GList* node = items.get(); node; node = node->next) {
        const StringTable attributes(secret_item_get_attributes(static_cast<SecretItem*>(node->data)));
        const auto* schema = static_cast<const char*>(g_hash_table_lookup(attributes.get(), kSchemaAttribute));
        // Items with no schema attribute count as generic too; e.g. three items, one with the
        // internet schema, give 2.
        if (!schema || qstrcmp(schema, kInternetPasswordSchema) != 0)
            ++count;
    }
    return count;
}

} // namespace zuvo
