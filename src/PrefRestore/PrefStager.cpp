/*
 * Keeps received preference files in a staging store under m_root. Each bundle key has its own
 * folder, which holds the files at their home-relative paths plus a JSON record, and a list of
 * placed destinations sits at the root. stage validates the key and every destination before it
 * touches the disk, then moves the files in and writes the record last. readBundle is the check
 * every reader goes through: it rejects a record whose id or staged paths do not match its folder.
 * apply moves the files to their home destinations, and withdraw deletes staged files that are
 * unchanged since staging. discardExpired drops bundles whose expiry has passed by the injected
 * Clock.
 */
#include "PrefRestore/PrefStager.h"

#include "Platform/AtomicFile.h"
#include "Platform/Log.h"
#include "Platform/PathPrefix.h"
#include "Platform/SystemErrorText.h"
#include "PrefRestore/PrefStagerError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcPrefStager, "PrefStager")

namespace fs = std::filesystem;

namespace {

fs::path fsPath(const QString& path)
{
    // encodeName converts to the local file-name encoding, so that non-ASCII names reach the
    // filesystem as the platform expects.
    return fs::path(QFile::encodeName(path).toStdString());
}

[[noreturn]] void refuse(const QString& what)
{
    // Callers see invalid input as a std::system_error with EINVAL and this message.
    throw std::system_error(EINVAL, std::generic_category(), what.toStdString());
}

// A rename within one volume; across volumes a copy, after which the source goes.
void moveFile(const fs::path& from, const fs::path& to)
{
    std::error_code renamed;
    // Any rename error, not only a cross-volume one, falls through to the copy. A failed copy
    // throws and leaves the source in place. A failed removal afterwards leaves the file in both
    // places.
    fs::rename(from, to, renamed);
    if (!renamed)
        return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    std::error_code ignored;
    fs::remove(from, ignored);
}

bool existsAt(const fs::path& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path, ignored));
}

// The latest expiry a record can hold: its dates have four-digit years.
const QDateTime& latestExpiry()
{
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    return latest;
}

} // namespace

QString PrefStager::stagingRootFor(const QString& homeFolder)
{
    // The store lives in a fixed folder directly under the given home.
    return homeFolder + QLatin1Char('/') + QLatin1String(ReceivedPathRule::kStagedPreferencesFolder);
}

PrefStager::PrefStager(const QString& stagingRoot, const QString& homeFolder, Clock& clock)
    : m_root(PathPrefix::normalised(QFileInfo(stagingRoot).absoluteFilePath()))
    , m_rule(homeFolder)
    , m_clock(clock)
{
}

std::optional<QString> PrefStager::resolve(const QString& tildePath) const
{
    auto resolved = m_rule.resolve(tildePath);
    // A destination that resolves to the home folder itself cannot be a file's place, so it is
    // refused.
    if (resolved && PathPrefix::normalised(*resolved) == m_rule.homeFolder())
        return std::nullopt;
    return resolved;
}

bool PrefStager::isValidBundleKey(const QString& key)
{
    // A hidden name is the store's own.
    if (key.isEmpty() || key.startsWith(QLatin1Char('.')))
        return false;
    // Checking UCS-4 code points means a character outside the BMP is tested as one letter, not as
    // two surrogates.
    const QList<uint> characters = key.toUcs4();
    return std::all_of(characters.begin(), characters.end(), [](uint c) {
        return QChar::isLetterOrNumber(char32_t(c)) || c == '.' || c == '-' || c == '_';
    });
}

QString PrefStager::folderOf(const QString& key) const
{
    return m_root + QLatin1Char('/') + key;
}

std::optional<QString> PrefStager::storedRelativePath(const QString& destination) const
{
    if (!resolve(destination))
        return std::nullopt;
    // A well-formed destination is "~/" and components that are neither empty nor "..".
    const QString relative = destination.mid(2);
    // A file staged under the record's name at the top of the folder would overwrite the record,
    // so that destination is refused.
    if (relative == QLatin1String(kRecordName))
        return std::nullopt;
    return relative;
}

