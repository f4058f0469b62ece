#pragma once

#include "Platform/SecretStore.h"

#include <QMutex>
#include <QMutexLocker>

#include <vector>

namespace zuvo::test {

// A secret store in memory that follows the store's rules on duplicates and updates.
class FakeSecretStore final : public SecretStore {
public:
    struct Item {
        ItemClass itemClass;
        Attributes attributes;
    };

    Status addItem(ItemClass itemClass, const Attributes& attributes) override
    {
        const QMutexLocker lock(&m_mutex);
        if (!reachable)
            return Status::failure;
        for (const Item& item : items) {
            if (item.itemClass != itemClass)
                continue;
            const QStringList keys = identifyingKeys(itemClass);
            const bool same = std::all_of(keys.begin(), keys.end(), [&](const QString& key) {
                return item.attributes.value(key) == attributes.value(key)
                    && item.attributes.contains(key) == attributes.contains(key);
            });
            if (same)
                return Status::duplicateItem;
        }
        items.push_back({itemClass, attributes});
        return Status::success;
    }

    Status updateItems(ItemClass itemClass, const std::optional<QVariant>& account,
                       const std::optional<QVariant>& service, const Attributes& changes) override
    {
        const QMutexLocker lock(&m_mutex);
        if (!reachable)
            return Status::failure;
        const auto matches = [](const Attributes& attributes, const char* key, const std::optional<QVariant>& value) {
            return value ? attributes.value(QLatin1String(key)) == *value : !attributes.contains(QLatin1String(key));
        };
        for (Item& item : items) {
            if (item.itemClass == itemClass && matches(item.attributes, kAccount, account)
                && matches(item.attributes, kService, service)) {
                for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                    item.attributes.insert(it.key(), it.value());
            }
        }
        return Status::success;
    }

    std::optional<qsizetype> genericPasswordCount() override
    {
        const QMutexLocker lock(&m_mutex);
        if (!reachable)
            return std::nullopt;
        return std::count_if(items.begin(), items.end(),
                             [](const Item& item) { return item.itemClass == ItemClass::genericPassword; });
    }

    std::vector<Item> items;
    bool reachable = true;

private:
    QMutex m_mutex;
};

} // namespace zuvo::test
