#pragma once

#include "DataCategories/Preflight/PreflightResult.h"
#include "Platform/VolumeCapacity.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zuvo {

// The health checks run before a migration: blockers (the migration must not start) and
// warnings (the user should know), with the measured values behind them. The destination's
// free space and its enrolment in device management come from the destination itself; power and
// running browsers are this machine's. Lives on the main thread; the measuring runs on the
// thread pool.
class PreflightChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool hasRun READ hasRun NOTIFY hasRunChanged)

public:
    // What the checks measure on this machine; tests give fakes. All but
    // `runningApplicationIDs` are called on a pool thread.
    struct Probes {
        // The home this computer moves, asked at each run.
        std::function<QString()> homeFolder;
        std::function<bool()> isOnACPower;
        // Identifiers of the running applications; called on the main thread.
        std::function<QStringList()> runningApplicationIDs;
        // Whether the home can be read, asked off the main thread; none: whether this process
        // may read the folder.
        std::function<bool(const QString& home)> isReadable;
    };

    // The home this computer moves and its power supplies, with the running applications as the
    // applications layer lists them.
    static Probes systemProbes(std::function<QStringList()> runningApplicationIDs);

    explicit PreflightChecker(Probes probes, QObject* parent = nullptr);

    // The last finished run's outcome; before the first, the start values with nothing measured.
    const PreflightResult& result() const { return m_result; }
    bool isRunning() const { return m_isRunning; }
    bool hasRun() const { return m_hasRun; }

    // Runs every check for a manifest of `manifestSize` bytes. `destinationEnrolled` and
    // `destinationSpace` are what the destination reported of its enrolment in device management
    // and of its home's file system; without them neither is known, and a warning says so.
    // `destinationRefusal` is why the destination cannot receive into its account, as it said: a
    // blocker. When runs overlap, the latest one publishes.
    QCoro::Task<> run(quint64 manifestSize, std::optional<bool> destinationEnrolled,
                      std::optional<VolumeCapacity> destinationSpace,
                      std::optional<QString> destinationRefusal = std::nullopt);
    // The same for the manifest `manifestSize` measures; the checks count as running from the
    // call on, while the manifest is built. When it cannot be measured, the result is a blocker
    // that says so, with why.
    QCoro::Task<> run(QCoro::Task<quint64> manifestSize, std::optional<bool> destinationEnrolled,
                      std::optional<VolumeCapacity> destinationSpace,
                      std::optional<QString> destinationRefusal = std::nullopt);

Q_SIGNALS:
    // Fires on every finished run, whether the result changed or not.
    void resultChanged();
    void isRunningChanged();
    void hasRunChanged();

private:
    void setRunning(bool value);
    void setHasRun(bool value);

    Probes m_probes;
    PreflightResult m_result;
    bool m_isRunning = false;
    bool m_hasRun = false;
    quint64 m_generation = 0;
};

} // namespace zuvo
