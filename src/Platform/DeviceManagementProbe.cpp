/*
 * Answers questions about device management and disk encryption from files, tools and sysfs at the
 * paths held in Locations, so tests can point every lookup at fixtures. Profile checks look for a
 * marker file, a non-empty profile store or a loaded managed-preferences file, and enrolment comes
 * from running the profiles tool. Disk encryption asks the encryption tool when it is executable.
 * Otherwise it finds the mount holding the folder in mountinfo and turns it into a major:minor
 * device number. It then walks sysfs through slave devices, and from partitions to their disk,
 * looking for a device-mapper uuid that starts with CRYPT-.
 */
#include "Platform/DeviceManagementProbe.h"

#include "Platform/ManagedPreferences.h"
#include "Platform/PathPrefix.h"
#include "Platform/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace zuvo {

namespace {

using namespace std::chrono_literals;

// Status tools answer at once; one that hangs must not hold up the pre-flight checks forever.
constexpr auto kToolTimeout = 30s;

QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 4096 bytes, enough for a one-line sysfs attribute, and trimming drops its
    // trailing newline; a file that cannot be opened gives an empty string, which callers take as
    // unknown.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Mount points in mountinfo escape space, tab, newline and backslash as three octal digits.
QString unescapeMountField(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape is decoded only when three characters follow the backslash: "\040" becomes a
        // space and i skips the digits; a backslash before text that is not octal is copied as it
        // is.
        if (field.at(i) == QLatin1Char('\\') && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(QChar(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

struct MountEntry {
    QString device; // "major:minor"
    QString mountPoint;
    QString source;
};

std::optional<MountEntry> mountHolding(const QString& mountInfoPath, const QString& folder)
{
    QFile file(mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Keeps the longest mount point that contains the folder: for a folder under both "/" and
    // "/home", the "/home" entry wins.
    std::optional<MountEntry> best;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(rawLine).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The optional fields vary in number, so the "-" separator is found by value; it needs at
        // least six fields before it and two after it (file-system type, then source), else the
        // line is skipped.
        const qsizetype separator = fields.indexOf(QStringLiteral("-"));
        if (separator < 6 || separator + 2 >= fields.size())
            continue;
        MountEntry entry{fields.at(2), unescapeMountField(fields.at(4)),
                         unescapeMountField(fields.at(separator + 2))};
        if (!PathPrefix::contains(entry.mountPoint, folder))
            continue;
        // A later mount on the same point hides the earlier one.
        if (!best || entry.mountPoint.size() >= best->mountPoint.size())
            best = entry;
    }
    return best;
}

} // namespace

DeviceManagementProbe::Locations::Locations()
    : managedPreferences(QString::fromLatin1(ManagedPreferences::kDefaultPath))
{
}

DeviceManagementProbe::DeviceManagementProbe(Locations locations)
    : m_locations(std::move(locations))
{
}

bool DeviceManagementProbe::hasConfigurationProfiles() const
{
    if (QFileInfo::exists(m_locations.profilesMarker))
        return true;
    const QDir store(m_locations.profileStore);
    if (store.exists()
        && !store.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return true;
    // Checked last, with the expected owner; only whether the file loads decides.
    return ManagedPreferences(m_locations.managedPreferences, m_locations.managedPreferencesOwner).isLoaded();
}

std::optional<QString> DeviceManagementProbe::enrollmentStatus() const
{
    const ProcessOutcome outcome = runEnrollmentTool();
    if (!outcome.succeeded())
        return std::nullopt;
    return outcome.utf8Output();
}

ProcessOutcome DeviceManagementProbe::runEnrollmentTool() const
{
    return ProcessRunner::execute(m_locations.profilesTool,
                                  {QStringLiteral("status"), QStringLiteral("-type"), QStringLiteral("enrollment")},
                                  kToolTimeout);
}

bool DeviceManagementProbe::hasEnrollmentTool() const
{
    return QFileInfo::exists(m_locations.profilesTool);
}

bool DeviceManagementProbe::hasAccountManagedPreferences(const QString& username) const
{
    // A name that is not one path component would look somewhere else.
    if (username.isEmpty() || username.contains(QLatin1Char('/')) || username == QLatin1String(".")
        || username == QLatin1String(".."))
        return false;
    // Per-account entries sit beside the managed-preferences file, so the name is looked up in
    // that file's parent folder.
    const QString folder = QFileInfo(m_locations.managedPreferences).path();
    return QFileInfo::exists(folder + QLatin1Char('/') + username);
}

bool DeviceManagementProbe::isDiskEncryptionOn(const QString& folder) const
{
    // A tool that exists but cannot be run falls back to the dm-crypt walk.
    if (QFileInfo(m_locations.encryptionTool).isExecutable()) {
        const auto output = ProcessRunner::run(m_locations.encryptionTool, {QStringLiteral("status")}, kToolTimeout);
        // Once the tool is executable there is no fallback: a failed or timed-out run counts as
        // not encrypted.
        return output && output->contains(QLatin1String("FileVault is On"));
    }
    return isOnDmCrypt(folder);
}

bool DeviceManagementProbe::isOnDmCrypt(const QString& folder) const
{
    // Resolving links lets the path match mount points; a path that does not exist has no
    // canonical form and is matched normalised instead.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const auto mount =
        mountHolding(m_locations.mountInfo, canonical.isEmpty() ? PathPrefix::normalised(folder) : canonical);
    if (!mount)
        return false;
    QString device = mount->device;
    // File systems such as btrfs report an anonymous device number; their source names the
    // block device.
    if (device.startsWith(QLatin1String("0:")) && mount->source.startsWith(QLatin1String("/dev/"))) {
        // A source such as a mapper link is resolved to its kernel name, so
        // /sys/class/block/<name>/dev yields the real major:minor.
        const QString resolved = QFileInfo(mount->source).canonicalFilePath();
        const QString name = QFileInfo(resolved.isEmpty() ? mount->source : resolved).fileName();
        device = readTrimmed(m_locations.sysfsRoot + QStringLiteral("/class/block/") + name + QStringLiteral("/dev"));
    }
    // An unreadable device number counts as not encrypted; the walk starts at depth 0.
    return !device.isEmpty() && isCryptDevice(device, 0);
}

bool DeviceManagementProbe::isCryptDevice(const QString& device, int depth) const
{
    // Stacks of device-mapper, RAID and partitions are shallow; a loop in a broken tree is not.
    if (depth > 16)
        return false;
    // sysfs files each device under its major:minor, for example "/sys/dev/block/253:1".
    const QString node = m_locations.sysfsRoot + QStringLiteral("/dev/block/") + device;
    if (readTrimmed(node + QStringLiteral("/dm/uuid")).startsWith(QLatin1String("CRYPT-")))
        return true;
    const QDir slaves(node + QStringLiteral("/slaves"));
    // Each slave is a device this one is built on; its name is turned back into a major:minor and
    // checked one level deeper.
    for (const QString& name : slaves.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString below =
            readTrimmed(m_locations.sysfsRoot + QStringLiteral("/class/block/") + name + QStringLiteral("/dev"));
        if (!below.isEmpty() && isCryptDevice(below, depth + 1))
            return true;
    }
    // A partition sits on the disk of the folder above it.
    if (QFileInfo::exists(node + QStringLiteral("/partition"))) {
        // A partition's canonical folder lies inside its disk's, so "../dev" holds the disk's
        // number; a number equal to this device would recurse without progress.
        const QString disk = readTrimmed(QFileInfo(node).canonicalFilePath() + QStringLiteral("/../dev"));
        if (!disk.isEmpty() && disk != device)
            return isCryptDevice(disk, depth + 1);
    }
    return false;
}

} // namespace zuvo
