#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace zuvo {

// The user's store of secrets (passwords, keys), as an item interface: items of a class, each a
// set of attributes named by the keychain's attribute keys ("acct" the account, "svce" the
// service, "labl" the label, "v_Data" the secret itself, ...). Values are texts, numbers,
// Booleans, bytes, or lists and maps of those. Calls block until the store answers.
class SecretStore {
public:
    enum class ItemClass {
        genericPassword,
        internetPassword,
    };

    enum class Status {
        success,
        // An item of the class with the same identifying attributes already exists.
        duplicateItem,
        failure,
    };

    using Attributes = QVariantMap;

    static constexpr const char* kAccount = "acct";
    static constexpr const char* kService = "svce";
    static constexpr const char* kLabel = "labl";
    static constexpr const char* kSecret = "v_Data";

    virtual ~SecretStore() = default;

    // The attributes that identify an item of a class: two items with equal values (or both
    // without the attribute) for all of them are the same item.
    static QStringList identifyingKeys(ItemClass itemClass)
    {
        if (itemClass == ItemClass::genericPassword)
            return {QLatin1String(kAccount), QLatin1String(kService)};
        return {QLatin1String(kAccount), QStringLiteral("sdmn"), QStringLiteral("srvr"), QStringLiteral("ptcl"),
                QStringLiteral("atyp"), QStringLiteral("port"), QStringLiteral("path")};
    }

    // Adds one item; an item whose identifying attributes equal an existing item's is refused
    // as a duplicate.
    virtual Status addItem(ItemClass itemClass, const Attributes& attributes) = 0;

    // Sets `changes` on every item of the class whose account and service are the given ones;
    // an absent value matches only items without that attribute.
    virtual Status updateItems(ItemClass itemClass, const std::optional<QVariant>& account,
                               const std::optional<QVariant>& service, const Attributes& changes) = 0;

    // The number of generic-password items; nothing when the store cannot be asked.
    virtual std::optional<qsizetype> genericPasswordCount() = 0;
};

} // namespace zuvo
