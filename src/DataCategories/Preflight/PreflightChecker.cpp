/*
 * Runs the readiness checks behind a PreflightResult. A run first awaits the manifest size, then
 * lists the running browsers on the calling thread, then measures home readability and power on
 * the background pool. `evaluate` combines these measurements with what the destination reported
 * into blockers and warnings. Each run takes a new generation number. A run that has been
 * overtaken by a later one, or whose checker was destroyed while it was suspended, stops without
 * publishing anything. A published run emits resultChanged and then sets isRunning to false and
 * hasRun to true.
 */
#include "DataCategories/Preflight/PreflightChecker.h"

#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CodePointOrder.h"
#include "Platform/Log.h"
#include "Platform/PowerSupply.h"
#include "Platform/PropertyUpdate.h"

#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <limits>

#include <unistd.h>

// Every message of the checker is logged under this category.
ZUVO_LOGGING_CATEGORY(lcPreflight, "Preflight")

namespace zuvo {

namespace readiness {
namespace {

// What the pool thread measures.
struct Measurements {
    bool homeReadable = true;
    bool onACPower = true;
};

// Wraps a size that is already known in a task, so the overload taking a plain size can reuse the
// overload taking a task. Awaiting it completes at once.
QCoro::Task<quint64> ready(quint64 value)
{
    co_return value;
}

// Runs on a pool thread. When no isReadable probe is given, access() with R_OK asks whether this
// process may read the home, using the path in local file-name encoding.
Measurements measure(const PreflightChecker::Probes& probes, const QString& home)
{
    Measurements m;
    m.homeReadable = probes.isReadable ? probes.isReadable(home)
                                       : ::access(QFile::encodeName(home).constData(), R_OK) == 0;
    m.onACPower = probes.isOnACPower();
    return m;
}

// Sorting by code point keeps the list, and the warning text built from it, independent of the
// order of BrowserDataHandler::browsers(). An identifier that no known browser has is ignored.
QStringList runningBrowserNames(const QStringList& runningIDs)
{
    QStringList names;
    for (const BrowserDataHandler::BrowserInfo& browser : BrowserDataHandler::browsers()) {
        if (runningIDs.contains(browser.identifier))
            names.append(browser.name);
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return codePointLess(a, b); });
    return names;
}

// The formatter takes a signed count, so a byte count above the largest qint64 is shown as that
// largest value.
QString formattedBytes(quint64 bytes)
{
    return ByteCountFormatter::string(
        bytes > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(bytes));
}

// Builds the whole result from its inputs alone and has no side effects. Space is judged only when
// the destination reported its capacity; otherwise the space fields keep their unchecked defaults.
PreflightResult evaluate(quint64 manifestSize, std::optional<bool> destinationEnrolled,
                         const std::optional<VolumeCapacity>& destinationSpace,
                         const std::optional<QString>& destinationRefusal, const Measurements& m, QStringList browsers)
{
    PreflightResult r;
    r.requiredBytes = manifestSize;
    r.sourceHomeReadable = m.homeReadable;
    if (destinationSpace) {
        // The manifest and a tenth more, in whole bytes (1000 needs 1100, 9 needs 9).
        const quint64 tenth = manifestSize / 10;
        // Saturates instead of wrapping: for a manifest within a tenth of the quint64 limit,
        // `needed` becomes the limit, so only a free count equal to the limit passes.
        const quint64 needed = manifestSize > std::numeric_limits<quint64>::max() - tenth
                                   ? std::numeric_limits<quint64>::max()
                                   : manifestSize + tenth;
        r.destinationSpaceChecked = true;
        r.destinationFreeBytes = destinationSpace->freeBytes;
        r.destinationSpaceAvailable = destinationSpace->freeBytes >= needed;
    }
    r.sourcePowerConnected = m.onACPower;
    r.destinationPowerConnected = m.onACPower;
    r.destinationEnrolmentKnown = destinationEnrolled.has_value();
    r.destinationMDMEnrolled = destinationEnrolled.value_or(false);
    r.runningBrowsers = std::move(browsers);
    r.browsersClosed = r.runningBrowsers.isEmpty();

    // Blockers are listed in this order: unreadable home, the destination's refusal, then lack of
    // space. A refusal is appended exactly as the destination worded it.
    if (!r.sourceHomeReadable)
        r.blockers.append(QStringLiteral("Cannot read source home folder."));
    // Nothing could be placed on the destination: no file is sent.
    if (destinationRefusal)
        r.blockers.append(*destinationRefusal);
    if (r.destinationSpaceChecked && !r.destinationSpaceAvailable) {
        r.blockers.append(QStringLiteral("Destination has ") + formattedBytes(r.destinationFreeBytes)
                          + QStringLiteral(" free; ") + formattedBytes(manifestSize)
                          + QStringLiteral(" needed (with 10% buffer)."));
    }

    // Warnings are listed in this order: unchecked space, enrolment, browsers, battery. When space
    // was checked, no space warning is added, whatever the outcome.
    if (!r.destinationSpaceChecked) {
        r.warnings.append(QStringLiteral(
            "Unable to check destination disk space. Verify you have enough space before continuing."));
    }
    // An unknown enrolment and a known lack of enrolment give different warnings; an enrolled
    // destination gives none.
    if (!r.destinationEnrolmentKnown) {
        r.warnings.append(QStringLiteral(
            "Unable to check whether the destination computer is enrolled in device management."));
    } else if (!r.destinationMDMEnrolled) {
        r.warnings.append(QStringLiteral(
            "Destination computer is not enrolled in device management. Migration will continue but admin policy "
            "won't apply."));
    }
    if (!r.browsersClosed) {
        r.warnings.append(QStringLiteral("Browsers still running: ") + r.runningBrowsers.join(QStringLiteral(", "))
                          + QStringLiteral(". Quit them before migrating browser data."));
    }
    if (!r.sourcePowerConnected) {
        r.warnings.append(
            QStringLiteral("This computer is on battery. Connect to AC before starting — sleep mid-transfer will pause it."));
    }
    return r;
}

} // namespace
} // namespace readiness

