#include "DataCategories/Preflight/PreflightChecker.h"

#include "Platform/AppPaths.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CodePointOrder.h"
#include "Platform/DeviceManagementProbe.h"
#include "Platform/Log.h"
#include "Platform/PowerSupply.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/Files/MDMSafetyChecker.h"

#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ZUVO_LOGGING_CATEGORY(lcPreflight, "Preflight")

namespace zuvo {

namespace readiness {
namespace {

// The folders of the home where cloud placeholders are looked for, in order.
constexpr std::array kPlaceholderFolders{"Documents", "Desktop", "Downloads", "Pictures", "Movies", "Music"};

struct Browser {
    const char* identifier;
    const char* name;
};

constexpr std::array kBrowsers{
    Browser{"com.apple.Safari", "Safari"},
    Browser{"com.google.Chrome", "Chrome"},
    Browser{"org.mozilla.firefox", "Firefox"},
    Browser{"company.thebrowser.Browser", "Arc"},
};

struct Placeholders {
    qint64 count = 0;
    qint64 bytes = 0;
};

// What the pool thread measures.
struct Measurements {
    bool homeReadable = true;
    bool onACPower = true;
    bool enrolled = false;
    Placeholders placeholders;
};

// Counts the entries named "*.icloud" below a folder, hidden entries and what lies below them
// left out, links not followed; what cannot be read is passed over.
void countPlaceholders(const QString& folder, Placeholders& found)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    while (const dirent* item = ::readdir(dir)) {
        const char* raw = item->d_name;
        if (raw[0] == '.')
            continue;
        const QString name = QFile::decodeName(raw);
        struct stat status {};
        const bool read = ::fstatat(::dirfd(dir), raw, &status, AT_SYMLINK_NOFOLLOW) == 0;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && QStringView(name).mid(dot + 1) == QLatin1String("icloud")) {
            found.count += 1;
            if (read && S_ISREG(status.st_mode))
                found.bytes += qint64(status.st_size);
        }
        if (read && S_ISDIR(status.st_mode))
            countPlaceholders(folder + QLatin1Char('/') + name, found);
    }
    ::closedir(dir);
}

Measurements measure(const PreflightChecker::Probes& probes, const QString& enrolmentFolder)
{
    Measurements m;
    m.homeReadable = ::access(QFile::encodeName(probes.homeFolder).constData(), R_OK) == 0;
    m.onACPower = probes.isOnACPower();
    m.enrolled = probes.isEnrollmentIntact(enrolmentFolder);
    for (const char* folder : kPlaceholderFolders)
        countPlaceholders(probes.homeFolder + QLatin1Char('/') + QLatin1String(folder), m.placeholders);
    return m;
}

QStringList runningBrowserNames(const QStringList& runningIDs)
{
    QStringList names;
    for (const Browser& browser : kBrowsers) {
        if (runningIDs.contains(QLatin1String(browser.identifier)))
            names.append(QString::fromLatin1(browser.name));
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return codePointLess(a, b); });
    return names;
}

QString formattedBytes(quint64 bytes)
{
    return ByteCountFormatter::string(
        bytes > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(bytes));
}

