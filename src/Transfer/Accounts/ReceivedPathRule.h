#pragma once

#include "Transfer/Accounts/UserMapping.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// Where a path received from the peer lands. Every step that places, hashes, rewrites or
// changes the mode or owner of a received file goes through this one rule.
//
// A received path is accepted only as "~" or as "~/" followed by components that are not
// empty, "." or "..", with no NUL anywhere. It resolves against one home folder and the result
// must lie inside that home, compared lexically by whole components. The application's own
// state folders (its data folder with the checkpoints and logs, the staged-preference store)
// are refused too, as are the other places that never move (the Trash, the caches) and the
// live settings database. Anything else ("~bob/x", "/etc/x", "~/a/../b", "~//a") is refused.
//
// The test is on the text of the path. Where it leads on disk is the walk's from the home
// (ConfinedFolder): the application writing as the user it runs as follows that user's own
// symbolic links below the home, never one another account made; root writing for another
// account follows none.
//
// An object is immutable once made, so one rule can serve threads that hash in parallel.
class ReceivedPathRule {
public:
    // Resolves against `homeFolder`, an absolute path. An empty or relative home refuses
    // everything.
    explicit ReceivedPathRule(const QString& homeFolder);

    // The destination home of a transfer: the mapping's destination home when a mapping is
    // set, else the home of the user running the application.
    static ReceivedPathRule forMapping(const std::optional<UserMapping>& mapping);

    const QString& homeFolder() const { return m_home; }

    // The absolute path for a received path, or nothing when it is refused.
    std::optional<QString> resolve(const QString& receivedPath) const;

    // Whether the text has the accepted form, whatever the home.
    static bool isWellFormed(const QString& receivedPath);

    // The folders below which nothing received may land for this home.
    const QStringList& stateFolders() const { return m_stateFolders; }

    // The name of the staged-preference store inside a home folder.
    static constexpr const char* kStagedPreferencesFolder = ".zuvo-staged-prefs";

private:
    QString m_home;
    QStringList m_stateFolders;
};

} // namespace zuvo
