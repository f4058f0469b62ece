#pragma once

#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Wire/ConflictSummary.h"
#include "Transfer/Wire/HomeAccess.h"
#include "Transfer/Wire/MachineAccounts.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <map>
#include <optional>

namespace zuvo {

// The destination's answer to the source's question which of its files exist here, asked
// before the manifest. A request may list every file of a home, so the answer is made on the
// thread pool; both functions are safe on any thread.
class PreFlightAnswer {
public:
    // An answer and what the question told.
    struct Exchange {
        QByteArray answer;
        // The source's accounts, when it told them.
        std::optional<MachineAccounts> sourceAccounts;
    };

    // The encoded answer to an encoded request, with the size of the file system of the
    // destination home when it is known, whether the manifest would wait for this side's user,
    // this side's accounts when it tells them, with whether the chosen one already has files,
    // whether this side can write into the receiving home when that is known, and whether this
    // computer is enrolled in device management when it tells; throws JsonError when the
    // request does not decode.
    static Exchange answer(const QByteArray& request, const ReceivedPathRule& rule, const QDateTime& now,
                           const std::optional<VolumeCapacity>& capacity, bool awaitingUser = false,
                           std::optional<MachineAccounts> accounts = std::nullopt,
                           std::optional<HomeAccess> homeAccess = std::nullopt,
                           std::optional<bool> enrolled = std::nullopt);

    // Whether the account's documents folder, where its desktop keeps it, holds files of the
    // account's own: what the warning about an account that already has files asks. Nothing
    // when the folder cannot be read.
    static std::optional<bool> documentsHoldFiles(const QString& homeFolder,
                                                  const std::map<QString, QString>& userFolders);

    struct Existing {
        QList<ConflictSummary> conflicts;
        // The paths whose existence could not be told.
        qint64 unchecked = 0;
    };
    // The asked paths that exist here as the account's own files, in the order asked. A path the
    // rule refuses, or an item of this application's, is left out; one that cannot be examined
    // (a folder on its way cannot be searched) is neither there nor missing: it is counted as
    // unchecked.
    static Existing existing(const QStringList& paths, const ReceivedPathRule& rule, const QDateTime& now);
};

} // namespace zuvo