PreflightResult evaluate(quint64 manifestSize, const std::optional<VolumeCapacity>& destinationSpace,
                         const Measurements& m, QStringList browsers)
{
    PreflightResult r;
    r.requiredBytes = manifestSize;
    r.sourceHomeReadable = m.homeReadable;
    if (destinationSpace) {
        // The manifest and a tenth more, in whole bytes (1000 needs 1100, 9 needs 9).
        const quint64 tenth = manifestSize / 10;
        const quint64 needed = manifestSize > std::numeric_limits<quint64>::max() - tenth
                                   ? std::numeric_limits<quint64>::max()
                                   : manifestSize + tenth;
        r.destinationSpaceChecked = true;
        r.destinationFreeBytes = destinationSpace->freeBytes;
        r.destinationSpaceAvailable = destinationSpace->freeBytes >= needed;
    }
    r.sourcePowerConnected = m.onACPower;
    r.destinationPowerConnected = m.onACPower;
    r.destinationMDMEnrolled = m.enrolled;
    r.iCloudStubCount = m.placeholders.count;
    r.iCloudStubSizeBytes = m.placeholders.bytes;
    r.iCloudStubsDetected = m.placeholders.count > 0;
    r.runningBrowsers = std::move(browsers);
    r.browsersClosed = r.runningBrowsers.isEmpty();

    if (!r.sourceHomeReadable)
        r.blockers.append(QStringLiteral("Cannot read source home folder — grant Full Disk Access to zuvo."));
    if (r.destinationSpaceChecked && !r.destinationSpaceAvailable) {
        r.blockers.append(QStringLiteral("Destination has ") + formattedBytes(r.destinationFreeBytes)
                          + QStringLiteral(" free; ") + formattedBytes(manifestSize)
                          + QStringLiteral(" needed (with 10% buffer)."));
    }

    if (!r.destinationSpaceChecked) {
        r.warnings.append(QStringLiteral(
            "Unable to check destination disk space. Verify you have enough space before continuing."));
    }
    if (!r.destinationMDMEnrolled) {
        r.warnings.append(QStringLiteral(
            "Destination Mac is not MDM-enrolled. Migration will continue but admin policy won't apply."));
    }
    if (r.iCloudStubsDetected) {
        r.warnings.append(QString::number(r.iCloudStubCount) + QStringLiteral(" iCloud Drive placeholder(s) found (")
                          + QString::asprintf("%.0f", double(r.iCloudStubSizeBytes) * 9.5367431640625e-7)
                          + QStringLiteral(" MB). They will be skipped — download from iCloud first if you need "
                                           "them on the destination."));
    }
    if (!r.browsersClosed) {
        r.warnings.append(QStringLiteral("Browsers still running: ") + r.runningBrowsers.join(QStringLiteral(", "))
                          + QStringLiteral(". Quit them before migrating browser data."));
    }
    if (!r.sourcePowerConnected) {
        r.warnings.append(
            QStringLiteral("This Mac is on battery. Connect to AC before starting — sleep mid-transfer will pause it."));
    }
    return r;
}

} // namespace
} // namespace readiness

PreflightChecker::Probes PreflightChecker::systemProbes(std::function<QStringList()> runningApplicationIDs)
{
    return Probes{
        AppPaths::homeFolder(),
        [] { return PowerSupply().isOnACPower(); },
        [](const QString& homeFolder) {
            return MDMSafetyChecker::checkDestination(homeFolder, DeviceManagementProbe()).isEnrollmentIntact;
        },
        std::move(runningApplicationIDs),
    };
}

PreflightChecker::PreflightChecker(Probes probes, QObject* parent)
    : QObject(parent)
    , m_probes(std::move(probes))
{
}

QCoro::Task<> PreflightChecker::run(quint64 manifestSize, std::optional<QString> destinationHomeFolder,
                                    std::optional<VolumeCapacity> destinationSpace)
{
    const quint64 generation = ++m_generation;
    setRunning(true);

    QStringList browsers = readiness::runningBrowserNames(m_probes.runningApplicationIDs());
    const QString enrolmentFolder = destinationHomeFolder.value_or(m_probes.homeFolder);
    QPointer<PreflightChecker> self(this);
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QFuture<readiness::Measurements> measuring =
        QtConcurrent::run([probes = m_probes, enrolmentFolder] { return readiness::measure(probes, enrolmentFolder); });
    const readiness::Measurements measured = co_await measuring;
    // A checker that is gone, or a later run, leaves the result to whoever is still current.
    if (!self || generation != m_generation)
        co_return;

    m_result = readiness::evaluate(manifestSize, destinationSpace, measured, std::move(browsers));
    Q_EMIT resultChanged();
    qCInfo(lcPreflight, "Preflight complete: blockers=%ld, warnings=%ld", long(m_result.blockers.size()),
           long(m_result.warnings.size()));
    setRunning(false);
    setHasRun(true);
}

void PreflightChecker::setRunning(bool value)
{
    updateProperty(this, m_isRunning, value, &PreflightChecker::isRunningChanged);
}

void PreflightChecker::setHasRun(bool value)
{
    updateProperty(this, m_hasRun, value, &PreflightChecker::hasRunChanged);
}

} // namespace zuvo
