/*
 * Maps a received file's tilde path to the bundle that holds it. classify tries the known suite
 * profiles in list order, and the first profile with a matching path prefix supplies the bundle
 * key, display name and triggers. Otherwise, an identifier taken from the path serves as key, name
 * and sole trigger. Failing both, the file goes to the catch-all key with an empty trigger list.
 */
#include "PrefRestore/AppPrefMapper.h"

#include "Platform/HomePlaces.h"

namespace zuvo {

bool AppPrefMapper::Profile::matches(const QString& path) const
{
    for (const QString& prefix : pathPrefixes) {
        // This is a plain string prefix test. Because "~/.var/app/com.jetbrains." has no trailing
        // slash, it matches any Flatpak folder that begins with that text, such as
        // "~/.var/app/com.jetbrains.CLion/config".
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

const QList<AppPrefMapper::Profile>& AppPrefMapper::knownProfiles()
{
    // A function-local static is built once, on the first call, and the returned reference stays
    // valid for the life of the program.
    static const QList<Profile> profiles{
        {
            QStringLiteral("_jetbrains-ides"),
            QStringLiteral("JetBrains IDEs"),
            {
                QStringLiteral("jetbrains-idea"),
                QStringLiteral("jetbrains-idea-ce"),
                QStringLiteral("jetbrains-pycharm"),
                QStringLiteral("jetbrains-pycharm-ce"),
                QStringLiteral("jetbrains-webstorm"),
                QStringLiteral("jetbrains-clion"),
                QStringLiteral("jetbrains-phpstorm"),
                QStringLiteral("jetbrains-goland"),
                QStringLiteral("jetbrains-rubymine"),
                QStringLiteral("jetbrains-rider"),
                QStringLiteral("jetbrains-datagrip"),
                QStringLiteral("jetbrains-toolbox"),
                QStringLiteral("com.jetbrains.IntelliJ-IDEA-Community"),
                QStringLiteral("com.jetbrains.IntelliJ-IDEA-Ultimate"),
                QStringLiteral("com.jetbrains.PyCharm-Community"),
                QStringLiteral("com.jetbrains.PyCharm-Professional"),
                QStringLiteral("com.jetbrains.WebStorm"),
                QStringLiteral("com.jetbrains.CLion"),
                QStringLiteral("com.jetbrains.PhpStorm"),
                QStringLiteral("com.jetbrains.GoLand"),
                QStringLiteral("com.jetbrains.RubyMine"),
                QStringLiteral("com.jetbrains.Rider"),
                QStringLiteral("com.jetbrains.DataGrip"),
            },
            {
                QStringLiteral("~/.config/JetBrains"),
                QStringLiteral("~/.local/share/JetBrains"),
                QStringLiteral("~/.var/app/com.jetbrains."),
            },
        },
    };
    return profiles;
}

AppPrefMapper::Classification AppPrefMapper::classify(const QString& path)
{
    for (const Profile& profile : knownProfiles()) {
        // The first matching profile wins, so when prefixes overlap, list order decides.
        if (profile.matches(path))
            return {profile.bundleKey, profile.displayName, profile.triggers};
    }
    if (const auto identifier = bundleIDFromPath(path))
        return {*identifier, *identifier, {*identifier}};
    // With no triggers, this bundle is never named by any installed application identifier.
    return {QString::fromLatin1(kUnclassifiedKey), QStringLiteral("Other preferences"), {}};
}

std::optional<QString> AppPrefMapper::bundleIDFromPath(const QString& path)
{
    return HomePlaces::applicationIDFromPath(path);
}

} // namespace zuvo
