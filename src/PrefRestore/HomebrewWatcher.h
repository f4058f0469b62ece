#pragma once

#include "Platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace zuvo {

// Looks for the Homebrew executable at fixed places, polls until one appears and reports its
// location once.
class HomebrewWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kPollInterval{15};

    // The Apple-silicon and Intel locations, then the prefix Homebrew uses on Linux.
    static QStringList defaultCandidatePaths();

    explicit HomebrewWatcher(QStringList candidatePaths = defaultCandidatePaths(),
                             std::chrono::milliseconds pollInterval = kPollInterval, Clock& clock = Clock::system(),
                             QObject* parent = nullptr);

    const QStringList& candidatePaths() const { return m_candidatePaths; }
    bool isDetected() const { return m_detected; }
    bool isPolling() const { return m_polling; }

    // Called, from the event loop, with the executable's path when it is found.
    std::function<void(const QString& path)> onBrewDetected;

    // Checks at once and, while nothing is found, every poll interval. A later start replaces
    // the polling of an earlier one.
    void start();

    // Tests the candidates in order; the path found by this call, or nothing (also once the
    // executable has been found by an earlier call).
    std::optional<QString> check();

private:
    static QCoro::Task<> runPolling(QPointer<HomebrewWatcher> self, Clock& clock,
                                    std::chrono::milliseconds interval, quint64 generation);

    QStringList m_candidatePaths;
    std::chrono::milliseconds m_pollInterval;
    Clock& m_clock;
    bool m_detected = false;
    bool m_polling = false;
    // A restart leaves the poll loop of an older generation inert.
    quint64 m_generation = 0;
};

} // namespace zuvo
