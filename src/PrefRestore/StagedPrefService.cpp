/*
 * Turns received application-data files into staged bundles and decides when they are applied.
 * Completed transfer items are grouped by the bundle key AppPrefMapper gives them, each group goes
 * to PrefStager::stage, and bundles go to PrefStager::apply when a trigger application is reported
 * or the user asks. Since start(), m_stagedSinceStart records which received file went to which
 * bundle, and m_placedSinceStart which of those an automatic apply put in place, so withdrawStaged
 * can take back what a cancelled run staged. After each change the staged list is reread from the
 * store rather than patched by hand.
 */
#include "PrefRestore/StagedPrefService.h"

#include "Platform/Log.h"
#include "Platform/PathText.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/Model/CategoryID.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcStagedPrefService, "StagedPrefService")

namespace {

// Beyond this a window outlives any date a record can hold.
constexpr qint64 kMaxWindowDays = 3'660'000;

} // namespace

// Replaces whatever callbacks the two watchers held; the QPointer guard makes a callback that
// fires after the service is destroyed do nothing instead of touching a dead object.
StagedPrefService::StagedPrefService(PrefStager& stager, AppInstallWatcher& watcher, HomebrewWatcher& homebrew,
                                     QObject* parent)
    : QObject(parent)
    , m_stager(stager)
    , m_watcher(watcher)
    , m_homebrew(homebrew)
{
    // Both watchers deliver from the event loop, after the code that found the application.
    QPointer<StagedPrefService> self(this);
    // The second argument is ignored; only the application identifier is matched against bundle
    // triggers.
    m_watcher.onAppAppeared = [self](const QString& bundleID, const QString&) {
        if (self)
            self->handleAppAppeared(bundleID);
    };
    m_homebrew.onBrewDetected = [self](const QString& path) {
        if (self)
            self->setHomebrewDetectedAt(path);
    };
}

void StagedPrefService::setRestoreMode(PrefRestoreMode mode)
{
    updateProperty(this, m_restoreMode, mode, &StagedPrefService::restoreModeChanged);
}

void StagedPrefService::setRestoreWindowDays(qint64 days)
{
    updateProperty(this, m_restoreWindowDays, days, &StagedPrefService::restoreWindowDaysChanged);
}

// Always fed a fresh listStaged(), so m_staged mirrors the store on disk, including bundles staged
// by earlier runs.
void StagedPrefService::setStaged(const QList<StagedPrefBundle>& bundles)
{
    updateProperty(this, m_staged, bundles, &StagedPrefService::stagedChanged);
}

void StagedPrefService::setMdmIncomingApps(const QList<MDMAppManifest::IncomingApp>& apps)
{
    updateProperty(this, m_mdmIncomingApps, apps, &StagedPrefService::mdmIncomingAppsChanged);
}

void StagedPrefService::setHomebrewDetectedAt(const std::optional<QString>& path)
{
    updateProperty(this, m_homebrewDetectedAt, path, &StagedPrefService::homebrewDetectedAtChanged);
}

// The since-start bookkeeping is cleared first, so a later cancel only withdraws what is staged
// after this call; expired bundles are discarded before listing, so the list never shows them.
void StagedPrefService::start()
{
    m_stagedSinceStart.clear();
    m_placedSinceStart.clear();
    // Unset means not yet checked; it is filled by the first staging after this start.
    m_storeWasThere.reset();
    const QStringList expired = m_stager.discardExpired();
    if (!expired.isEmpty())
        qCInfo(lcStagedPrefService, "Discarded %lld expired bundle(s) on startup", qlonglong(expired.size()));
    setStaged(m_stager.listStaged());
    // Each watched root is scanned before watching begins, which reports the applications already
    // installed before new ones are watched for.
    for (const QString& root : m_watcher.watchedPaths())
        m_watcher.scanRoot(root);
    m_watcher.startWatching();
    m_homebrew.start();
}

