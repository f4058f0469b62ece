#include "PrefRestore/AppPrefMapper.h"

namespace zuvo {

bool AppPrefMapper::Profile::matches(const QString& path) const
{
    for (const QString& prefix : pathPrefixes) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

const QList<AppPrefMapper::Profile>& AppPrefMapper::knownProfiles()
{
    static const QList<Profile> profiles{
        {
            QStringLiteral("_microsoft-office"),
            QStringLiteral("Microsoft Office"),
            {
                QStringLiteral("com.microsoft.Word"),
                QStringLiteral("com.microsoft.Excel"),
                QStringLiteral("com.microsoft.Powerpoint"),
                QStringLiteral("com.microsoft.Outlook"),
                QStringLiteral("com.microsoft.onenote.mac"),
                QStringLiteral("com.microsoft.OneDrive"),
                QStringLiteral("com.microsoft.teams"),
                QStringLiteral("com.microsoft.teams2"),
            },
            {
                QStringLiteral("~/Library/Group Containers/UBF8T346G9."),
                QStringLiteral("~/Library/Preferences/com.microsoft."),
                QStringLiteral("~/Library/Application Support/Microsoft"),
                QStringLiteral("~/Library/Containers/com.microsoft."),
            },
        },
        {
            QStringLiteral("_adobe-creative-cloud"),
            QStringLiteral("Adobe Creative Cloud"),
            {
                QStringLiteral("com.adobe.acc.AdobeCreativeCloud"),
                QStringLiteral("com.adobe.Photoshop"),
                QStringLiteral("com.adobe.Illustrator"),
                QStringLiteral("com.adobe.InDesign"),
                QStringLiteral("com.adobe.LightroomClassicCC"),
                QStringLiteral("com.adobe.lightroom"),
                QStringLiteral("com.adobe.PremierePro"),
                QStringLiteral("com.adobe.AfterEffects"),
                QStringLiteral("com.adobe.Acrobat.Pro"),
                QStringLiteral("com.adobe.Bridge"),
                QStringLiteral("com.adobe.Audition"),
                QStringLiteral("com.adobe.Animate"),
            },
            {
                QStringLiteral("~/Library/Application Support/Adobe"),
                QStringLiteral("~/Library/Preferences/Adobe"),
                QStringLiteral("~/Library/Preferences/com.adobe."),
                QStringLiteral("~/Library/Caches/Adobe"),
            },
        },
        {
            QStringLiteral("_jetbrains-ides"),
            QStringLiteral("JetBrains IDEs"),
            {
                QStringLiteral("com.jetbrains.intellij"),
                QStringLiteral("com.jetbrains.intellij.ce"),
                QStringLiteral("com.jetbrains.pycharm"),
                QStringLiteral("com.jetbrains.pycharm.ce"),
                QStringLiteral("com.jetbrains.WebStorm"),
                QStringLiteral("com.jetbrains.CLion"),
                QStringLiteral("com.jetbrains.PhpStorm"),
                QStringLiteral("com.jetbrains.goland"),
                QStringLiteral("com.jetbrains.RubyMine"),
                QStringLiteral("com.jetbrains.rider"),
                QStringLiteral("com.jetbrains.datagrip"),
                QStringLiteral("com.jetbrains.AppCode"),
                QStringLiteral("com.jetbrains.toolbox"),
            },
            {
                QStringLiteral("~/Library/Application Support/JetBrains"),
                QStringLiteral("~/Library/Preferences/jetbrains"),
                QStringLiteral("~/Library/Preferences/com.jetbrains."),
                QStringLiteral("~/Library/Caches/JetBrains"),
                QStringLiteral("~/Library/Logs/JetBrains"),
            },
        },
    };
    return profiles;
}

AppPrefMapper::Classification AppPrefMapper::classify(const QString& path)
{
    for (const Profile& profile : knownProfiles()) {
        if (profile.matches(path))
            return {profile.bundleKey, profile.displayName, profile.triggers};
    }
    if (const auto identifier = bundleIDFromPath(path))
        return {*identifier, *identifier, {*identifier}};
    return {QString::fromLatin1(kUnclassifiedKey), QStringLiteral("Other preferences"), {}};
}

std::optional<QString> AppPrefMapper::bundleIDFromPath(const QString& path)
{
    static const QString preferences = QStringLiteral("~/Library/Preferences/");
    if (path.startsWith(preferences)) {
        const QString name = path.section(QLatin1Char('/'), -1);
        if (name.endsWith(QLatin1String(".plist")) && isReverseDNS(name.chopped(6)))
            return name.chopped(6);
    }
    for (const QString& prefix : {
             QStringLiteral("~/Library/Application Support/"),
             QStringLiteral("~/Library/Containers/"),
             QStringLiteral("~/Library/Group Containers/"),
         }) {
        const auto folder = leadingFolder(prefix, path);
        if (folder && isReverseDNS(*folder))
            return folder;
    }
    return std::nullopt;
}

bool AppPrefMapper::isReverseDNS(const QString& text)
{
    const QList<QStringView> labels = QStringView(text).split(QLatin1Char('.'));
    if (labels.size() < 3)
        return false;
    for (const QStringView label : labels) {
        if (label.isEmpty())
            return false;
        for (const char32_t c : label.toUcs4()) {
            if (!QChar::isLetterOrNumber(c) && c != U'-' && c != U'_')
                return false;
        }
    }
    return true;
}

std::optional<QString> AppPrefMapper::leadingFolder(const QString& prefix, const QString& path)
{
    if (!path.startsWith(prefix))
        return std::nullopt;
    const QString folder = path.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace zuvo
