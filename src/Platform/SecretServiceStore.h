#pragma once

#include "Platform/SecretStore.h"

namespace zuvo {

// The user's secrets in the desktop's Secret Service (the login keyring), through libsecret.
// Items go to the default collection, which must be unlocked: nothing here prompts the user.
// Every attribute but the secret and the label is stored as text under its own key, so an item
// is found again by the attributes it was added with; the item's class is its schema name.
class SecretServiceStore final : public SecretStore {
public:
    static constexpr const char* kGenericPasswordSchema = "com.zuvo.keychain.GenericPassword";
    static constexpr const char* kInternetPasswordSchema = "com.zuvo.keychain.InternetPassword";

    Status addItem(ItemClass itemClass, const Attributes& attributes) override;
    Status updateItems(ItemClass itemClass, const std::optional<QVariant>& account,
                       const std::optional<QVariant>& service, const Attributes& changes) override;
    std::optional<qsizetype> genericPasswordCount() override;
};

} // namespace zuvo
