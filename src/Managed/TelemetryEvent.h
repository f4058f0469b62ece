#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace zuvo {

struct ManagedDeploymentConfig;
struct MigrationOutcome;
struct PreFlightReport;
class TransferProgress;

// One step of a managed migration as telemetry reports it: the event's name and its details.
// The catalogue below is every event a managed machine sends; details are texts, numbers in
// decimal without separators.
struct TelemetryEvent {
    QString name;
    std::map<QString, QString> details;

    bool operator==(const TelemetryEvent&) const = default;

    // The first step, on either role: the role, the migration source and whether enrolment is
    // required, as the profile sets them.
    static TelemetryEvent start(const ManagedDeploymentConfig& config);
    // The profile lacks required keys; the names are joined by "," without spaces.
    static TelemetryEvent missingKeys(const QStringList& keys);
    // This machine failed the enrolment test, with the test's reason.
    static TelemetryEvent attestationFailed(const QString& reason);
    // The account the profile's principal names is not there to receive into, with why; the
    // destination stops before looking for its source.
    static TelemetryEvent accountMissing(const QString& reason);
    // The destination started looking for its source.
    static TelemetryEvent awaitingPeer();
    // No eligible source appeared in time.
    static TelemetryEvent discoveryTimeout();
    // Connecting to the chosen source, or proving the pairing secret to it, failed; with the
    // error's user-facing text.
    static TelemetryEvent pairingFailed(const QString& errorDescription);
    // No transfer session appeared in time.
    static TelemetryEvent pairingTimeout();
    // Connected and the engine made; with the source's host name as discovered.
    static TelemetryEvent ready(const QString& peerHostname);
    // The engine is about to run.
    static TelemetryEvent transferStart();
    // The transfer ended without error, cancellation, mismatch or anything left behind.
    static TelemetryEvent complete(const TransferProgress& progress);
    // The transfer ended, but something was left behind while the rest landed: the files and
    // bytes moved, as complete() tells them, the numbers of files that failed ("failed"), of
    // entries still on the source that did not move ("notMoved") and of issues of a category
    // ("issues"), as `outcome` counts them, of files the conflict policy kept as the destination
    // had them though the source's differ ("kept"), and `reason`, as shown.
    static TelemetryEvent partial(const TransferProgress& progress, const MigrationOutcome& outcome,
                                  const QString& reason, qsizetype kept = 0);
    // The transfer ended otherwise: its error, or without one the sentence of its outcome, and
    // the number of files whose hashes differed.
    static TelemetryEvent failed(const TransferProgress& progress);
    // The migration failed, with why (as shown) and the number of files whose hashes differed.
    // Every failure of a managed migration ends with this event, after its step's own if any.
    static TelemetryEvent failed(const QString& error, qsizetype mismatches = 0);
    // The source started advertising.
    static TelemetryEvent sourceAdvertising();
    // A pre-flight scan finished while managed mode runs: its totals.
    static TelemetryEvent preflightScanned(const PreFlightReport& report);
};

} // namespace zuvo
