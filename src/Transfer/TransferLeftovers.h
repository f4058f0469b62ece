#pragma once

#include "Platform/FolderState.h"

#include <QCoroTask>
#include <QString>

#include <map>
#include <optional>

namespace zuvo {

class HelperInstaller;

// What an unfinished transfer leaves behind, and its removal: the hidden temporaries of
// checkpoint and journal saves that a killed process left in the transfers folder, and, when
// the user discards the transfer, its checkpoint, its journal of temporary files and every
// temporary file that journal lists.
class TransferLeftovers {
public:
    // Removes the saves a killed process left half-made in the transfers folder: of every
    // transfer, or of `transferID`'s alone. Only while nothing saves them: at the program's
    // start, or at the start of that transfer's run. File I/O: off the main thread where a run
    // waits for it.
    static void removeInterruptedSaves(const std::optional<QString>& transferID = std::nullopt);

    // Discards an unfinished transfer: its folders that were there are given back their mode and
    // time (giveBackFound()), as its checkpoint tells them. Its temporary files are reached from the home they were
    // received into one folder at a time, as they were written, by the rules for links that
    // writing keeps: `receivingHome`, as the transfer's checkpoint names it, else the home of
    // a person's account (or the running user's) that holds them. A temporary file this process
    // may not remove (it lies in another account's home) is removed through the privileged
    // helper, as the account that owns that home; one that still cannot be removed keeps its
    // journal, so that a later run of the transfer tries again. Never fails.
    static QCoro::Task<> discard(QString transferID, HelperInstaller& helper,
                                 std::optional<QString> receivingHome = std::nullopt);

    // Gives the folders of `found`, those a transfer found below `home` (by where they are, "~"
    // the home itself), back the mode and time they had before it came, where placing changed
    // them: by this process where it may, through the helper as the account that owns the home
    // otherwise. Never fails.
    static QCoro::Task<> giveBackFound(std::map<QString, FolderState> found, QString home, HelperInstaller& helper);

    // The transfers whose journal lists temporary files though they have no checkpoint: a run
    // killed before its first save, of which nothing can be resumed. Only while no run of theirs
    // receives. File I/O.
    static QStringList withoutCheckpoint();
};

} // namespace zuvo
