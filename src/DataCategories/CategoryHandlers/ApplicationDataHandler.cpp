#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"

#include "Platform/PathText.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

namespace zuvo {

namespace {

const QString kPreferencesFolder = QStringLiteral("~/Library/Preferences/");

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

ApplicationDataHandler::ApplicationDataHandler(QString categoryID)
    : ApplicationDataHandler(std::move(categoryID), InstalledApplications())
{
}

ApplicationDataHandler::ApplicationDataHandler(QString categoryID, InstalledApplications installed)
    : m_categoryID(std::move(categoryID))
    , m_installed(std::move(installed))
{
}

QList<TransferManifest::FileItem> ApplicationDataHandler::enumerateFiles(const QStringList& paths) const
{
    QList<TransferManifest::FileItem> items;
    for (const QString& path : paths) {
        const QString expanded = PathText::expandTilde(path);
        struct stat status {};
        if (::stat(QFile::encodeName(expanded).constData(), &status) != 0)
            continue;
        items.append(enumerateDirectory(expanded, m_categoryID, path));
    }
    return items;
}

QList<CategoryTransferHandler::DestinationProblem>
ApplicationDataHandler::preflightDestination(const QList<TransferManifest::FileItem>& items) const
{
    const QStringList identifiers = m_installed.identifiers();
    const QSet<QString> installed(identifiers.begin(), identifiers.end());
    QList<DestinationProblem> problems;
    for (const TransferManifest::FileItem& item : items) {
        const QString& path = item.relativePath;
        const QString name = lastComponent(path);
        if (!path.contains(kPreferencesFolder) || !name.endsWith(QLatin1String(".plist")))
            continue;
        const QString candidate = name.chopped(6);
        if (installed.contains(candidate) || candidate.startsWith(QLatin1String("com.apple."))
            || candidate.startsWith(QLatin1String(".Global")) || candidate == QLatin1String("NSGlobalDomain"))
            continue;
        if (isDefinitelyAppSpecific(path))
            problems.append({path, QStringLiteral("App not installed on destination")});
    }
    return problems;
}

bool ApplicationDataHandler::isDefinitelyAppSpecific(const QString& tildePath)
{
    return tildePath.contains(kPreferencesFolder) && lastComponent(tildePath).count(QLatin1Char('.')) > 2;
}

} // namespace zuvo