// Only keeps the manifest's app list for display; nothing is staged or applied here.
void StagedPrefService::registerMDMManifest(const MDMAppManifest& manifest)
{
    setMdmIncomingApps(manifest.apps);
    qCInfo(lcStagedPrefService, "MDM manifest registered: %lld incoming app(s)", qlonglong(manifest.apps.size()));
}

// Parameters are taken by value so the coroutine frame owns them for as long as it runs.
QCoro::Task<> StagedPrefService::absorbCompletedFiles(QString categoryID, QList<TransferManifest::FileItem> items)
{
    // Any other category is ignored; in immediate mode the files stay where the transfer wrote
    // them.
    if (categoryID != CategoryID::applicationData)
        co_return;
    if (m_restoreMode == PrefRestoreMode::immediate) {
        qCInfo(lcStagedPrefService, "Pref restore mode = immediate; %lld prefs left in place",
               qlonglong(items.size()));
        co_return;
    }
    stageApplicationData(items);
}

void StagedPrefService::stageApplicationData(const QList<TransferManifest::FileItem>& items)
{
    // A file the store placed once is the user's: a later transfer that writes it again leaves
    // it where it is.
    const QStringList placedList = m_stager.placedDestinations();
    // A set gives constant-time lookups for each received item below.
    const QSet<QString> placed(placedList.begin(), placedList.end());
    QList<Group> groups;
    QHash<QString, qsizetype> groupByKey;
    // An item is skipped when not completed, already placed by an apply, refused by the path rule,
    // or missing on disk, so only files that really landed in the home are staged.
    for (const TransferManifest::FileItem& item : items) {
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        const QString& path = item.placementPath();
        if (placed.contains(path))
            continue;
        const auto absolute = m_stager.resolve(path);
        if (!absolute || !QFileInfo::exists(*absolute))
            continue;
        AppPrefMapper::Classification classification = AppPrefMapper::classify(path);
        // Nothing would ever apply such a bundle by itself: the file stays where it landed.
        if (classification.bundleKey == QLatin1String(AppPrefMapper::kUnclassifiedKey))
            continue;
        PrefStager::StageInput input{*absolute, path, item.size, item.permissionBits()};
        // groupByKey maps a key to its index in groups, so files of one application gather into
        // one stage call while groups keep first-seen order; e.g. items A (key k1), B (k2), C (k1)
        // give groups [k1: A, C] and [k2: B].
        if (const auto found = groupByKey.constFind(classification.bundleKey); found != groupByKey.constEnd()) {
            groups[*found].inputs.append(std::move(input));
            groups[*found].items.append(item.relativePath);
        } else {
            groupByKey.insert(classification.bundleKey, groups.size());
            groups.append({std::move(classification), {std::move(input)}, {item.relativePath}});
        }
    }

    // Checked once per start, before the first stage can create the root, so withdrawStaged knows
    // whether the root existed before this start's staging.
    if (!groups.isEmpty() && !m_storeWasThere)
        m_storeWasThere = QFileInfo::exists(m_stager.stagingRoot());
    QList<StagedPrefBundle> newlyStaged;
    for (const Group& group : std::as_const(groups)) {
        const AppPrefMapper::Classification& c = group.classification;
        // A failing group is logged and skipped while the others still stage; its files get no
        // m_stagedSinceStart entries, so a cancel will not try to withdraw them.
        try {
            StagedPrefBundle bundle =
                m_stager.stage(c.bundleKey, c.displayName, c.triggers, group.inputs, restoreWindow(), false);
            qCInfo(lcStagedPrefService, "Staged %lld files under %s", qlonglong(bundle.entries.size()),
                   qUtf8Printable(c.bundleKey));
            // Relies on inputs and items being parallel: received path i maps to the bundle key
            // and the destination of input i.
            for (qsizetype i = 0; i < group.inputs.size(); ++i)
                m_stagedSinceStart.insert(group.items.at(i), {c.bundleKey, group.inputs.at(i).destinationRelativePath});
            newlyStaged.append(std::move(bundle));
        } catch (const std::exception& e) {
            qCCritical(lcStagedPrefService, "Stage failed for %s: %s", qUtf8Printable(c.bundleKey),
                       Log::privateUtf8(QString::fromUtf8(e.what())).constData());
        }
    }
    setStaged(m_stager.listStaged());

    for (const QString& root : m_watcher.watchedPaths()) {
        if (QFileInfo::exists(root))
            m_watcher.scanRoot(root);
    }

    // An application reported before its preferences arrived is not reported again in this
    // process: its bundle is applied now rather than left waiting.
    if (m_restoreMode == PrefRestoreMode::manual)
        return;
    // A bundle is applied if any trigger was reported; e.g. triggers [x, y] with only y seen still
    // apply it. The list is reread only when something was applied.
    bool applied = false;
    for (const StagedPrefBundle& bundle : std::as_const(newlyStaged)) {
        const bool installed = std::any_of(bundle.triggers.begin(), bundle.triggers.end(),
                                           [this](const QString& trigger) { return m_watcher.hasReported(trigger); });
        if (!installed)
            continue;
        applyAutomatically(bundle);
        applied = true;
    }
    if (applied)
        setStaged(m_stager.listStaged());
}