StagedPrefBundle PrefStager::stage(const QString& bundleKey, const QString& displayName, const QStringList& triggers,
                                   const QList<StageInput>& files, std::chrono::seconds restoreWindow,
                                   bool originatedFromMDM)
{
    if (!isValidBundleKey(bundleKey))
        refuse(QStringLiteral("Invalid bundle key"));
    QStringList relatives;
    relatives.reserve(files.size());
    // Every destination is checked before anything moves, so a refused file leaves no partly
    // staged bundle.
    for (const StageInput& file : files) {
        const auto relative = storedRelativePath(file.destinationRelativePath);
        if (!relative)
            refuse(QStringLiteral("Refused destination ") + file.destinationRelativePath);
        relatives.append(*relative);
    }

    AppPaths::ensureFolder(m_root, 0700);
    const QString folder = folderOf(bundleKey);
    const fs::path folderPath = fsPath(folder);
    std::error_code ignored;
    // Anything but a real folder in the bundle's place (a link, a file) is replaced, so that
    // nothing is staged outside the store.
    const fs::file_status status = fs::symlink_status(folderPath, ignored);
    if (fs::exists(status) && !fs::is_directory(status))
        fs::remove(folderPath);
    // Without an error_code, a failure here throws out of stage before any file has moved.
    fs::create_directories(folderPath);

    QList<StagedPrefEntry> entries;
    entries.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const StageInput& file = files[i];
        const QString stagedPath = folder + QLatin1Char('/') + relatives[i];
        const fs::path staged = fsPath(stagedPath);
        fs::create_directories(staged.parent_path());
        // A file from an earlier staging of the same destination is replaced. remove_all also
        // clears a folder that sits in its place.
        if (existsAt(staged))
            fs::remove_all(staged, ignored);
        // The source is taken, not copied, whenever the rename succeeds.
        moveFile(fsPath(file.sourceAbsolutePath), staged);
        entries.append({stagedPath, file.destinationRelativePath, file.size, file.mode});
    }

    StagedPrefBundle bundle;
    bundle.id = bundleKey;
    bundle.displayName = displayName;
    bundle.triggers = triggers;
    bundle.entries = entries;
    // Records hold whole seconds; the record returned is the one read back later.
    bundle.stagedAt = QDateTime::fromSecsSinceEpoch(m_clock.now().toSecsSinceEpoch(), Qt::UTC);
    const qint64 window = restoreWindow.count();
    // Clamping keeps addSecs from going past year 9999. For example, a window of seconds::max()
    // yields latestExpiry(). A negative window gives an expiry before stagedAt, which
    // discardExpired drops on its next run.
    bundle.expiresAt = window >= bundle.stagedAt.secsTo(latestExpiry()) ? latestExpiry()
                                                                         : bundle.stagedAt.addSecs(window);
    bundle.originatedFromMDM = originatedFromMDM;
    // The record is written last. If staging stops before this point, the folder has no record,
    // and readBundle ignores it.
    writeManifest(bundle, folder);

    qCInfo(lcPrefStager, "Staged %lld files for %s", qlonglong(entries.size()), qUtf8Printable(bundleKey));
    return bundle;
}

QStringList PrefStager::apply(const QString& bundleKey, ApplyConflict onConflict)
{
    const auto bundle = readBundle(bundleKey);
    if (!bundle)
        throw PrefStagerError::unknownBundle(bundleKey);

    QStringList applied;
    QStringList placed;
    try {
        for (const StagedPrefEntry& entry : bundle->entries) {
            // A valid record has only destinations that resolve.
            const QString destination = *resolve(entry.destinationRelativePath);
            const fs::path target = fsPath(destination);
            fs::create_directories(target.parent_path());
            if (existsAt(target)) {
                if (onConflict == ApplyConflict::skip) {
                    qCInfo(lcPrefStager, "Skip existing %s", qUtf8Printable(destination));
                    continue;
                }
                // A folder in the file's place is not the user's to lose: only an empty one goes.
                fs::remove(target);
            }
            const fs::path staged = fsPath(entry.stagedPath);
            if (!existsAt(staged)) {
                qCCritical(lcPrefStager, "Staged file vanished: %s", qUtf8Printable(entry.stagedPath));
                // A vanished file is logged and skipped. The bundle folder is still removed at the
                // end.
                continue;
            }
            moveFile(staged, target);
            placed.append(entry.destinationRelativePath);
            if (entry.mode)
                ::chmod(QFile::encodeName(destination).constData(), mode_t(*entry.mode & 0777));
            applied.append(destination);
        }
    } catch (...) {
        // What was placed before the failure is the user's all the same.
        rememberPlaced(placed);
        throw;
    }
    // The placed list holds the tilde forms, not the absolute destinations.
    rememberPlaced(placed);

    std::error_code ignored;
    // Entries skipped for a conflict are deleted together with the folder and its record.
    fs::remove_all(fsPath(folderOf(bundleKey)), ignored);
    qCInfo(lcPrefStager, "Applied %s: %lld files", qUtf8Printable(bundleKey), qlonglong(applied.size()));
    return applied;
}

