/*
 * Reads the identifier of an installed application from a path. identifierAt picks a reader from
 * the suffix of the path's last component. The bundle reader parses Contents/Info.plist and takes
 * its non-empty string CFBundleIdentifier. The desktop-entry reader takes the file name without
 * ".desktop", once the file contains a "[Desktop Entry]" line. Both readers load their file
 * through readSmallFile, which gives nothing for a non-file, an unreadable file or one above 4
 * MiB.
 */
#include "PrefRestore/ApplicationIdentity.h"

#include "Platform/ManagedPreferences.h"

#include <QFile>
#include <QFileInfo>

namespace zuvo {

namespace {

// Far more than any real Info.plist or desktop entry; a larger file is not one.
constexpr qint64 kMaxDescriptionSize = 4 * 1024 * 1024;

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    // An oversized file is refused outright rather than read in truncated form.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxDescriptionSize)
        return std::nullopt;
    // The read is capped as well, so a file that grows after the size check still yields at most
    // the limit.
    return file.read(kMaxDescriptionSize);
}

} // namespace

bool ApplicationIdentity::isBundleName(const QString& name)
{
    return name.endsWith(QLatin1String(".app"));
}

bool ApplicationIdentity::isDesktopEntryName(const QString& name)
{
    return name.endsWith(QLatin1String(".desktop"));
}

std::optional<QString> ApplicationIdentity::identifierAt(const QString& path)
{
    // Section -1 is the text after the last slash. A trailing slash, as in "Foo.app/", gives an
    // empty name that matches neither suffix, so the result is nothing.
    const QString name = path.section(QLatin1Char('/'), -1);
    if (isBundleName(name))
        return bundleIdentifier(path);
    if (isDesktopEntryName(name))
        return desktopEntryIdentifier(path);
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::bundleIdentifier(const QString& bundlePath)
{
    if (!QFileInfo(bundlePath).isDir())
        return std::nullopt;
    const auto bytes = readSmallFile(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!bytes)
        return std::nullopt;
    const auto info = ManagedPreferences::parse(*bytes);
    if (!info)
        return std::nullopt;
    const QVariant identifier = info->value(QStringLiteral("CFBundleIdentifier"));
    if (identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty())
        return std::nullopt;
    return identifier.toString();
}

std::optional<QString> ApplicationIdentity::desktopEntryIdentifier(const QString& entryPath)
{
    const QString name = entryPath.section(QLatin1Char('/'), -1);
    // sizeof counts the terminating NUL, so this is the 8-character suffix. A name that is only
    // ".desktop" would give an empty identifier and is refused.
    if (!isDesktopEntryName(name) || name.size() == int(sizeof(".desktop")) - 1)
        return std::nullopt;
    const auto bytes = readSmallFile(entryPath);
    if (!bytes)
        return std::nullopt;
    for (const QByteArray& line : bytes->split('\n')) {
        // Trimming removes indentation and the carriage return of CRLF line endings. The group
        // header may appear on any line.
        if (line.trimmed() == "[Desktop Entry]")
            return name.chopped(int(sizeof(".desktop")) - 1);
    }
    return std::nullopt;
}

} // namespace zuvo
