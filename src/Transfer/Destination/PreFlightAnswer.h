#pragma once

#include "Helpers/HelperFileStatus.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Wire/ConflictSummary.h"
#include "Transfer/Wire/HomeAccess.h"
#include "Transfer/Wire/MachineAccounts.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace zuvo {

// The destination's answer to the source's question which of its files exist here, asked
// before the manifest. A request may list every file of a home, so the answer is made on the
// thread pool; both functions are safe on any thread.
class PreFlightAnswer {
public:
    // An asked path that could not be looked at here.
    struct Unchecked {
        QString path;
        // Where it lands.
        QString target;
        // Its place among the asked paths.
        qsizetype position = 0;
    };

    // An answer and what the question told.
    struct Exchange {
        PreFlightConflictResponse answer;
        // The source's accounts, when it told them.
        std::optional<MachineAccounts> sourceAccounts;
        // The conflict policy the source's transfer will carry, when it told it.
        std::optional<ConflictPolicy> sourcePolicy;
        // The asked paths counted as unchecked in the answer, in the order asked, and the place
        // among the asked paths of each conflict of the answer.
        std::vector<Unchecked> unchecked;
        std::vector<qsizetype> conflictPositions;

        // What another look (the privileged helper, for the account it writes for) told of the
        // unchecked paths, in their order: what it found there becomes a conflict in its place
        // in the answer, and only what it could not tell stays unchecked.
        void learn(const QList<HelperFileStatus>& told, const QDateTime& now);
        QByteArray encoded() const;
    };

    // The answer to an encoded request, with the size of the file system of the destination
    // home when it is known, whether the manifest would wait for this side's user, this side's
    // accounts when it tells them, with whether the chosen one already has files, whether this
    // side can write into the receiving home when that is known, and whether this computer is
    // enrolled in device management when it tells; throws JsonError when the request does not
    // decode.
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
        // The place among the asked paths of each conflict.
        std::vector<qsizetype> positions;
        // The paths whose existence could not be told.
        std::vector<Unchecked> unchecked;
    };
    // The asked paths that exist here as the account's own files, in the order asked. A path the
    // rule refuses, or an item of this application's, is left out; one that cannot be examined
    // (a folder on its way cannot be searched) is neither there nor missing: it is unchecked.
    static Existing existing(const QStringList& paths, const ReceivedPathRule& rule, const QDateTime& now);

    // For each list of names beside another file, the first that no file here has and that no
    // list before it took, as placing would take it (one that cannot be looked at counts as
    // free); empty when every one is taken or refused.
    static QStringList placedBeside(const QList<QStringList>& besideNames, const ReceivedPathRule& rule);
};

} // namespace zuvo
