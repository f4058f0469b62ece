#include "DataCategories/DataCategory.h"

namespace zuvo {

namespace {

CategoryDetail line(const char* label, const char* path = nullptr)
{
    CategoryDetail detail{QString::fromUtf8(label), std::nullopt};
    if (path)
        detail.path = QString::fromUtf8(path);
    return detail;
}

DataCategory category(const char* id, const char* name, const char* description, const char* icon,
                      QStringList paths, QList<CategoryDetail> details)
{
    DataCategory out;
    out.id = QString::fromUtf8(id);
    out.displayName = QString::fromUtf8(name);
    out.description = QString::fromUtf8(description);
    out.iconName = QString::fromUtf8(icon);
    out.paths = std::move(paths);
    out.details = std::move(details);
    return out;
}

const QList<DataCategory>& catalogue()
{
    static const QList<DataCategory> categories = [] {
        QList<DataCategory> list;
        list.append(category("userFiles", "User Files", "Documents, Desktop, Downloads, Pictures, Music, and Movies",
                             "folder.fill",
                             {QStringLiteral("~/Documents"), QStringLiteral("~/Desktop"), QStringLiteral("~/Downloads"),
                              QStringLiteral("~/Pictures"), QStringLiteral("~/Music"), QStringLiteral("~/Movies")},
                             {
                                 line("Documents — files, spreadsheets, PDFs, and subfolders", "~/Documents"),
                                 line("Desktop — everything on your desktop", "~/Desktop"),
                                 line("Downloads — all downloaded files", "~/Downloads"),
                                 line("Pictures — photos, screenshots, and image files", "~/Pictures"),
                                 line("Music — audio files (not Apple Music library data)", "~/Music"),
                                 line("Movies — video files and projects", "~/Movies"),
                             }));
        list.append(category("applicationData", "Application Data & Preferences",
                             "Settings and data for your installed apps", "app.badge.fill",
                             {QStringLiteral("~/Library/Application Support"), QStringLiteral("~/Library/Preferences")},
                             {
                                 line("App support files — databases, local data", "~/Library/Application Support"),
                                 line("App preferences — per-app settings", "~/Library/Preferences"),
                                 line("Apps not installed on the new Mac will be skipped"),
                             }));
        DataCategory keychain = category("keychain", "Keychain", "Saved passwords, certificates, and secure notes",
                                         "key.fill", {QStringLiteral("~/Library/Keychains")},
                                         {
                                             line("Saved website and app passwords"),
                                             line("Wi-Fi network passwords"),
                                             line("Encryption keys and certificates"),
                                             line("Secure notes stored in Keychain"),
                                             line("iCloud Keychain items are NOT included — they sync automatically"),
                                         });
        keychain.isSensitive = true;
        keychain.sensitivityWarning = QStringLiteral(
            "This will copy all saved passwords and credentials to the new Mac. Only include this if you trust "
            "the destination device and it has a strong login password.");
        list.append(keychain);
        list.append(category("systemSettings", "System Settings",
                             "Dock, Finder, keyboard, and accessibility preferences", "gearshape.fill",
                             {QStringLiteral("~/Library/Preferences/com.apple.dock.plist"),
                              QStringLiteral("~/Library/Preferences/com.apple.finder.plist"),
                              QStringLiteral("~/Library/Preferences/.GlobalPreferences.plist"),
                              QStringLiteral("~/Library/Preferences/com.apple.universalaccess.plist")},
                             {
                                 line("Dock — size, position, pinned apps, auto-hide"),
                                 line("Finder — view settings, sidebar, default folders"),
                                 line("Global — language, region, appearance, accent colour"),
                                 line("Accessibility — display, motor, and input settings"),
                                 line("Keyboard shortcuts and input sources"),
                                 line("Security and MDM-managed settings are never included"),
                             }));
        list.append(category("browserData", "Browser Data", "Bookmarks, history, and extensions from your browsers",
                             "globe",
                             {QStringLiteral("~/Library/Safari"),
                              QStringLiteral("~/Library/Application Support/Google/Chrome"),
                              QStringLiteral("~/Library/Application Support/Firefox"),
                              QStringLiteral("~/Library/Application Support/Arc")},
                             {
                                 line("Safari — bookmarks, history, Reading List, extensions", "~/Library/Safari"),
                                 line("Chrome — bookmarks, history, extensions, form data",
                                      "~/Library/Application Support/Google/Chrome"),
                                 line("Firefox — bookmarks, history, extensions, saved logins",
                                      "~/Library/Application Support/Firefox"),
                                 line("Arc — bookmarks, history, spaces, extensions",
                                      "~/Library/Application Support/Arc"),
                                 line("Browsers must be closed on both Macs before transfer"),
                             }));
        return list;
    }();
    return categories;
}

} // namespace

QList<DataCategory> DataCategory::allCategories()
{
    return catalogue();
}

DataCategory DataCategory::engineeringTools()
{
    static const DataCategory tools =
        category("engineeringTools", "Developer Tools",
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
