#include "Platform/InstalledApplications.h"

#include "Platform/AppPaths.h"
#include "Platform/HomeFileReader.h"
#include "Platform/PathPrefix.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace zuvo {

namespace {

constexpr qint64 kMaxDesktopEntrySize = 1024 * 1024;

// The keys of the main group of a desktop entry; other groups (actions) are not read. Entries are
// often links into the installation (Flatpak's exports), so they are followed wherever they
// lead; what is no regular file, or is too large, is no entry.
bool describesVisibleApplication(const QString& entry)
{
    const HomeFileReader::Result read = HomeFileReader::read(QStringLiteral("/"), entry, kMaxDesktopEntrySize);
    if (!read.bytes)
        return false;
    bool inMainGroup = false;
    bool application = false;
    bool hidden = false;
    for (const QByteArray& raw : read.bytes->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Type"))
            application = value == QLatin1String("Application");
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    // A hidden entry is how a user deletes an application's entry.
    return application && !hidden;
}

QStringList entriesEndingWith(const QString& folder, const QString& suffix)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Name);
    QStringList paths;
    for (const QString& name : names) {
        if (name.endsWith(suffix))
            paths.append(folder + QLatin1Char('/') + name);
    }
    return paths;
}

} // namespace

InstalledApplications::InstalledApplications()
    : InstalledApplications(defaultDesktopEntryFolders())
{
}

InstalledApplications::InstalledApplications(QStringList desktopEntryFolders)
    : m_desktopEntryFolders(std::move(desktopEntryFolders))
{
}

QStringList InstalledApplications::defaultDesktopEntryFolders(const QString& homeFolder)
{
    QStringList folders{homeFolder + QStringLiteral("/.local/share/applications")};
    // The running user's own folders (their data folder, their Flatpak's exports, as the
    // environment names them) hold their applications, not those of another account's home.
    const QString own = PathPrefix::normalised(AppPaths::ownHomeFolder());
    const bool another = PathPrefix::normalised(homeFolder) != own;
    const QString ownApplications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const auto isOwn = [&](const QString& folder) {
        // A process without a home of its own has "/" for one, which is everybody's.
        return folder == ownApplications || (own != QStringLiteral("/") && PathPrefix::containsStrictly(own, folder));
    };
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        if (another && isOwn(folder))
            continue;
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString& folder : {
             QStringLiteral("/usr/local/share/applications"),
             QStringLiteral("/usr/share/applications"),
             homeFolder + QStringLiteral("/.local/share/flatpak/exports/share/applications"),
             QStringLiteral("/var/lib/flatpak/exports/share/applications"),
             QStringLiteral("/var/lib/snapd/desktop/applications"),
         }) {
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

QStringList InstalledApplications::defaultDesktopEntryFolders()
{
    return defaultDesktopEntryFolders(AppPaths::homeFolder());
}

QStringList InstalledApplications::identifiers() const
{
    QStringList found;
    QSet<QString> decided;
    for (const QString& folder : m_desktopEntryFolders) {
        for (const QString& entry : entriesEndingWith(folder, QLatin1String(kDesktopEntrySuffix))) {
            const QString name = entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1);
            if (decided.contains(name))
                continue;
            decided.insert(name);
            if (const auto identifier = identifierOf(entry))
                found.append(*identifier);
        }
    }
    return found;
}

std::optional<QString> InstalledApplications::identifierOf(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QLatin1StringView suffix(kDesktopEntrySuffix);
    if (name.endsWith(suffix) && name.size() > suffix.size() && info.isFile() && describesVisibleApplication(path))
        return name.chopped(suffix.size());
    return std::nullopt;
}

} // namespace zuvo
