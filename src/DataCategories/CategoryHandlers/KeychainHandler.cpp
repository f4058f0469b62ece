#include "DataCategories/CategoryHandlers/KeychainHandler.h"

#include "Platform/Json.h"
#include "Platform/PathText.h"
#include "Platform/SealedBox.h"
#include "Platform/SecretServiceStore.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace zuvo {

namespace {

constexpr const char* kClassKey = "_zuvo_class";
constexpr const char* kReservedPrefix = "_zuvo_";
constexpr const char* kDataFlagSuffix = "_isData";

QVariant attributeValue(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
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

void KeychainHandler::postImport(const QStringList& receivedFiles, const QString&) const
{
    if (!m_store)
        return;
    const QString exportName = PathText::lastComponent(QLatin1String(kExportPath));
    for (const QString& received : receivedFiles) {
        const QFileInfo file(received);
        if (file.fileName() == exportName && file.isFile())
            importKeychain(received);
    }
}

void KeychainHandler::importKeychain(const QString& file) const
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "Cannot read the keychain export");
    QByteArray plain = SealedBox::open(in.readAll(), m_sessionKey);

    Json items;
    try {
        items = Json::parse(plain.cbegin(), plain.cend());
    } catch (const Json::exception&) {
        // The parser's message quotes the text it choked on, which holds secrets.
        plain.fill('\0');
        throw JsonError({}, "the keychain export is not JSON");
    }
    plain.fill('\0');
    const bool arrayOfObjects = items.is_array()
        && std::all_of(items.begin(), items.end(), [](const Json& item) { return item.is_object(); });
    if (!arrayOfObjects)
        throw TransferError::encodingError(QStringLiteral("Invalid keychain export format"));

    for (const Json& item : items)
        importKeychainItem(item);
    QFile::remove(file);
}

void KeychainHandler::importKeychainItem(const Json& item) const
{
    const auto itemClass = item.find(kClassKey);
    if (itemClass == item.end() || !itemClass->is_string())
        return;
    const SecretStore::ItemClass chosen = itemClass->get<std::string>() == "internet"
        ? SecretStore::ItemClass::internetPassword
        : SecretStore::ItemClass::genericPassword;

    SecretStore::Attributes attributes;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const std::string& key = it.key();
        if (key.starts_with(kReservedPrefix) || endsWith(key, kDataFlagSuffix))
            continue;
        const auto flag = item.find(key + kDataFlagSuffix);
        const bool isData = flag != item.end() && flag->is_boolean() && flag->get<bool>();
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

    if (m_store->addItem(chosen, attributes) != SecretStore::Status::duplicateItem)
        return;
    const auto valueOf = [&attributes](const char* key) -> std::optional<QVariant> {
        const auto found = attributes.constFind(QLatin1String(key));
        return found == attributes.cend() ? std::nullopt : std::optional<QVariant>(*found);
    };
    m_store->updateItems(chosen, valueOf(SecretStore::kAccount), valueOf(SecretStore::kService), attributes);
}

} // namespace zuvo
