/*
 * Looks for an executable Homebrew at the candidate paths and reports the first one found. start
 * checks once and, if nothing is found, launches a detached coroutine that sleeps on the injected
 * Clock and checks again. A successful check marks detection, bumps the generation and queues
 * onBrewDetected. The generation counter and the QPointer make any loop that is stale, superseded
 * or outlived return the next time it wakes.
 */
#include "PrefRestore/HomebrewWatcher.h"

#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcHomebrewWatcher, "HomebrewWatcher")

QStringList HomebrewWatcher::defaultCandidatePaths()
{
    return {
        QStringLiteral("/opt/homebrew/bin/brew"),
        QStringLiteral("/usr/local/bin/brew"),
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin/brew"),
    };
}

HomebrewWatcher::HomebrewWatcher(QStringList candidatePaths, std::chrono::milliseconds pollInterval, Clock& clock,
                                 QObject* parent)
    : QObject(parent)
    , m_candidatePaths(std::move(candidatePaths))
    , m_pollInterval(pollInterval)
    , m_clock(clock)
{
}

void HomebrewWatcher::start()
{
    // Bumping the generation first makes any loop from an earlier start exit at its next wake.
    ++m_generation;
    m_polling = false;
    check();
    if (m_detected)
        return;
    m_polling = true;
    // The task is not awaited. It holds a QPointer instead of this, so it can outlive the watcher
    // safely.
    runPolling(this, m_clock, m_pollInterval, m_generation);
}

QCoro::Task<> HomebrewWatcher::runPolling(QPointer<HomebrewWatcher> self, Clock& clock,
                                          std::chrono::milliseconds interval, quint64 generation)
{
    for (;;) {
        co_await clock.sleep(interval);
        // The loop checks this after every sleep, because the watcher may have been destroyed,
        // restarted or satisfied while it slept.
        if (!self || self->m_generation != generation || self->m_detected)
            co_return;
        self->check();
    }
}

std::optional<QString> HomebrewWatcher::check()
{
    // Once detection has happened, later calls report nothing, even though the file is still
    // there.
    if (m_detected)
        return std::nullopt;
    for (const QString& path : std::as_const(m_candidatePaths)) {
        // Present is not enough: it must be a file this user may run.
        if (!QFileInfo(path).isFile() || ::access(QFile::encodeName(path).constData(), X_OK) != 0)
            continue;
        m_detected = true;
        m_polling = false;
        // Bumping the generation ends the running poll loop at its next wake.
        ++m_generation;
        qCInfo(lcHomebrewWatcher, "Homebrew detected at %s", qUtf8Printable(path));
        QPointer<HomebrewWatcher> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, path] {
                if (self && self->onBrewDetected)
                    self->onBrewDetected(path);
            },
            Qt::QueuedConnection);
        // The first executable candidate in list order wins.
        return path;
    }
    return std::nullopt;
}

} // namespace zuvo