// Reads bundles from the store rather than m_staged, so bundles staged by earlier runs match too;
// in manual mode it only refreshes the list.
void StagedPrefService::handleAppAppeared(const QString& bundleID)
{
    QList<StagedPrefBundle> matching;
    for (const StagedPrefBundle& bundle : m_stager.listStaged()) {
        if (bundle.triggers.contains(bundleID))
            matching.append(bundle);
    }
    if (matching.isEmpty())
        return;
    qCInfo(lcStagedPrefService, "App appeared: %s — %lld bundle(s) match", qUtf8Printable(bundleID),
           qlonglong(matching.size()));
    if (m_restoreMode != PrefRestoreMode::manual) {
        for (const StagedPrefBundle& bundle : std::as_const(matching))
            applyAutomatically(bundle);
    }
    setStaged(m_stager.listStaged());
}

// Placements are recorded before apply runs, so a destination counts as placed even when apply
// fails partway; failures are logged and swallowed.
void StagedPrefService::applyAutomatically(const StagedPrefBundle& bundle)
{
    // What was staged since the start, also what a failure midway placed: a cancel undoes it.
    QSet<QString> stagedNow;
    for (const StagedFile& file : std::as_const(m_stagedSinceStart))
        stagedNow.insert(file.destination);
    // Only destinations staged since this start are recorded; e.g. if this start staged ~/a and
    // the bundle holds ~/a and ~/b from an earlier run, only ~/a is appended, so a cancel never
    // forgets the older placement.
    for (const StagedPrefEntry& entry : bundle.entries) {
        if (stagedNow.contains(entry.destinationRelativePath))
            m_placedSinceStart.append(entry.destinationRelativePath);
    }
    try {
        m_stager.apply(bundle.id, PrefStager::ApplyConflict::replace);
    } catch (const std::exception& e) {
        qCCritical(lcStagedPrefService, "Apply failed for %s: %s", qUtf8Printable(bundle.id),
                   Log::privateUtf8(QString::fromUtf8(e.what())).constData());
    }
}

