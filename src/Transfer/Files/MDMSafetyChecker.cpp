/*
 * Judges whether a destination home folder is a fit place to receive files on a device-managed
 * computer. It rejects homes inside a fixed list of system folders, and asks the probe whether
 * configuration profiles exist, whether disk encryption is on and what the enrollment status
 * reads. Every finding goes into one MDMSafetyResult, and anything unusual is added to its
 * warnings rather than thrown.
 */
#include "Transfer/Files/MDMSafetyChecker.h"

#include "Platform/AppPaths.h"
#include "Platform/Log.h"
#include "Platform/ManagedPreferences.h"
#include "Platform/PathPrefix.h"

#include <QFileInfo>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcMDMSafety, "MDMSafety")

namespace {

constexpr qsizetype kIdentifierLimit = 200;

// Takes the first line that mentions "MDM enrollment", trimmed of spaces and tabs at both ends, so
// "  MDM enrollment: Yes\n" gives "MDM enrollment: Yes". When no line does, the raw output stands
// in, cut to kIdentifierLimit characters.
std::optional<QString> enrollmentIdentifier(const std::optional<QString>& output)
{
    if (!output)
        return std::nullopt;
    for (const QString& line : output->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        qsizetype first = 0;
        qsizetype last = line.size();
        while (first < last && (line.at(first) == QLatin1Char(' ') || line.at(first) == QLatin1Char('\t')))
            ++first;
        while (last > first && (line.at(last - 1) == QLatin1Char(' ') || line.at(last - 1) == QLatin1Char('\t')))
            --last;
        const QString trimmed = line.mid(first, last - first);
        if (trimmed.contains(QLatin1String("MDM enrollment")))
            return trimmed;
    }
    // Output of only blank-space lines is not empty, so it is returned untrimmed here.
    if (output->isEmpty())
        return std::nullopt;
    return output->left(kIdentifierLimit);
}

} // namespace

const QStringList& MDMSafetyChecker::protectedPaths()
{
    // Built once, on the first call; the last entry is the folder that holds the managed
    // preferences file.
    static const QStringList paths{
        QStringLiteral("/var/db/ConfigurationProfiles"),
        QStringLiteral("/var/db/MDM"),
        QStringLiteral("/var/db/DetachedSignatures"),
        QStringLiteral("/private/var/db/ConfigurationProfiles"),
        QStringLiteral("/private/var/db/MDM"),
        // Where this platform keeps the organisation's configuration profile.
        QFileInfo(QString::fromLatin1(ManagedPreferences::kDefaultPath)).path(),
    };
    return paths;
}

bool MDMSafetyChecker::isPathSafe(const QString& path)
{
    for (const QString& protectedPath : protectedPaths()) {
        if (PathPrefix::contains(protectedPath, path))
            return false;
    }
    return true;
}

MDMSafetyResult MDMSafetyChecker::checkDestination(const QString& destinationHomeFolder,
                                                   const DeviceManagementProbe& probe)
{
    MDMSafetyResult result;
    result.hasConfigProfiles = probe.hasConfigurationProfiles();
    // Enrollment counts as intact exactly when profiles were found; nothing else is checked.
    result.isEnrollmentIntact = result.hasConfigProfiles;
    result.enrollmentProfileIdentifier = enrollmentIdentifier(probe.enrollmentStatus());

    if (!isPathSafe(destinationHomeFolder))
        result.warnings.append(QStringLiteral("Destination home folder is inside a protected system path"));

    result.isFileVaultEnabled = probe.isDiskEncryptionOn(destinationHomeFolder);

    const QString usersRoot = AppPaths::usersRoot();
    if (!PathPrefix::containsStrictly(usersRoot, destinationHomeFolder))
        result.warnings.append(
            QStringLiteral("Destination home folder is not in %1 — unusual configuration").arg(usersRoot));

    // Missing profiles only add a warning and a critical log line; the result is still returned.
    if (!result.hasConfigProfiles) {
        result.warnings.append(QStringLiteral("No device-management enrollment profiles detected on this computer"));
        qCCritical(lcMDMSafety, "MDM enrollment check: no profiles found");
    } else {
        qCInfo(lcMDMSafety, "MDM enrollment check passed");
    }
    return result;
}

} // namespace zuvo
