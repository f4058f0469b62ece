/*
 * Imports a sealed keychain export on the destination. finishImport finds each completed item
 * named like kExportPath and refuses it unless the placement's home is the running account's;
 * otherwise it runs importExport on the thread pool. importExport reads the file within size and
 * time limits, opens it with the transfer key and parses it as a JSON array of objects. Each
 * object carrying the class key goes to importKeychainItem, which maps its keys to store
 * attributes and then adds or updates the item. Every failure of an export becomes an issue of the
 * import, and a handler without a store imports nothing.
 */
#include "DataCategories/CategoryHandlers/KeychainHandler.h"

#include "Platform/AppPaths.h"
#include "Platform/HomeFileReader.h"
#include "Platform/Json.h"
#include "Platform/Outcome.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Platform/SealedBox.h"
#include "Platform/SecretServiceStore.h"
#include "Transfer/Model/CategoryImport.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

namespace zuvo {

namespace {

// Neither the class key nor any other key with the reserved prefix is copied as an attribute, and
// a key ending in the flag suffix is read only as a flag.
constexpr const char* kClassKey = "_zuvo_class";
constexpr const char* kReservedPrefix = "_zuvo_";
constexpr const char* kDataFlagSuffix = "_isData";
// An export holds a keyring's items, small records; one this large is no export.
constexpr qint64 kMaxExportSize = 256 * 1024 * 1024;
// The time limit given to HomeFileReader::read for one export.
constexpr std::chrono::seconds kExportReadTime{60};

// Converts one JSON value into the QVariant stored as an attribute, recursing into arrays and
// objects; null and any other type give an invalid QVariant.
QVariant attributeValue(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
    // Unsigned values up to qint64's maximum become qint64 (42 gives qint64(42)), while larger
    // ones such as 2^63 stay quint64 instead of turning negative.
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        return number <= std::uint64_t(std::numeric_limits<qint64>::max()) ? QVariant(qint64(number))
                                                                          : QVariant(quint64(number));
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::array: {
        QVariantList list;
        for (const Json& element : value)
            list.append(attributeValue(element));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), attributeValue(it.value()));
        return map;
    }
    default:
        return {};
    }
}

// The size test comes first because a suffix longer than the text would make the compare position
// underflow; an empty suffix always matches.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

KeychainHandler::KeychainHandler(QString categoryID)
    : m_categoryID(std::move(categoryID))
{
}

KeychainHandler::KeychainHandler(QString categoryID, QByteArray sessionKey)
    : KeychainHandler(std::move(categoryID), std::move(sessionKey), std::make_shared<SecretServiceStore>())
{
}

KeychainHandler::KeychainHandler(QString categoryID, QByteArray sessionKey, std::shared_ptr<SecretStore> store)
    : m_categoryID(std::move(categoryID))
    , m_sessionKey(std::move(sessionKey))
    , m_store(std::move(store))
{
}

QCoro::Task<> KeychainHandler::finishImport(CategoryImport import) const
{
    // The single-argument constructor leaves m_store null, so the listing handler stops here.
    if (!m_store)
        co_return;
    const QString exportName = PathText::lastComponent(QLatin1String(kExportPath));
    // Only into the running account's own home: root's, not one it serves, for root.
    const bool ownHome =
        PathPrefix::normalised(import.placement.rule.homeFolder()) == PathPrefix::normalised(AppPaths::ownHomeFolder());
    const QString account = import.mapping ? import.mapping->destinationUsername : QString();
    for (const TransferManifest::FileItem& item : import.completedItems()) {
        const std::optional<QString> file = import.placement.target(item.relativePath);
        // Items with no placement target, and every file not named like the export (the keyring
        // files), are left as they were placed.
        if (!file || PathText::lastComponent(item.relativePath) != exportName)
            continue;
        if (!ownHome) {
            import.issues->append(
                {item.relativePath,
                 QStringLiteral("The passwords and keys were not added to %1's keyring: only a program that %1 runs "
                                "can add them. Run zuvo as %1 and move Passwords and Keys again.")
                     .arg(account.isEmpty() ? QStringLiteral("the receiving account") : account)});
            continue;
        }
        // The store answers over the session bus; the main thread does not wait for it.
        QCoro::Task<Imported> importing = onThreadPool(
            [handler = *this, home = import.placement.rule.homeFolder(), path = *file] {
                return handler.importExport(home, path);
            });
        try {
            // Exceptions thrown by importExport on the pool are raised here and sorted by the
            // catches below.
            const Imported imported = co_await std::move(importing);
            // Refusals are reported once per export as a count, for example "2 of 15".
            if (imported.refused > 0) {
                import.issues->append({item.relativePath,
                                       QStringLiteral("%1 of %2 passwords and keys could not be added to your keyring. "
                                                      "Unlock the keyring and move Passwords and Keys again.")
                                           .arg(imported.refused)
                                           .arg(imported.items)});
            }
        } catch (const SealedBox::Error& error) {
            import.issues->append({item.relativePath, QStringLiteral("The passwords and keys could not be opened: ")
                                                          + error.description()});
        } catch (const TransferError& error) {
            import.issues->append({item.relativePath, QStringLiteral("The passwords and keys could not be read: ")
                                                          + error.description()});
        } catch (const std::exception&) {
            // A parser's message may quote the secrets it choked on.
            import.issues->append({item.relativePath, QStringLiteral("The passwords and keys could not be read.")});
        }
    }
}

