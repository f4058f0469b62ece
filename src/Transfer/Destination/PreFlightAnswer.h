#pragma once

#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/ReceivedPathRule.h"
#include "Transfer/Wire/ConflictSummary.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <optional>

namespace zuvo {

// The destination's answer to the source's question which of its files exist here, asked
// before the manifest. A request may list every file of a home, so the answer is made on the
// thread pool; both functions are safe on any thread.
class PreFlightAnswer {
public:
    // The encoded answer to an encoded request, with the size of the file system of the
    // destination home when it is known, and whether the manifest would wait for this side's
    // user; throws JsonError when the request does not decode.
    static QByteArray answer(const QByteArray& request, const ReceivedPathRule& rule, const QDateTime& now,
                             const std::optional<VolumeCapacity>& capacity, bool awaitingUser = false);

    // The asked paths that exist here as the account's own files, in the order asked. A path the
    // rule refuses, or an item of this application's, is left out; one that exists but cannot be
    // examined is reported with no size and the given time.
    static QList<ConflictSummary> existing(const QStringList& paths, const ReceivedPathRule& rule,
                                           const QDateTime& now);
};

} // namespace zuvo
