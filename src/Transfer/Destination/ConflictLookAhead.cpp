#include "Transfer/Destination/ConflictLookAhead.h"

#include "Platform/Outcome.h"
#include "Transfer/Files/ConflictResolver.h"

namespace zuvo {

ConflictLookAhead::ConflictLookAhead(const Clock& clock, LifetimeGuard::Token alive)
    : m_clock(clock)
    , m_alive(std::move(alive))
{
}

QCoro::Task<ConflictLookAhead::Outcome> ConflictLookAhead::decide(File file, Coming coming, ConflictPolicy policy,
                                                                   std::optional<QString> keptHome)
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
    auto resolve = [files, policy, keptHome = std::move(keptHome)] {
        std::vector<ConflictDecision> decisions;
        decisions.reserve(files.size());
        for (const File& each : files)
            decisions.push_back(ConflictResolver::resolve(each.target, each.sourceModified, policy, keptHome));
        return decisions;
    };
    QCoro::Task<std::vector<ConflictDecision>> resolving = onThreadPool(std::move(resolve));
    const std::vector<ConflictDecision> decisions = co_await whileAlive(m_alive, std::move(resolving));
    const std::chrono::nanoseconds now = m_clock.monotonic();
    m_ahead.clear();
    Outcome outcome{decisions.front(), {}};
    bool keptRun = !outcome.decision.shouldProceed();
    for (size_t i = 1; i < files.size(); ++i) {
        if (decisions[i].shouldProceed()) {
            keptRun = false;
            m_ahead.insert(files[i].path, Ahead{decisions[i], now});
        } else if (keptRun) {
            outcome.keptAfter.emplace_back(files[i].path, decisions[i]);
        }
    }
    co_return outcome;
}

} // namespace zuvo
