/*
 * Reads a home's user-dirs.dirs through HomeFileReader, turns each of six known keys into a
 * home-relative tilde folder, and answers questions about tilde paths: whether one lies at or
 * below a listed place, where "*" stands for any one component, and which application folder it
 * belongs to. userDirectoryPlaces is the one reader of the file; userDirectories and
 * userFoldersByKind only filter and reshape its list, so each call reads the file again.
 * applicationIDFromPath builds on applicationFolderOf, and both rely on isReverseDNS. Nothing is
 * kept between calls.
 */
#include "Platform/HomePlaces.h"

#include "Platform/AppPaths.h"
#include "Platform/HomeFileReader.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"

#include <QHash>

#include <array>

namespace zuvo {

namespace homeplaces {
namespace {

// A user-dirs.dirs is a few lines; anything larger is not one.
constexpr qint64 kMaxUserDirectoriesFileSize = 64 * 1024;

// One row: the kind reported, the key naming its folder in user-dirs.dirs, and the folder name
// used when the file lacks that key.
struct UserDirectoryKey {
    const char* kind;
    const char* key;
    const char* usualName;
};

// The order of these rows is the order userDirectoryPlaces returns.
constexpr std::array kUserDirectories{
    UserDirectoryKey{"documents", "XDG_DOCUMENTS_DIR", "Documents"},
    UserDirectoryKey{"desktop", "XDG_DESKTOP_DIR", "Desktop"},
    UserDirectoryKey{"download", "XDG_DOWNLOAD_DIR", "Downloads"},
    UserDirectoryKey{"pictures", "XDG_PICTURES_DIR", "Pictures"},
    UserDirectoryKey{"music", "XDG_MUSIC_DIR", "Music"},
    UserDirectoryKey{"videos", "XDG_VIDEOS_DIR", "Videos"},
};

// The value of a line `KEY="value"`, unquoted, with the shell's backslash escapes undone.
QString unquoted(QStringView value)
{
    // The value starts right after "=", so spaces there and at the line's end are dropped before
    // the quotes are looked for.
    value = value.trimmed();
    // Quotes come off only when both ends have one: `"$HOME/Docs"` gives `$HOME/Docs`, while a
    // lone `"` stays as text.
    if (value.size() >= 2 && value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"'))
        value = value.sliced(1, value.size() - 2);
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the character after it kept as it is, so `a\"b` gives `a"b`;
        // a backslash at the very end has nothing after it and is kept.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        out.append(value.at(i));
    }
    return out;
}

// The keys the file sets, with their values as written. Every account's file is read when the
// accounts are listed: one that is no regular file, or leads out of its home, counts as missing.
QHash<QString, QString> readUserDirectoriesFile(const QString& home, const QString& path)
{
    QHash<QString, QString> values;
    const HomeFileReader::Result read = HomeFileReader::read(home, path, kMaxUserDirectoriesFileSize);
    // A file that is missing or was passed over gives no keys, so every kind falls back to its
    // usual place.
    if (!read.bytes)
        return values;
    const QString text = QString::fromUtf8(*read.bytes);
    // Lines are split on "\n" only; the "\r" of a CRLF line is removed by the trim that follows.
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        // -1 (no "=") and 0 (a line starting with "=", so an empty key) are both skipped.
        if (equals <= 0)
            continue;
        // A key set twice keeps its last value, since insert replaces.
        values.insert(trimmed.first(equals).trimmed().toString(), unquoted(trimmed.sliced(equals + 1)));
    }
    return values;
}

// The tilde form of a folder the file names; nothing for the home itself, a folder outside it
// or a path that is not plainly written.
std::optional<QString> tildeFolder(const QString& value, const QString& home)
{
    QString absolute;
    // Only `$HOME` alone or followed by "/" is expanded; "$HOMEX", other variables and relative
    // paths give nothing. With home "/home/a", "$HOME/Docs" becomes "/home/a/Docs".
    if (value == QLatin1String("$HOME") || value.startsWith(QLatin1String("$HOME/")))
        absolute = home + value.mid(5);
    else if (value.startsWith(QLatin1Char('/')))
        absolute = value;
    else
        return std::nullopt;
    // Dot components are refused on the raw text, before normalising, so a path is judged only as
    // literally written.
    if (absolute.contains(QLatin1String("/./")) || absolute.contains(QLatin1String("/../"))
        || absolute.endsWith(QLatin1String("/.")) || absolute.endsWith(QLatin1String("/..")))
        return std::nullopt;
    absolute = PathPrefix::normalised(absolute);
    // Strict containment leaves out a folder equal to the home itself, which is how the file
    // disables a folder.
    if (!PathPrefix::containsStrictly(PathPrefix::normalised(home), absolute))
        return std::nullopt;
    return PathText::tildePath(absolute, home);
}

bool matchesPlace(const QString& place, const QString& tildePath)
{
    const QList<QStringView> wanted = QStringView(place).split(QLatin1Char('/'));
    const QList<QStringView> given = QStringView(tildePath).split(QLatin1Char('/'));
    // A path with fewer components than the place cannot be at or below it.
    if (given.size() < wanted.size())
        return false;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (wanted.at(i) != QLatin1String("*") && wanted.at(i) != given.at(i))
            return false;
    }
    return true;
}

// The folder directly below `folder` that `tildePath` lies in.
std::optional<QString> leadingFolder(const QString& folder, const QString& tildePath)
{
    // With folder "~/.config", "~/.config/org.a.B/x" gives "org.a.B"; "~/.config/org.a.B" has no
    // slash after the name (-1) and "~/.config//x" has an empty name, so both give nothing.
    const QString prefix = folder + QLatin1Char('/');
    if (!tildePath.startsWith(prefix))
        return std::nullopt;
    const qsizetype slash = tildePath.indexOf(QLatin1Char('/'), prefix.size());
    if (slash <= prefix.size())
        return std::nullopt;
    return tildePath.mid(prefix.size(), slash - prefix.size());
}

} // namespace
} // namespace homeplaces

