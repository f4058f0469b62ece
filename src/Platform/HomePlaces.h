#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace zuvo {

// Where this platform keeps each kind of data inside a home folder, written as home-relative
// tilde paths ("~/…"), and the places that never move. Safe on any thread.
//
// A place in a list may hold "*" as a whole component, standing for any one name
// ("~/.var/app/*/cache" is the cache of every Flatpak application).
class HomePlaces {
public:
    // The file naming the user folders, and the language they were named in: both belong to
    // each computer's own desktop.
    static constexpr const char* kUserDirectoriesFile = "~/.config/user-dirs.dirs";
    static constexpr const char* kUserDirectoriesLocaleFile = "~/.config/user-dirs.locale";
    static constexpr const char* kConfigFolder = "~/.config";
    static constexpr const char* kDataFolder = "~/.local/share";
    // Flatpak applications' own homes, one folder per application identifier.
    static constexpr const char* kFlatpakAppsFolder = "~/.var/app";
    // The login keyring's files, which the Secret Service opens.
    static constexpr const char* kKeyringsFolder = "~/.local/share/keyrings";
    // The desktop's live settings database: changed only through dconf, never by copying.
    static constexpr const char* kSettingsDatabaseFolder = "~/.config/dconf";

    // One user folder: its kind, its usual place and where the home has it.
    struct UserDirectory {
        // "documents", "desktop", "download", "pictures", "music" or "videos": the same on every
        // desktop, whatever language its folders are named in.
        QString kind;
        // "~/Documents", "~/Desktop", "~/Downloads", "~/Pictures", "~/Music" or "~/Videos".
        QString usualPlace;
        // The folder the home's user-dirs.dirs names for it, or the usual place when the file
        // or its line is missing; nothing when the file disables it (names the home itself) or
        // places it outside the home.
        std::optional<QString> folder;
    };

    // The six user folders of the home at `homeFolder`, in this order: documents, desktop,
    // downloads, pictures, music, videos.
    static QList<UserDirectory> userDirectoryPlaces(const QString& homeFolder);

    // Their folders, in the same order, each once.
    static QStringList userDirectories(const QString& homeFolder);

    // The folder of each kind the home has, by kind.
    static std::map<QString, QString> userFoldersByKind(const QString& homeFolder);

    // What never moves, on either side, whichever category's walk meets it: the Trash, the
    // caches, the application's own folders (its data folder and the staged-preference store),
    // which would overwrite the receiving side's own checkpoints and logs, the live settings
    // database, and the files naming the desktop's user folders, which belong to each desktop.
    static QStringList neverMoved();

    // Whether `tildePath` is one of `places` or lies below one, by whole components.
    static bool isInside(const QStringList& places, const QString& tildePath);

    // The application a tilde path below its folder belongs to: the Flatpak application of
    // "~/.var/app/<id>/…", or the reverse-DNS-named folder of "~/.config/<id>/…" or
    // "~/.local/share/<id>/…". Nothing for any other path, nor for the folder itself.
    static std::optional<QString> applicationIDFromPath(const QString& tildePath);

    // The folder holding that application's data ("~/.var/app/<id>" and so on); nothing when
    // the path carries no application.
    static std::optional<QString> applicationFolderOf(const QString& tildePath);

    // At least three labels of letters, numbers, "-" and "_" joined by "."; no label is empty,
    // so an identifier is always usable as one path component.
    static bool isReverseDNS(const QString& text);
};

} // namespace zuvo
