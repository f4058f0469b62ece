/*
 * Builds each TelemetryEvent of a managed migration from what a step has at hand: a profile, a
 * list of keys, a reason text, a transfer's progress and outcome, or a pre-flight report. Each
 * factory goes through event(), which prefixes the step's name with "managed." and keeps the
 * details as a map of texts. Numbers, flags and enum values are therefore turned into text here,
 * before they are stored. The map keeps its keys sorted, whatever order they are listed in.
 */
#include "Managed/TelemetryEvent.h"

#include "App/MigrationOutcome.h"
#include "ConfigurationProfile/ManagedDeploymentConfig.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "Transfer/Model/TransferProgress.h"

namespace zuvo {

namespace {

// Turns a step such as "ready" into the event named "managed.ready"; without details the map stays
// empty.
TelemetryEvent event(const char* step, std::map<QString, QString> details = {})
{
    return {QStringLiteral("managed.") + QLatin1String(step), std::move(details)};
}

// Spells a flag as the words "true" or "false", never as 1 or 0.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

TelemetryEvent TelemetryEvent::start(const ManagedDeploymentConfig& config)
{
    return event("start", {
                              {QStringLiteral("role"), enumToString(config.deploymentRole)},
                              {QStringLiteral("source"), enumToString(config.migrationSource)},
                              {QStringLiteral("requireManagedSource"), boolText(config.requireManagedSource)},
                          });
}

// For the keys "tenant" and "site" the detail reads "tenant,site"; a name listed twice appears
// twice.
TelemetryEvent TelemetryEvent::missingKeys(const QStringList& keys)
{
    return event("missing_keys", {{QStringLiteral("keys"), keys.join(QLatin1Char(','))}});
}

TelemetryEvent TelemetryEvent::attestationFailed(const QString& reason)
{
    return event("attestation_failed", {{QStringLiteral("reason"), reason}});
}

TelemetryEvent TelemetryEvent::accountMissing(const QString& reason)
{
    return event("account_missing", {{QStringLiteral("reason"), reason}});
}

TelemetryEvent TelemetryEvent::awaitingPeer()
{
    return event("awaiting_peer");
}

TelemetryEvent TelemetryEvent::discoveryTimeout()
{
    return event("discovery_timeout");
}

TelemetryEvent TelemetryEvent::pairingFailed(const QString& errorDescription)
{
    return event("pairing_failed", {{QStringLiteral("err"), errorDescription}});
}

TelemetryEvent TelemetryEvent::pairingTimeout()
{
    return event("pairing_timeout");
}

TelemetryEvent TelemetryEvent::ready(const QString& peerHostname)
{
    return event("ready", {{QStringLiteral("peer"), peerHostname}});
}

TelemetryEvent TelemetryEvent::transferStart()
{
    return event("transfer_start");
}

TelemetryEvent TelemetryEvent::complete(const TransferProgress& progress)
{
    // The whole transfer's figures, as both sides settled them: files and bytes an earlier run
    // moved count too.
    const TransferAccount account = progress.account();
    return event("complete", {
                                 {QStringLiteral("files"), QString::number(account.filesCompleted)},
                                 {QStringLiteral("bytes"), QString::number(account.bytesTransferred)},
                             });
}

// Unlike failed(progress), this takes the outcome from its caller instead of deriving it from
// `progress`, so both must describe the same transfer for the figures to agree.
TelemetryEvent TelemetryEvent::partial(const TransferProgress& progress, const MigrationOutcome& outcome,
                                       const QString& reason, qsizetype kept)
{
    const TransferAccount account = progress.account();
    return event("partial", {
                                {QStringLiteral("files"), QString::number(account.filesCompleted)},
                                {QStringLiteral("bytes"), QString::number(account.bytesTransferred)},
                                {QStringLiteral("failed"), QString::number(outcome.fileIssueCount)},
                                {QStringLiteral("notMoved"), QString::number(outcome.leftBehindCount)},
                                {QStringLiteral("issues"), QString::number(outcome.categoryIssueCount)},
                                {QStringLiteral("kept"), QString::number(kept)},
                                {QStringLiteral("error"), reason},
                            });
}

TelemetryEvent TelemetryEvent::failed(const TransferProgress& progress)
{
    // The outcome is computed even when the progress carries an error, because value_or() takes
    // its fallback as an evaluated argument; its mismatch count is reported either way.
    const MigrationOutcome outcome = MigrationOutcome::of(progress);
    return failed(progress.error().value_or(outcome.statusMessage()), outcome.mismatchCount);
}

TelemetryEvent TelemetryEvent::failed(const QString& error, qsizetype mismatches)
{
    // Both failed() overloads end here, so every failure event carries exactly the two keys
    // "error" and "mismatches".
    return event("failed", {{QStringLiteral("error"), error}, {QStringLiteral("mismatches"), QString::number(mismatches)}});
}

TelemetryEvent TelemetryEvent::sourceAdvertising()
{
    return event("source_advertising");
}

TelemetryEvent TelemetryEvent::preflightScanned(const PreFlightReport& report)
{
    // Ghost files are reported as one total, accumulated in a qint64: summaries with counts 3 and
    // 4 give "7".
    qint64 ghostFiles = 0;
    for (const GhostFileSummary& ghost : report.ghostFiles)
        ghostFiles += ghost.count;
    // Conflicts and staged preferences are reported only as counts of their entries, not by name;
    // the connection type goes through enumToString, like the profile's settings in start().
    return event("preflight_scanned", {
                                          {QStringLiteral("totalFiles"), QString::number(report.totalFiles)},
                                          {QStringLiteral("totalBytes"), QString::number(report.totalBytes)},
                                          {QStringLiteral("excludedFiles"), QString::number(report.excludedFiles)},
                                          {QStringLiteral("excludedBytes"), QString::number(report.excludedBytes)},
                                          {QStringLiteral("estimatedSecs"), QString::number(report.estimatedSeconds)},
                                          {QStringLiteral("conflicts"), QString::number(report.conflicts.size())},
                                          {QStringLiteral("ghostFiles"), QString::number(ghostFiles)},
                                          {QStringLiteral("stagedPrefs"), QString::number(report.stagedPrefs.size())},
                                          {QStringLiteral("connection"), enumToString(report.connectionType)},
                                      });
}

} // namespace zuvo
