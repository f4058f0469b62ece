#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// An entry named with why it did not move as listed: a file issue, or an entry left out on
// purpose. The manifest, both computers' accounts of the transfer and their migration logs all
// name it so.
struct AccountedEntry {
    // The home-relative tilde path as the manifest names it; a settings group by its own name.
    QString path;
    QString categoryID;
    QString reason;
    // Of a file that failed: the destination refused it by design, as it does on every run (a
    // folder of another account's where it would land). Told only when true; an earlier
    // destination never tells it.
    std::optional<bool> refusedEveryRun;

    // The reasons of entries not moved that leave nothing of the person's behind: the entry was
    // gone by its turn, or it is an administrator's, which never moves.
    static constexpr const char* kGone = "No longer on the source";
    static constexpr const char* kSetByAdministrator = "Set by an administrator: these settings never move";
    // The reason of a note of a cancelled run: what it had already applied (settings taken into
    // the desktop's store) stays.
    static constexpr const char* kAppliedBeforeCancel = "Applied before the cancel, which cannot undo it";

    // The reasons of entries the source cannot name to the other computer as they are, whatever
    // is tried again: a name that is no text, or a path longer than the system allows.
    static constexpr const char* kNameNotText = "The name is not valid UTF-8";
    static constexpr const char* kFolderNameNotText = "The name of a folder it is in is not valid UTF-8";
    static constexpr const char* kPathTooLong = "The path is longer than the system allows";

    // Of a file that failed: whether it can never move as it is (see kNameNotText).
    bool canNeverMove() const
    {
        return reason == QLatin1String(kNameNotText) || reason == QLatin1String(kFolderNameNotText)
            || reason == QLatin1String(kPathTooLong);
    }

    bool isRefusedEveryRun() const { return refusedEveryRun.value_or(false); }

    // Of an entry not moved: whether something the person may miss stays on the source (it could
    // not be read, it is a link, it is no regular file).
    bool isLeftBehind() const
    {
        return reason != QLatin1String(kGone) && reason != QLatin1String(kSetByAdministrator);
    }

    // Its own reading (beside it) asks for these keys and no others.
    static constexpr bool kReadsItsFieldsOnly = true;

    static void fields(auto& self, auto&& visit)
    {
        visit("path", self.path);
        visit("categoryID", self.categoryID);
        visit("reason", self.reason);
        visit("refusedEveryRun", self.refusedEveryRun);
    }

    bool operator==(const AccountedEntry&) const = default;
};

} // namespace zuvo
