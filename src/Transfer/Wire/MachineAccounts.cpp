/*
 * Finds the chosen account among those a machine told, drops a told list whose chosen name matches
 * none of them, and converts the list to and from JSON. Reading takes each key only when it is
 * present. Each account passes through UserAccount::fromPeer, and reading stops at kMaxAccounts.
 */
#include "Transfer/Wire/MachineAccounts.h"

#include <algorithm>

namespace zuvo {

const UserAccount* MachineAccounts::chosenAccount() const
{
    if (!chosen)
        return nullptr;
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [this](const UserAccount& account) { return account.username == *chosen; });
    // Matches on the username only; if two accounts share a name, the first in list order is
    // returned.
    return found == accounts.cend() ? nullptr : &*found;
}

void MachineAccounts::keepIfSound(std::optional<MachineAccounts>& told)
{
    // A told value that is absent, or that names no chosen account, is left as it is.
    if (told && told->chosen && !told->chosenAccount())
        told.reset();
}

void toJson(Json& json, const MachineAccounts& value)
{
    json::Writer w(json);
    MachineAccounts::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

void fromJson(const Json& json, MachineAccounts& value)
{
    const json::Reader r(json);
    if (r.has("chosen"))
        r.get("chosen", value.chosen);
    if (r.has("chosenHasFiles"))
        r.get("chosenHasFiles", value.chosenHasFiles);
    if (r.has("chosenFilesUnchecked"))
        r.get("chosenFilesUnchecked", value.chosenFilesUnchecked);
    if (r.has("listing"))
        r.get("listing", value.listing);
    if (!r.has("accounts"))
        return;
    const Json& accounts = json.at("accounts");
    if (!accounts.is_array())
        json::failType(accounts, "an array");
    for (const Json& element : accounts) {
        // Refused elements are not appended, so they do not count toward the limit; only accepted
        // accounts fill it.
        if (value.accounts.size() == MachineAccounts::kMaxAccounts)
            break;
        if (std::optional<UserAccount> account = UserAccount::fromPeer(json::decodeValue<UserAccount>(element)))
            value.accounts.append(std::move(*account));
    }
}

} // namespace zuvo
