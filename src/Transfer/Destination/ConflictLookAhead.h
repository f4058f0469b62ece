#pragma once

#include "Platform/Clock.h"
#include "Transfer/Files/ConflictDecision.h"
#include "Transfer/Files/ConflictResolver.h"
#include "Transfer/LifetimeGuard.h"
#include "Transfer/Wire/ConflictPolicy.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zuvo {

// The conflict policy's decisions for received files, made off the main thread a batch at a
// time: one look at the disk decides the file at hand and the files whose turns follow it, so
// that a home of many small files is not handed to another thread and back once per file.
//
// What was decided ahead is used only while it is fresh. That a file is to be received holds
// for kMaxAge. That a file here is kept is used only for the files straight after a kept one,
// up to the first one to be received, which the source is told of at once; any other file found
// kept is decided again at its own turn, since its copy here may go while others arrive, and
// the file would then be missing.
class ConflictLookAhead {
public:
    // A file whose turn comes, and where it lands.
    struct File {
        QString path;
        QString target;
        std::optional<QDateTime> sourceModified;
        // The source's size of the file, when known.
        std::optional<quint64> size;
        // The file's length, when an earlier run of the transfer may have placed it: a file of
        // that length at its target may be this very one, so the file is received rather than
        // kept, and its placing compares the two.
        std::optional<quint64> earlierSize;
        // The run rewrites the file's contents before placing it (names of the old home in
        // them): its length here says nothing of whether it holds what the run would place.
        bool rewritable = false;
    };
    using Coming = std::function<std::vector<File>()>;
    // Asks what is at the targets this program could not look at itself (through the privileged
    // helper): one answer per target, in order.
    using LookElsewhere = std::function<QCoro::Task<std::vector<ConflictResolver::Found>>(QStringList targets)>;
    // Whether this run made the folder at an absolute path: it was empty then, and a file in it
    // now came since, which its placing finds as it finds any. Asked off the main thread.
    using MadeHere = std::function<bool(const QString& folder)>;

    struct Outcome {
        ConflictDecision decision;
        // When the file is kept: the files straight after it that are kept too, in order, up
        // to the first one to be received.
        std::vector<std::pair<QString, ConflictDecision>> keptAfter;
    };

    // Files decided with the one at hand, at most.
    static constexpr size_t kBatch = 256;
    static constexpr std::chrono::seconds kMaxAge{1};

    ConflictLookAhead(const Clock& clock, LifetimeGuard::Token alive);

    // The decision for `file` under `policy`. `coming` lists the files whose turns follow it,
    // in order, at most kBatch of them; it is asked only when the disk must be looked at.
    // `keptHome`: the home root keeps to (ConfinedFolder), whose links are not followed.
    // `elsewhere`, when given, is asked about the targets that could not be looked at; what it
    // cannot tell either stays unknown. `home`, when given without `keptHome`: the home placing
    // walks from, following only its user's links; a target behind another link is unreachable.
    // No file is looked for in a folder that is not there, nor in one `madeHere` names.
    QCoro::Task<Outcome> decide(File file, Coming coming, ConflictPolicy policy,
                                std::optional<QString> keptHome = std::nullopt, LookElsewhere elsewhere = {},
                                std::optional<QString> home = std::nullopt, MadeHere madeHere = {});

private:
    // Has `elsewhere` tell what it can of the files whose targets could not be looked at.
    QCoro::Task<> lookElsewhere(const std::vector<File>& files, std::vector<ConflictResolver::Found>& found,
                                const LookElsewhere& elsewhere);

    struct Ahead {
        ConflictDecision decision;
        std::chrono::nanoseconds at{};
    };

    const Clock& m_clock;
    LifetimeGuard::Token m_alive;
    // Files found to be received, decided ahead under m_policy, by relative path.
    QHash<QString, Ahead> m_ahead;
    ConflictPolicy m_policy = ConflictPolicy::skip;
};

} // namespace zuvo
