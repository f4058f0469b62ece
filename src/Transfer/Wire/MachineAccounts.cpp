#include "Transfer/Wire/MachineAccounts.h"

#include <QDir>

#include <algorithm>

namespace zuvo {

namespace {

template<typename Record>
void writeAll(Json& json, const Record& value)
{
    json::Writer w(json);
    Record::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

template<typename Record>
void readPresent(const Json& json, Record& value)
{
    const json::Reader r(json);
    Record::fields(value, [&r](const char* key, auto& member) {
        if (r.has(key))
            r.get(key, member);
    });
}

} // namespace

bool MachineAccounts::isAccountName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c == QLatin1Char('/') || c.category() == QChar::Other_Control;
    });
}

const MachineAccounts::Account* MachineAccounts::chosenAccount() const
{
    if (!chosen)
        return nullptr;
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [this](const Account& account) { return account.username == *chosen; });
    return found == accounts.cend() ? nullptr : &*found;
}

void toJson(Json& json, const MachineAccounts::Account& value)
{
    writeAll(json, value);
}

void fromJson(const Json& json, MachineAccounts::Account& value)
{
    readPresent(json, value);
}

void toJson(Json& json, const MachineAccounts& value)
{
    writeAll(json, value);
}

void fromJson(const Json& json, MachineAccounts& value)
{
    readPresent(json, value);
    value.accounts.removeIf([](const MachineAccounts::Account& account) {
        return !MachineAccounts::isAccountName(account.username) || !QDir::isAbsolutePath(account.homeFolder);
    });
}

} // namespace zuvo