KeychainHandler::Imported KeychainHandler::importExport(const QString& home, const QString& file) const
{
    const HomeFileReader::Result read = HomeFileReader::read(home, file, kMaxExportSize, kExportReadTime);
    // No bytes and no problem means the file is not there; bytes missing with a problem means it
    // was passed over.
    if (!read.bytes && read.problem.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(), "Cannot read the keychain export");
    if (!read.bytes)
        throw TransferError::fileSkipped(file, read.problem);
    // Throws SealedBox::Error when the key does not open it, leaving the file in place.
    QByteArray plain = SealedBox::open(*read.bytes, m_sessionKey);

    Json items;
    try {
        items = Json::parse(plain.cbegin(), plain.cend());
    } catch (const Json::exception&) {
        // The parser's message quotes the text it choked on, which holds secrets.
        plain.fill('\0');
        throw JsonError({}, "the keychain export is not JSON");
    }
    // Once parsed, the plaintext buffer is zeroed and the values live only in the Json tree.
    plain.fill('\0');
    // An empty array passes this check, imports nothing, and the file is still removed.
    const bool arrayOfObjects = items.is_array()
        && std::all_of(items.begin(), items.end(), [](const Json& item) { return item.is_object(); });
    if (!arrayOfObjects)
        throw TransferError::encodingError(QStringLiteral("Invalid keychain export format"));

    Imported imported;
    for (const Json& item : items) {
        // Objects without the class key are neither counted nor imported.
        if (!item.contains(kClassKey))
            continue;
        ++imported.items;
        if (!importKeychainItem(item))
            ++imported.refused;
    }
    // The export opens only under this transfer's key: once read it is of no further use.
    QFile::remove(file);
    return imported;
}

bool KeychainHandler::importKeychainItem(const Json& item) const
{
    const auto itemClass = item.find(kClassKey);
    // A class that is not a string means the item is refused.
    if (itemClass == item.end() || !itemClass->is_string())
        return false;
    // Any class string other than "internet" gives a generic password.
    const SecretStore::ItemClass chosen = itemClass->get<std::string>() == "internet"
        ? SecretStore::ItemClass::internetPassword
        : SecretStore::ItemClass::genericPassword;

    SecretStore::Attributes attributes;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const std::string& key = it.key();
        // With keys "secret" and "secret_isData": true, the flag key is skipped here and "secret"
        // is decoded from base64 below.
        if (key.starts_with(kReservedPrefix) || endsWith(key, kDataFlagSuffix))
            continue;
        const auto flag = item.find(key + kDataFlagSuffix);
        const bool isData = flag != item.end() && flag->is_boolean() && flag->get<bool>();
        // Invalid base64 drops only that attribute and the item is still added; a flagged key
        // whose value is not a string falls through and is stored as a plain value.
        if (isData && it->is_string()) {
            const std::string& text = it->get_ref<const std::string&>();
            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                attributes.insert(QString::fromStdString(key), *decoded);
            continue;
        }
        attributes.insert(QString::fromStdString(key), attributeValue(*it));
    }

    // Only duplicateItem leads on to an update; any other status is final.
    const SecretStore::Status added = m_store->addItem(chosen, attributes);
    if (added != SecretStore::Status::duplicateItem)
        return added == SecretStore::Status::success;
    const auto valueOf = [&attributes](const char* key) -> std::optional<QVariant> {
        const auto found = attributes.constFind(QLatin1String(key));
        return found == attributes.cend() ? std::nullopt : std::optional<QVariant>(*found);
    };
    // The existing item is found by its account and service attributes, each passed as nullopt
    // when absent, and only success counts as taken.
    return m_store->updateItems(chosen, valueOf(SecretStore::kAccount), valueOf(SecretStore::kService), attributes)
        == SecretStore::Status::success;
}

} // namespace zuvo
