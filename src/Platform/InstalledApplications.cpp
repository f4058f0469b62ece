#include "Platform/InstalledApplications.h"

#include "Platform/AppPaths.h"
#include "Platform/ManagedPreferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace zuvo {

namespace {

constexpr qint64 kMaxInfoFileSize = 4 * 1024 * 1024;
constexpr qint64 kMaxDesktopEntrySize = 1024 * 1024;

std::optional<QString> bundleIdentifier(const QString& bundle)
{
    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!info.open(QIODevice::ReadOnly) || info.size() > kMaxInfoFileSize)
        return std::nullopt;
    const auto values = ManagedPreferences::parse(info.readAll());
    if (!values)
        return std::nullopt;
    const QVariant identifier = values->value(QStringLiteral("CFBundleIdentifier"));
    if (identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty())
        return std::nullopt;
    return identifier.toString();
}

// The keys of the main group of a desktop entry; other groups (actions) are not read.
bool describesVisibleApplication(const QString& entry)
{
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > kMaxDesktopEntrySize)
        return false;
    bool inMainGroup = false;
    bool application = false;
    bool hidden = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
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
    : InstalledApplications(defaultBundleFolders(), defaultDesktopEntryFolders())
{
}

InstalledApplications::InstalledApplications(QStringList bundleFolders, QStringList desktopEntryFolders)
    : m_bundleFolders(std::move(bundleFolders))
    , m_desktopEntryFolders(std::move(desktopEntryFolders))
{
}

QStringList InstalledApplications::defaultBundleFolders()
{
    return {QStringLiteral("/Applications"), AppPaths::homeFolder() + QStringLiteral("/Applications")};
}

QStringList InstalledApplications::defaultDesktopEntryFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

QStringList InstalledApplications::identifiers() const
{
    QStringList found;
    QSet<QString> seen;
    const auto add = [&](const QString& identifier) {
        if (!seen.contains(identifier)) {
            seen.insert(identifier);
            found.append(identifier);
        }
    };
    for (const QString& folder : m_bundleFolders) {
        for (const QString& bundle : entriesEndingWith(folder, QStringLiteral(".app"))) {
            if (const auto identifier = identifierOf(bundle))
                add(*identifier);
        }
    }
    // The first folder holding an entry's file name decides: a user's hidden entry removes
    // the system's entry of the same name.
    QSet<QString> decided;
    for (const QString& folder : m_desktopEntryFolders) {
        for (const QString& entry : entriesEndingWith(folder, QStringLiteral(".desktop"))) {
            const QString name = entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1);
            if (decided.contains(name))
                continue;
            decided.insert(name);
            if (const auto identifier = identifierOf(entry))
                add(*identifier);
        }
    }
    return found;
}

std::optional<QString> InstalledApplications::identifierOf(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.endsWith(QLatin1String(".app")) && info.isDir())
        return bundleIdentifier(path);
    if (name.endsWith(QLatin1String(".desktop")) && name.size() > 8 && info.isFile()
        && describesVisibleApplication(path))
        return name.chopped(8);
    return std::nullopt;
}

} // namespace zuvo
