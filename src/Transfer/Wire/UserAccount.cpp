/*
 * Checks an account a peer tells before it is used. Its name must be fit to be one path component,
 * and its home must be an absolute, plainly written path that the system allows as a home. Its
 * free texts are made plain and cut. The JSON coding visits the one fields() list in both
 * directions.
 */
#include "Transfer/Wire/UserAccount.h"

#include "Transfer/Wire/PeerText.h"

#include "Platform/SystemFolders.h"

#include <QDir>

#include <algorithm>

namespace zuvo {

namespace {

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

QString cut(const QString& text)
{
    return PeerText::plain(text, UserAccount::kMaxTextLength);
}

} // namespace

bool UserAccount::isAccountName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // A "/" would split the name into several path components.
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('/') || isControl(c); });
}

bool UserAccount::isAccountHome(const QString& path)
{
    // Comparing with cleanPath refuses homes such as "/home/a/", "/home//a" or "/home/./a" as
    // written.
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)) || QDir::cleanPath(path) != path)
        return false;
    // The same folders the privileged helper refuses as an account's home.
    return !SystemFolders::cannotBeAHome(path);
}

std::optional<UserAccount> UserAccount::fromPeer(UserAccount told)
{
    if (!isAccountName(told.username) || !isAccountHome(told.homeFolder))
        return std::nullopt;
    // An empty full name takes the user name unchanged.
    told.fullName = told.fullName.isEmpty() ? told.username : cut(told.fullName);
    if (told.unavailableReason)
        told.unavailableReason = cut(*told.unavailableReason);
    return told;
}

void toJson(Json& json, const UserAccount& value)
{
    json::Writer w(json);
    UserAccount::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

void fromJson(const Json& json, UserAccount& value)
{
    const json::Reader r(json);
    UserAccount::fields(value, [&r](const char* key, auto& member) {
        // A key that is absent leaves its member as it was, so the caller's defaults stand.
        if (r.has(key))
            r.get(key, member);
    });
}

} // namespace zuvo