QStringList PrefStager::placedDestinations() const
{
    QFile file(m_root + QLatin1Char('/') + QLatin1String(kPlacedRecordName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing or undecodable record reads as an empty list.
    return json::tryDecode<QStringList>(file.readAll()).value_or(QStringList());
}

void PrefStager::rememberPlaced(const QStringList& destinations) const
{
    QStringList all = placedDestinations();
    const qsizetype known = all.size();
    for (const QString& destination : destinations) {
        if (!all.contains(destination))
            all.append(destination);
    }
    // The file is rewritten only when at least one new destination was added, and order of first
    // appearance is kept.
    if (all.size() == known)
        return;
    QString error;
    if (!AtomicFile::write(m_root + QLatin1Char('/') + QLatin1String(kPlacedRecordName),
                           json::encode(all, json::Format::Pretty), 0600, &error))
        qCWarning(lcPrefStager, "Cannot remember the placed files: %s", qUtf8Printable(error));
}

void PrefStager::forgetPlaced(const QStringList& destinations) const
{
    QStringList all = placedDestinations();
    const qsizetype known = all.size();
    all.removeIf([&destinations](const QString& destination) { return destinations.contains(destination); });
    if (all.size() == known)
        return;
    const QString record = m_root + QLatin1Char('/') + QLatin1String(kPlacedRecordName);
    // When the last destination is removed, the record file is deleted instead of being written as
    // an empty list.
    if (all.isEmpty()) {
        QFile::remove(record);
        return;
    }
    QString error;
    if (!AtomicFile::write(record, json::encode(all, json::Format::Pretty), 0600, &error))
        qCWarning(lcPrefStager, "Cannot forget the placed files: %s", qUtf8Printable(error));
}

QList<StagedPrefBundle> PrefStager::listStaged() const
{
    const QStringList names =
        QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QList<StagedPrefBundle> bundles;
    for (const QString& name : names) {
        if (auto bundle = readBundle(name))
            bundles.append(std::move(*bundle));
    }
    // A stable sort keeps bundles staged in the same second in name order.
    std::stable_sort(bundles.begin(), bundles.end(),
                     [](const StagedPrefBundle& a, const StagedPrefBundle& b) { return a.stagedAt < b.stagedAt; });
    return bundles;
}

void PrefStager::remove(const QString& bundleKey)
{
    if (!isValidBundleKey(bundleKey))
        refuse(QStringLiteral("Invalid bundle key"));
    const fs::path folder = fsPath(folderOf(bundleKey));
    // A missing bundle throws a filesystem_error with ENOENT. A link in the bundle's place counts
    // as present.
    if (!existsAt(folder))
        throw fs::filesystem_error("Cannot remove the staged bundle", folder,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // remove_all removes a symbolic link itself and leaves its target alone.
    fs::remove_all(folder);
}

QList<PrefStager::Withdrawn> PrefStager::withdraw(const QString& bundleKey, const QList<Withdrawal>& files)
{
    using Outcome = Withdrawn::Outcome;
    // Results line up with files by index. A request that matches no staged file, or any request
    // for an unknown bundle, keeps a default-constructed result.
    QList<Withdrawn> withdrawn(files.size());
    std::optional<StagedPrefBundle> bundle = readBundle(bundleKey);
    if (!bundle)
        return withdrawn;
    const QString folder = folderOf(bundleKey);
    QList<StagedPrefEntry> left;
    QStringList removed;
    for (const StagedPrefEntry& entry : std::as_const(bundle->entries)) {
        // Only the first request with a given destination is matched, so a duplicate request keeps
        // its default result.
        const auto file = std::find_if(files.cbegin(), files.cend(), [&entry](const Withdrawal& w) {
            return w.destinationRelativePath == entry.destinationRelativePath;
        });
        if (file == files.cend()) {
            left.append(entry);
            continue;
        }
        Withdrawn& outcome = withdrawn[file - files.cbegin()];
        outcome.stagedPath = entry.stagedPath;
        const QByteArray staged = QFile::encodeName(entry.stagedPath);
        struct stat status {};
        // lstat does not follow links. A file that is already gone (ENOENT) counts as removed.
        if (::lstat(staged.constData(), &status) != 0) {
            outcome.outcome = errno == ENOENT ? Outcome::removed : Outcome::failed;
            if (outcome.outcome == Outcome::failed)
                outcome.reason = systemErrorText();
        } else if (!S_ISREG(status.st_mode) || !(DiskState::of(status) == file->staged)) {
            outcome.outcome = Outcome::changed;
        } else if (::unlink(staged.constData()) != 0) {
            outcome.outcome = Outcome::failed;
            outcome.reason = systemErrorText();
        } else {
            outcome.outcome = Outcome::removed;
            removed.append(entry.stagedPath);
        }
    }
    // Nothing taken back is applied again, whatever stayed of it.
    std::error_code ignored;
    // Every matched entry leaves the record, whatever its outcome. When none remain, the record
    // itself is deleted.
    if (left.isEmpty()) {
        fs::remove(fsPath(folder + QLatin1Char('/') + QLatin1String(kRecordName)), ignored);
    } else {
        bundle->entries = left;
        writeManifest(*bundle, folder);
    }
    // The folders the files leave empty go, up to the bundle's own, which goes with its record.
    for (const QString& path : std::as_const(removed)) {
        // The walk climbs toward the bundle folder and stops at the first rmdir that fails. For
        // folder "/s/k" and file "/s/k/.config/a/f", it tries "/s/k/.config/a" and then
        // "/s/k/.config".
        for (QString above = path.left(path.lastIndexOf(QLatin1Char('/'))); above.size() > folder.size();
             above = above.left(above.lastIndexOf(QLatin1Char('/')))) {
            if (::rmdir(QFile::encodeName(above).constData()) != 0)
                break;
        }
    }
    if (left.isEmpty())
        ::rmdir(QFile::encodeName(folder).constData());
    qCInfo(lcPrefStager, "Took back %lld files of %s", qlonglong(removed.size()), qUtf8Printable(bundleKey));
    return withdrawn;
}

QStringList PrefStager::discardExpired()
{
    QStringList expired;
    for (const StagedPrefBundle& bundle : listStaged()) {
        // The clock is read once per bundle. A bundle whose expiry equals now is still kept.
        if (m_clock.now() <= bundle.expiresAt)
            continue;
        std::error_code ignored;
        fs::remove_all(fsPath(folderOf(bundle.id)), ignored);
        expired.append(bundle.id);
    }
    if (!expired.isEmpty())
        qCInfo(lcPrefStager, "Discarded %lld expired bundle(s)", qlonglong(expired.size()));
    return expired;
}

std::optional<StagedPrefBundle> PrefStager::readBundle(const QString& key) const
{
    if (!isValidBundleKey(key))
        return std::nullopt;
    const QString folder = folderOf(key);
    std::error_code ignored;
    // Not following links means a link to a folder is not accepted as a bundle.
    if (!fs::is_directory(fs::symlink_status(fsPath(folder), ignored)))
        return std::nullopt;
    QFile file(folder + QLatin1Char('/') + QLatin1String(kRecordName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto bundle = json::tryDecode<StagedPrefBundle>(file.readAll());
    // The id must match the folder name, so a record copied into another bundle's folder is
    // rejected.
    if (!bundle || bundle->id != key)
        return std::nullopt;
    for (const StagedPrefEntry& entry : std::as_const(bundle->entries)) {
        const auto relative = storedRelativePath(entry.destinationRelativePath);
        // Every staged path must equal the folder plus its relative path, so a record cannot point
        // apply or withdraw outside its own bundle.
        if (!relative || entry.stagedPath != folder + QLatin1Char('/') + *relative)
            return std::nullopt;
    }
    return bundle;
}

void PrefStager::writeManifest(const StagedPrefBundle& bundle, const QString& folder) const
{
    QString error;
    if (!AtomicFile::write(folder + QLatin1Char('/') + QLatin1String(kRecordName),
                           json::encode(bundle, json::Format::Pretty), 0600, &error)) {
        // The system error carries errno as the failed write left it, or EIO when errno is zero.
        const int code = errno != 0 ? errno : EIO;
        throw std::system_error(code, std::generic_category(), error.toStdString());
    }
}

} // namespace zuvo