// Groups the cancelled files by bundle in first-seen order, calls PrefStager::withdraw once per
// bundle, and maps its outcomes back to the received files by position.
QCoro::Task<QList<HandedOverFile::Withdrawn>> StagedPrefService::withdrawStaged(QList<HandedOverFile> files)
{
    using Withdrawn = HandedOverFile::Withdrawn;
    // By bundle, the files to take back and what each is in the account of the run.
    QHash<QString, QList<PrefStager::Withdrawal>> byBundle;
    QHash<QString, QStringList> itemsByBundle;
    QStringList bundleOrder;
    for (const HandedOverFile& file : std::as_const(files)) {
        // Files not staged since this start are skipped and get no outcome at all.
        const auto staged = m_stagedSinceStart.constFind(file.relativePath);
        if (staged == m_stagedSinceStart.constEnd())
            continue;
        if (!byBundle.contains(staged->bundleKey))
            bundleOrder.append(staged->bundleKey);
        byBundle[staged->bundleKey].append({staged->destination, file.landed});
        itemsByBundle[staged->bundleKey].append(file.relativePath);
    }
    QList<Withdrawn> withdrawn;
    for (const QString& key : std::as_const(bundleOrder)) {
        const QStringList items = itemsByBundle.value(key);
        QList<PrefStager::Withdrawn> outcomes;
        // If withdraw throws, every file of that bundle is reported failed with the exception
        // text, and the remaining bundles are still processed.
        try {
            outcomes = m_stager.withdraw(key, byBundle.value(key));
        } catch (const std::exception& e) {
            qCCritical(lcStagedPrefService, "Taking back %s failed: %s", qUtf8Printable(key),
                       Log::privateUtf8(QString::fromUtf8(e.what())).constData());
            for (const QString& item : items)
                withdrawn.append({item, Withdrawn::Outcome::failed, QString::fromUtf8(e.what())});
            continue;
        }
        // withdraw gives one outcome per withdrawal in order, so index i matches items.at(i);
        // notHeld adds nothing, leaving that file to the run where it landed.
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            const PrefStager::Withdrawn& outcome = outcomes.at(i);
            // The stored path is shown to the user as a tilde path under the home.
            const QString held = PathText::tildePath(outcome.stagedPath, m_stager.homeFolder());
            switch (outcome.outcome) {
            case PrefStager::Withdrawn::Outcome::removed:
                withdrawn.append({items.at(i), Withdrawn::Outcome::removed, {}});
                break;
            case PrefStager::Withdrawn::Outcome::changed:
                withdrawn.append({items.at(i), Withdrawn::Outcome::kept,
                                  QStringLiteral("Held back for its application and changed since it landed: "
                                                 "left, never to be applied, at ")
                                      + held});
                break;
            case PrefStager::Withdrawn::Outcome::failed:
                withdrawn.append({items.at(i), Withdrawn::Outcome::failed,
                                  outcome.reason + QStringLiteral(", at ") + held});
                break;
            case PrefStager::Withdrawn::Outcome::notHeld:
                break;
            }
        }
    }
    // Every named file leaves the bookkeeping whatever its outcome; then m_placedSinceStart is
    // handed to forgetPlaced and emptied in one step. The root is removed only when this start's
    // staging found it absent, since an unset m_storeWasThere compares unequal to false, and
    // QDir::rmdir removes only an empty folder.
    for (const HandedOverFile& file : std::as_const(files))
        m_stagedSinceStart.remove(file.relativePath);
    // What was applied by itself meanwhile lies where the run placed it, which removes it.
    m_stager.forgetPlaced(std::exchange(m_placedSinceStart, {}));
    // A store this run's staging made goes when nothing is left in it.
    if (m_storeWasThere == false)
        QDir().rmdir(m_stager.stagingRoot());
    setStaged(m_stager.listStaged());
    co_return withdrawn;
}

// Works in any restore mode; unlike applyAutomatically it records nothing in m_placedSinceStart,
// and on failure the list is not reread.
bool StagedPrefService::applyManually(const QString& bundleKey)
{
    try {
        m_stager.apply(bundleKey, PrefStager::ApplyConflict::replace);
    } catch (const std::exception& e) {
        qCCritical(lcStagedPrefService, "Manual apply of %s failed: %s", qUtf8Printable(bundleKey),
                   Log::privateUtf8(QString::fromUtf8(e.what())).constData());
        return false;
    }
    setStaged(m_stager.listStaged());
    return true;
}

// Negative days give a zero window; e.g. 7 days gives 7 × 86,400 = 604,800 seconds, and the upper
// clamp keeps 3,660,000 × 86,400 ≈ 3.16e11 seconds well within qint64.
std::chrono::seconds StagedPrefService::restoreWindow() const
{
    return std::chrono::seconds(std::clamp<qint64>(m_restoreWindowDays, 0, kMaxWindowDays) * 24 * 3600);
}

} // namespace zuvo