QList<HomePlaces::UserDirectory> HomePlaces::userDirectoryPlaces(const QString& homeFolder)
{
    // Normalised once so the reader and tildeFolder compare against the same form of the home.
    const QString home = PathPrefix::normalised(homeFolder);
    // The constant begins with "~"; dropping that character leaves "/.config/user-dirs.dirs" to
    // append to the home.
    const QHash<QString, QString> written =
        homeplaces::readUserDirectoriesFile(home, home + QString::fromLatin1(kUserDirectoriesFile).mid(1));
    QList<UserDirectory> places;
    for (const homeplaces::UserDirectoryKey& directory : homeplaces::kUserDirectories) {
        const QString usual = QStringLiteral("~/") + QLatin1String(directory.usualName);
        const auto value = written.constFind(QLatin1String(directory.key));
        // A missing key means the usual place; a present one goes through tildeFolder and may give
        // nothing.
        places.append({QLatin1String(directory.kind), usual,
                       value == written.constEnd() ? std::optional<QString>(usual)
                                                   : homeplaces::tildeFolder(*value, home)});
    }
    return places;
}

QStringList HomePlaces::userDirectories(const QString& homeFolder)
{
    QStringList folders;
    for (const UserDirectory& directory : userDirectoryPlaces(homeFolder)) {
        // Two kinds may name the same folder; it is listed once, at the first kind, and kinds
        // without a folder are skipped.
        if (directory.folder && !folders.contains(*directory.folder))
            folders.append(*directory.folder);
    }
    return folders;
}

std::map<QString, QString> HomePlaces::userFoldersByKind(const QString& homeFolder)
{
    std::map<QString, QString> folders;
    for (const UserDirectory& directory : userDirectoryPlaces(homeFolder)) {
        // Kinds are distinct in the table, so each is inserted once.
        if (directory.folder)
            folders.emplace(directory.kind, *directory.folder);
    }
    return folders;
}

QStringList HomePlaces::neverMoved()
{
    QStringList places{
        QStringLiteral("~/.local/share/Trash"),
        QStringLiteral("~/.cache"),
        QStringLiteral("~/.var/app/*/cache"),
        QStringLiteral("~/.local/share/zuvo"),
        QStringLiteral("~/.zuvo-staged-prefs"),
        QLatin1String(kSettingsDatabaseFolder),
        QLatin1String(kUserDirectoriesFile),
        QLatin1String(kUserDirectoriesLocaleFile),
    };
    // The application's data folder where this process keeps it, when the environment moved it.
    const QString own = PathText::tildePath(AppPaths::applicationSupportPath());
    // Added only when it came out home-relative, starting "~/", and is not listed already.
    if (own.startsWith(QLatin1String("~/")) && !places.contains(own))
        places.append(own);
    return places;
}

bool HomePlaces::isInside(const QStringList& places, const QString& tildePath)
{
    for (const QString& place : places) {
        if (homeplaces::matchesPlace(place, tildePath))
            return true;
    }
    return false;
}

std::optional<QString> HomePlaces::applicationFolderOf(const QString& tildePath)
{
    // Any name directly below the Flatpak folder is accepted here; only applicationIDFromPath
    // checks its form.
    if (const auto id = homeplaces::leadingFolder(QLatin1String(kFlatpakAppsFolder), tildePath))
        return QLatin1String(kFlatpakAppsFolder) + QLatin1Char('/') + *id;
    // Below the config and data folders only reverse-DNS names count, so "~/.config/gtk-3.0/x"
    // (labels "gtk-3" and "0") belongs to no application.
    for (const char* folder : {kConfigFolder, kDataFolder}) {
        const auto name = homeplaces::leadingFolder(QLatin1String(folder), tildePath);
        if (name && isReverseDNS(*name))
            return QLatin1String(folder) + QLatin1Char('/') + *name;
    }
    return std::nullopt;
}

std::optional<QString> HomePlaces::applicationIDFromPath(const QString& tildePath)
{
    const std::optional<QString> folder = applicationFolderOf(tildePath);
    if (!folder)
        return std::nullopt;
    // The identifier is the folder's last component; for a Flatpak folder it is checked here for
    // the first time.
    const QString id = PathText::lastComponent(*folder);
    if (!isReverseDNS(id))
        return std::nullopt;
    return id;
}

bool HomePlaces::isReverseDNS(const QString& text)
{
    const QList<QStringView> labels = QStringView(text).split(QLatin1Char('.'));
    // "org.example.App" has three labels and passes; "com.app" has two and fails.
    if (labels.size() < 3)
        return false;
    for (const QStringView label : labels) {
        if (label.isEmpty())
            return false;
        // Checked by code point, so a letter outside the Basic Multilingual Plane counts as one
        // character; any Unicode letter or digit is accepted, not only ASCII.
        for (const char32_t c : label.toUcs4()) {
            if (!QChar::isLetterOrNumber(c) && c != U'-' && c != U'_')
                return false;
        }
    }
    return true;
}

} // namespace zuvo
