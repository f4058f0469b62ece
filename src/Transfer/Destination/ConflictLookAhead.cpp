#include "Transfer/Destination/ConflictLookAhead.h"

#include "Platform/Outcome.h"

namespace zuvo {

namespace {

// The policy's decision for `file` with what is at its target.
ConflictDecision decided(const ConflictResolver::Found& found, const ConflictLookAhead::File& file,
                         ConflictPolicy policy)
{
    ConflictDecision decision = ConflictResolver::decide(found, file.sourceModified, policy);
    // Perhaps the very file an earlier run placed: received, so that its placing compares them.
    if (!decision.shouldProceed() && file.earlierSize && found.size == file.earlierSize)
        return ConflictDecision::proceed();
    // Rewritten before it lands, its length may change: what an earlier run placed of it is
    // received and compared as rewritten, so that it is the same file, not one that differs.
    if (!decision.shouldProceed() && file.rewritable && found.size && found.size != file.size)
        return ConflictDecision::proceed();
    decision.keepsCopy =
        !decision.shouldProceed() && file.size && found.looksLikeCopyOf(*file.size, file.sourceModified);
    // Of the same length at another time it may hold the same bytes, which are the same file:
    // received, so that its placing compares them, and keeps what is there all the same.
    if (!decision.shouldProceed() && !decision.keepsCopy && file.size && found.size == file.size)
        return ConflictDecision::proceed();
    return decision;
}

} // namespace

ConflictLookAhead::ConflictLookAhead(const Clock& clock, LifetimeGuard::Token alive)
    : m_clock(clock)
    , m_alive(std::move(alive))
{
}

QCoro::Task<ConflictLookAhead::Outcome> ConflictLookAhead::decide(File file, Coming coming, ConflictPolicy policy,
                                                                   std::optional<QString> keptHome,
                                                                   LookElsewhere elsewhere, std::optional<QString> home,
                                                                   MadeHere madeHere)
{
    // Decided under another policy: nothing of it holds.
    if (policy != m_policy)
        m_ahead.clear();
    m_policy = policy;
    if (const auto ahead = m_ahead.constFind(file.path); ahead != m_ahead.cend()) {
        const Ahead decided = *ahead;
        m_ahead.erase(ahead);
        if (m_clock.monotonic() - decided.at < kMaxAge)
            co_return Outcome{decided.decision, {}};
    }
    std::vector<File> files = coming ? coming() : std::vector<File>();
    if (files.size() > kBatch)
        files.resize(kBatch);
    files.insert(files.begin(), std::move(file));
    auto look = [files, keptHome = std::move(keptHome), home = std::move(home), madeHere = std::move(madeHere)] {
        std::vector<ConflictResolver::Found> found;
        found.reserve(files.size());
        // Whether placing reaches each folder, walked once for the files it holds.
        QHash<QString, bool> reached;
        // The folders not there, and those this run made: none of their files is looked for. A
        // file that comes after the look is found where it is placed, as any other is.
        QHash<QString, bool> empty;
        for (const File& each : files) {
            const QString folder = each.target.left(each.target.lastIndexOf(QLatin1Char('/')));
            if (!keptHome && home) {
                auto known = reached.find(folder);
                if (known == reached.end())
                    known = reached.insert(folder, ConflictResolver::reaches(*home, folder));
                if (!*known) {
                    found.push_back(ConflictResolver::Found::unreachable());
                    continue;
                }
            }
            auto emptied = empty.find(folder);
            if (emptied == empty.end()) {
                const bool nothing = !folder.isEmpty()
                    && ((madeHere && madeHere(folder))
                        || ConflictResolver::look(folder, keptHome).state == ConflictResolver::Found::State::nothing);
                emptied = empty.insert(folder, nothing);
            }
            found.push_back(*emptied ? ConflictResolver::Found::nothing() : ConflictResolver::look(each.target, keptHome));
        }
        return found;
    };
    QCoro::Task<std::vector<ConflictResolver::Found>> looking = onThreadPool(std::move(look));
    std::vector<ConflictResolver::Found> found = co_await whileAlive(m_alive, std::move(looking));
    if (elsewhere)
        co_await lookElsewhere(files, found, elsewhere);
    const std::chrono::nanoseconds now = m_clock.monotonic();
    m_ahead.clear();
    Outcome outcome{decided(found.front(), files.front(), policy), {}};
    bool keptRun = !outcome.decision.shouldProceed();
    for (size_t i = 1; i < files.size(); ++i) {
        const ConflictDecision decision = decided(found[i], files[i], policy);
        if (decision.shouldProceed()) {
            keptRun = false;
            m_ahead.insert(files[i].path, Ahead{decision, now});
        } else if (keptRun) {
            outcome.keptAfter.emplace_back(files[i].path, decision);
        }
    }
    co_return outcome;
}

QCoro::Task<> ConflictLookAhead::lookElsewhere(const std::vector<File>& files,
                                               std::vector<ConflictResolver::Found>& found,
                                               const LookElsewhere& elsewhere)
{
    QStringList targets;
    std::vector<size_t> asked;
    for (size_t i = 0; i < files.size(); ++i) {
        if (found[i].state == ConflictResolver::Found::State::unknown) {
            targets.append(files[i].target);
            asked.push_back(i);
        }
    }
    if (targets.isEmpty())
        co_return;
    QCoro::Task<std::vector<ConflictResolver::Found>> asking = elsewhere(std::move(targets));
    const std::vector<ConflictResolver::Found> told = co_await whileAlive(m_alive, std::move(asking));
    for (size_t k = 0; k < asked.size() && k < told.size(); ++k)
        found[asked[k]] = told[k];
}

} // namespace zuvo
