#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace zuvo {

// The desktop's settings of the user running the application, kept by dconf: a tree of folders
// ("/org/gnome/desktop/") holding keys. A folder moves as keyfile text, as `dconf dump` writes
// it: one "[group]" per sub-folder below it ("[/]" for its own keys, "[interface]" for
// "/org/gnome/desktop/interface/"), each with "key=value" lines whose values are GVariant text.
// Reading works from the database file; writing goes through the session bus to the dconf
// service, so it needs one. Runs /usr/bin/dconf and blocks while it runs: call it off the main
// thread. Safe on any thread.
class DconfSettings {
public:
    static constexpr const char* kProgram = "/usr/bin/dconf";
    // A write waits for the bus to start the dconf service; a run past this is given up.
    static constexpr std::chrono::seconds kTimeout{30};
    // A home's settings database, below the home, and the most of it that is read.
    static constexpr const char* kDatabase = "/.config/dconf/user";
    static constexpr qint64 kMaxDatabaseBytes = 64 * 1024 * 1024;

    DconfSettings();
    // Runs `program` in place of dconf (tests).
    explicit DconfSettings(QString program);

    // The keyfile text of every key below `folder`; empty when the folder holds no settings.
    // Nothing when the folder is not a settings folder or dconf cannot be run or fails.
    std::optional<QByteArray> dump(const QString& folder) const;
    // The same, read from the settings database of the home at `homeFolder`: another account's,
    // which a process running as root may read. The database is read as HomeFileReader reads a
    // file of a home, and nothing when it is passed over. Nothing is written in any home.
    std::optional<QByteArray> dump(const QString& folder, const QString& homeFolder) const;

    // Writes the keys of `keyfile` below `folder`, leaving the other keys as they are. True
    // only when dconf wrote them all: dconf takes all of them or none.
    bool load(const QString& folder, const QByteArray& keyfile) const;

    // The value of one key as GVariant text; nothing when it is not set or cannot be read.
    std::optional<QString> read(const QString& key) const;

    // A folder path: "/", or "/" followed by names each ending in "/" ("/org/gnome/desktop/").
    static bool isFolder(const QString& path);

private:
    QString m_program;
};

} // namespace zuvo
