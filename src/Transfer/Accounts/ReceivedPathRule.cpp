#include "Transfer/Accounts/ReceivedPathRule.h"

#include "Platform/AppPaths.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathPrefix.h"

#include <QDir>

namespace zuvo {

ReceivedPathRule::ReceivedPathRule(const QString& homeFolder)
{
    if (homeFolder.isEmpty() || !QDir::isAbsolutePath(homeFolder) || homeFolder.contains(QChar(0)))
        return;
    m_home = PathPrefix::normalised(homeFolder);

    const QString ownHome = PathPrefix::normalised(AppPaths::ownHomeFolder());
    const QString staged = QString::fromLatin1(kStagedPreferencesFolder);
    QStringList own{AppPaths::transfersFolder(), AppPaths::logsFolder(), ownHome + QLatin1Char('/') + staged};
    for (const QString& folder : std::as_const(own)) {
        const QString normalised = PathPrefix::normalised(folder);
        m_stateFolders.append(normalised);
        // The same places inside another account's home are that account's copy of our state.
        if (m_home != ownHome && PathPrefix::containsStrictly(ownHome, normalised))
            m_stateFolders.append(PathPrefix::normalised(m_home + normalised.mid(ownHome.size())));
    }
    // What never moves, and the live settings database, which changes only through dconf.
    const QString home = m_home == QLatin1String("/") ? QString() : m_home;
    QStringList places = HomePlaces::neverMoved();
    places.append(QLatin1String(HomePlaces::kSettingsDatabaseFolder));
    for (const QString& place : std::as_const(places)) {
        if (!place.contains(QLatin1Char('*')))
            m_stateFolders.append(PathPrefix::normalised(home + place.mid(1)));
    }
    m_stateFolders.removeDuplicates();
}

ReceivedPathRule ReceivedPathRule::forMapping(const std::optional<UserMapping>& mapping)
{
    return ReceivedPathRule(mapping ? mapping->destinationHomeFolder : AppPaths::homeFolder());
}

bool ReceivedPathRule::isWellFormed(const QString& receivedPath)
{
    if (receivedPath.contains(QChar(0)))
        return false;
    if (receivedPath == QLatin1String("~"))
        return true;
    if (!receivedPath.startsWith(QLatin1String("~/")))
        return false;
    // Each component, walked in place.
    const QStringView rest = QStringView(receivedPath).mid(2);
    qsizetype start = 0;
    while (start <= rest.size()) {
        qsizetype end = rest.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = rest.size();
        const QStringView component = rest.sliced(start, end - start);
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<QString> ReceivedPathRule::resolve(const QString& receivedPath) const
{
    if (m_home.isEmpty() || !isWellFormed(receivedPath))
        return std::nullopt;
    const QString resolved = receivedPath.size() == 1
        ? m_home
        : (m_home == QLatin1String("/") ? QString() : m_home) + receivedPath.mid(1);
    // Both sides are normalised: the home and the state folders when the rule was made, and
    // the resolved path because a well-formed received path has no empty, "." or ".." part.
    if (!PathPrefix::containsNormalised(m_home, resolved))
        return std::nullopt;
    for (const QString& folder : m_stateFolders) {
        if (PathPrefix::containsNormalised(folder, resolved))
            return std::nullopt;
    }
    return resolved;
}

} // namespace zuvo
