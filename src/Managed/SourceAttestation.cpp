/*
 * Decides whether this machine is enrolled in device management. attestLocalDevice first lists the
 * managed-preferences folder, leaving out the program's own profile, and treats any remaining
 * entry as enrolment. Only when no entry remains and the tool is allowed does runProfiles run the
 * probe's enrolment tool and read its answer. Every path that cannot establish enrolment returns
 * notEnrolled with a reason, and the tool's result is logged either way.
 */
#include "Managed/SourceAttestation.h"

#include "Platform/Log.h"
#include "Platform/ManagedPreferences.h"

#include <QDir>
#include <QFileInfo>

ZUVO_LOGGING_CATEGORY(lcSourceAttestation, "SourceAttestation")

namespace zuvo {

namespace {

// The line of the enrolment tool's output that answers; the tool writes it in these words.
const QString kEnrollmentPrefix = QStringLiteral("MDM enrollment:");

// Strips only spaces and tabs from both ends and leaves other whitespace in place; e.g. "  MDM
// enrollment: Yes\t" becomes "MDM enrollment: Yes".
QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    // The end > begin bound stops an all-blank line from passing begin, so such a line comes back
    // empty.
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

SourceAttestation::Outcome SourceAttestation::attestLocalDevice()
{
    // Uses the folder that holds the program's own managed-preferences file, and always allows the
    // tool to run.
    return attestLocalDevice(defaultManagedPreferencesPath(), true);
}

SourceAttestation::Outcome SourceAttestation::attestLocalDevice(const QString& managedPreferencesPath,
                                                                bool runProfilesTool,
                                                                const DeviceManagementProbe& probe)
{
    // A folder that is missing or unreadable lists nothing, which is all it needs to say. The
    // profile this program reads is there on every managed machine, enrolled or not: it is no
    // sign of enrolment.
    QStringList found = QDir(managedPreferencesPath)
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Drops only the program's own profile by file name, so a folder holding just that profile
    // counts as zero entries; e.g. that profile plus one other file leaves one entry and reports
    // enrolled.
    found.removeAll(QFileInfo(QString::fromLatin1(ManagedPreferences::kDefaultPath)).fileName());
    const qsizetype entries = found.size();
    if (entries > 0) {
        qCInfo(lcSourceAttestation, "Managed Preferences populated (%ld entries)", long(entries));
        return Outcome::enrolled();
    }
    if (!runProfilesTool)
        return Outcome::notEnrolled(QStringLiteral("No device-management enrollment indicators on this device"));

    const Outcome outcome = runProfiles(probe);
    if (outcome.isEnrolled())
        qCInfo(lcSourceAttestation, "profiles status reported enrollment");
    else
        qCInfo(lcSourceAttestation, "profiles status: %s", qUtf8Printable(outcome.reason));
    return outcome;
}

QString SourceAttestation::defaultManagedPreferencesPath()
{
    // path() drops the file name, giving the folder that holds the default managed-preferences
    // file.
    return QFileInfo(QString::fromLatin1(ManagedPreferences::kDefaultPath)).path();
}

SourceAttestation::Outcome SourceAttestation::runProfiles(const DeviceManagementProbe& probe)
{
    const ProcessOutcome run = probe.runEnrollmentTool();
    // A start failure is split by whether the tool exists, so a machine without it gets a plain
    // reason rather than a process error; a timeout or too much output counts as unavailable, and
    // a crash falls through to the exit-code check.
    switch (run.ending) {
    case ProcessOutcome::Ending::failedToStart:
        if (!probe.hasEnrollmentTool())
            return Outcome::notEnrolled(QStringLiteral("No device-management enrolment tool on this computer"));
        return Outcome::notEnrolled(QStringLiteral("profiles(1) unavailable: ") + run.errorDescription);
    case ProcessOutcome::Ending::timedOut:
    case ProcessOutcome::Ending::printedTooMuch:
        return Outcome::notEnrolled(QStringLiteral("profiles(1) unavailable: ") + run.errorDescription);
    case ProcessOutcome::Ending::crashed:
    case ProcessOutcome::Ending::exited:
        break;
    }
    // Any non-zero exit code means not enrolled, with the number in the reason.
    if (run.exitCode != 0)
        return Outcome::notEnrolled(QStringLiteral("profiles(1) exit ") + QString::number(run.exitCode));

    // Without decoded text nothing can be matched, so the machine counts as not enrolled.
    const std::optional<QString> text = run.utf8Output();
    if (!text)
        return Outcome::notEnrolled(QStringLiteral("profiles(1) output unreadable"));

    // Only the first line that starts with the prefix after trimming decides; later lines are
    // never read. Its answer is matched case-insensitively on its start, so "Yes (User Approved)"
    // counts as enrolled, while anything else, such as "No", becomes the reason.
    for (const QString& rawLine : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString line = trimmedOfBlanks(rawLine);
        if (!line.startsWith(kEnrollmentPrefix))
            continue;
        const QString value = trimmedOfBlanks(line.remove(kEnrollmentPrefix));
        if (value.toLower().startsWith(QLatin1String("yes")))
            return Outcome::enrolled();
        return Outcome::notEnrolled(QStringLiteral("Device-management enrollment: ") + value);
    }
    // Output with no prefixed line, including empty output, counts as not enrolled.
    return Outcome::notEnrolled(QStringLiteral("profiles(1) reported no device-management enrollment line"));
}

} // namespace zuvo
