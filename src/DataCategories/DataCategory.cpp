/*
 * Builds the fixed catalogue of selectable data categories, each with its display name,
 * description, icon symbol, home-relative tilde paths and the detail lines shown beneath it. Two
 * helpers turn the UTF-8 literals into detail and category values. The catalogue is built once, on
 * first use, into a function-local static. allCategories hands out a copy of it, so callers can
 * select and size their own categories without changing it. The developer-tools category is built
 * apart, also once, with no paths of its own.
 */
#include "DataCategories/DataCategory.h"

#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "Transfer/Model/CategoryID.h"

namespace zuvo {

namespace {

// With no path, `path` stays empty, as for the note that apps missing on the new computer are
// skipped; a given path is a tilde path shown with the line.
CategoryDetail line(const char* label, const char* path = nullptr)
{
    CategoryDetail detail{QString::fromUtf8(label), std::nullopt};
    if (path)
        detail.path = QString::fromUtf8(path);
    return detail;
}

// Only identity, texts, paths and details are set; selection, size, measurement and sensitivity
// keep the struct's defaults: not selected, 0, absent and false.
DataCategory category(QLatin1StringView id, const char* name, const char* description, const char* icon,
                      QStringList paths, QList<CategoryDetail> details)
{
    DataCategory out;
    out.id = id;
    out.displayName = QString::fromUtf8(name);
    out.description = QString::fromUtf8(description);
    out.iconName = QString::fromUtf8(icon);
    out.paths = std::move(paths);
    out.details = std::move(details);
    return out;
}

const QList<DataCategory>& catalogue()
{
    // The lambda runs only on the first call, and the language guarantees a single initialisation
    // even when several threads call at once; the append order below is the order allCategories
    // returns.
    static const QList<DataCategory> categories = [] {
        QList<DataCategory> list;
        // Each detail's path repeats one of the category's paths; the category manager compares
        // these paths with the usual places of the home's user folders to replace a line's path or
        // drop the line.
        list.append(category(CategoryID::userFiles, "User Files",
                             "Documents, Desktop, Downloads, Pictures, Music, and Videos", "folder.fill",
                             {QStringLiteral("~/Documents"), QStringLiteral("~/Desktop"), QStringLiteral("~/Downloads"),
                              QStringLiteral("~/Pictures"), QStringLiteral("~/Music"), QStringLiteral("~/Videos")},
                             {
                                 line("Documents — files, spreadsheets, PDFs, and subfolders", "~/Documents"),
                                 line("Desktop — everything on your desktop", "~/Desktop"),
                                 line("Downloads — all downloaded files", "~/Downloads"),
                                 line("Pictures — photos, screenshots, and image files", "~/Pictures"),
                                 line("Music — audio files", "~/Music"),
                                 line("Videos — video files and projects", "~/Videos"),
                             }));
        // These folders also enclose paths of later categories, such as the keyrings folder, the
        // dconf user database and several browser folders.
        list.append(category(CategoryID::applicationData, "Application Data & Preferences",
                             "Settings and data for your installed apps", "app.badge.fill",
                             {QStringLiteral("~/.local/share"), QStringLiteral("~/.config"), QStringLiteral("~/.var/app")},
                             {
                                 line("App support files — databases, local data", "~/.local/share"),
                                 line("App preferences — per-app settings", "~/.config"),
                                 line("Flatpak apps — each app's own settings and data", "~/.var/app"),
                                 line("Apps not installed on the new computer will be skipped"),
                             }));
        // Built into a variable so the sensitivity flag and warning can be set before it is
        // appended; the category manager selects it only when a present profile names it.
        DataCategory keychain = category(CategoryID::keychain, "Passwords and Keys",
                                         "Saved passwords, certificates, and secure notes", "key.fill",
                                         {QStringLiteral("~/.local/share/keyrings")},
                                         {
                                             line("Saved website and app passwords"),
                                             line("Wi-Fi network passwords"),
                                             line("Encryption keys and certificates"),
                                             line("Secure notes stored in Passwords and Keys"),
                                         });
        keychain.isSensitive = true;
        keychain.sensitivityWarning = QStringLiteral(
            "This will copy all saved passwords and credentials to the new computer. Only include this if you "
            "trust the destination device and it has a strong login password.");
        list.append(keychain);
        // The single path is the dconf user database and no detail line carries a path:
        // SystemSettingsHandler's listing ignores the given paths and exports settings groups into
        // keyfiles instead.
        list.append(category(CategoryID::systemSettings, "System Settings",
                             "Dock and panel, file manager, keyboard, and accessibility preferences", "gearshape.fill",
                             {QStringLiteral("~/.config/dconf/user")},
                             {
                                 line("Dock and panel — size, position, pinned apps, auto-hide"),
                                 line("File manager — view settings, sidebar, default folders"),
                                 line("Global — language, region, appearance, accent colour"),
                                 line("Accessibility — display, motor, and input settings"),
                                 line("Keyboard shortcuts and input sources"),
                                 line("Security and device-management settings are never included"),
                             }));
        // The category's paths are whatever BrowserDataHandler::allPaths returns, while each
        // browser's detail path is written out here.
        list.append(category(CategoryID::browserData, "Browser Data",
                             "Bookmarks, history, and extensions from your browsers", "globe",
                             BrowserDataHandler::allPaths(),
                             {
                                 line("GNOME Web — bookmarks, history, extensions", "~/.local/share/epiphany"),
                                 line("Chrome — bookmarks, history, extensions, form data", "~/.config/google-chrome"),
                                 line("Firefox — bookmarks, history, extensions, saved logins", "~/.mozilla/firefox"),
                                 line("Chromium — bookmarks, history, extensions", "~/.config/chromium"),
                                 line("Browsers must be closed on both computers before transfer"),
                             }));
        return list;
    }();
    return categories;
}

} // namespace

// Returns a copy of the static list, so a caller's selection or size changes never reach later
// calls.
QList<DataCategory> DataCategory::allCategories()
{
    return catalogue();
}

DataCategory DataCategory::engineeringTools()
{
    // Built once on first call, with an empty path list; each call returns a copy.
    static const DataCategory tools =
        category(CategoryID::engineeringTools, "Developer Tools",
                 "Shell configs, dotfiles, Homebrew, version managers, and development directories", "terminal", {},
                 {
                     line("Shell configuration files (.zshrc, .bash_profile, etc.)"),
                     line("Dotfiles (.gitconfig, .ssh, .aws, etc.)"),
                     line("Homebrew — Brewfile for reinstallation"),
                     line("Version manager configs (nvm, rbenv, pyenv, etc.)"),
                     line("Development directories (if selected)"),
                 });
    return tools;
}

} // namespace zuvo