// Leaves isReadable empty, so `measure` falls back to the access() check. The home is
// AppPaths::movedHome(), asked anew at each run.
PreflightChecker::Probes PreflightChecker::systemProbes(std::function<QStringList()> runningApplicationIDs)
{
    return Probes{
        [] { return AppPaths::movedHome(); },
        [] { return PowerSupply().isOnACPower(); },
        std::move(runningApplicationIDs),
    };
}

PreflightChecker::PreflightChecker(Probes probes, QObject* parent)
    : QObject(parent)
    , m_probes(std::move(probes))
{
}

// Takes a size that is already measured and runs it through the task-taking overload, so both
// overloads share one path and one generation counter.
QCoro::Task<> PreflightChecker::run(quint64 manifestSize, std::optional<bool> destinationEnrolled,
                                    std::optional<VolumeCapacity> destinationSpace,
                                    std::optional<QString> destinationRefusal)
{
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QCoro::Task<> running = run(readiness::ready(manifestSize), destinationEnrolled, destinationSpace,
                                std::move(destinationRefusal));
    co_await std::move(running);
}

QCoro::Task<> PreflightChecker::run(QCoro::Task<quint64> measuringManifest, std::optional<bool> destinationEnrolled,
                                    std::optional<VolumeCapacity> destinationSpace,
                                    std::optional<QString> destinationRefusal)
{
    // Taken before the first suspension. Every later check compares it with the member, so only
    // the newest run may publish.
    const quint64 generation = ++m_generation;
    // Set before the manifest is awaited, so the checks count as running while the manifest is
    // being built. A superseded run leaves turning this back off to the run that overtook it.
    setRunning(true);
    // Becomes null if the checker is destroyed while suspended. It is tested first, so
    // m_generation is read only on a living object.
    QPointer<PreflightChecker> self(this);
    std::optional<quint64> measuredSize;
    QString unmeasured;
    // Only a std::exception is caught; its what() text becomes the reason for the blocker.
    try {
        measuredSize = co_await std::move(measuringManifest);
    } catch (const std::exception& error) {
        unmeasured = QString::fromUtf8(error.what());
    }
    if (!self || generation != m_generation)
        co_return;
    if (!measuredSize) {
        // What would move is not known: nothing can be judged against it, and it must not start.
        qCWarning(lcPreflight, "What moves could not be measured: %s", Log::privateUtf8(unmeasured).constData());
        // Resets the result to the start values, so no figures from an earlier run remain. For
        // example, if what() is "disk error", the only blocker is "What moves could not be
        // measured: disk error".
        m_result = PreflightResult();
        m_result.blockers.append(QStringLiteral("What moves could not be measured: ") + unmeasured);
        Q_EMIT resultChanged();
        setRunning(false);
        setHasRun(true);
        co_return;
    }
    const quint64 manifestSize = *measuredSize;

    // Asked here on the main thread, before the hop to the pool, because the probe contract says
    // runningApplicationIDs runs there.
    QStringList browsers = readiness::runningBrowserNames(m_probes.runningApplicationIDs());
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    const QString home = m_probes.homeFolder();
    // The lambda captures copies of the probes and the home, so the pool thread never reads the
    // checker's members.
    QFuture<readiness::Measurements> measuring = QtConcurrent::run(
        BackgroundWork::pool(), [probes = m_probes, home] { return readiness::measure(probes, home); });
    const readiness::Measurements measured = co_await measuring;
    // A checker that is gone, or a later run, leaves the result to whoever is still current.
    if (!self || generation != m_generation)
        co_return;

    m_result = readiness::evaluate(manifestSize, destinationEnrolled, destinationSpace, destinationRefusal, measured,
                                   std::move(browsers));
    // The result is published before isRunning and hasRun change, so anything reacting to those
    // flags already sees the new result.
    Q_EMIT resultChanged();
    qCInfo(lcPreflight, "Preflight complete: blockers=%ld, warnings=%ld", long(m_result.blockers.size()),
           long(m_result.warnings.size()));
    setRunning(false);
    setHasRun(true);
}

// Goes through updateProperty, passing the notify signal of this property.
void PreflightChecker::setRunning(bool value)
{
    updateProperty(this, m_isRunning, value, &PreflightChecker::isRunningChanged);
}

void PreflightChecker::setHasRun(bool value)
{
    updateProperty(this, m_hasRun, value, &PreflightChecker::hasRunChanged);
}

} // namespace zuvo
