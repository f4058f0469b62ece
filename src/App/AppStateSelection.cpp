/*
 * Decides whether the steps from choosing data through the preflight checks and the review may be
 * left, and starts the background work those steps depend on. It works out how much will move,
 * whether that fits the destination and the profile's size limit, and which applications and
 * developer tools come along. Helpers in the anonymous namespace look categories up by id and wrap
 * scans in coroutines that run with nothing awaiting them; they hold QPointers, so a manager,
 * detector or plan destroyed meanwhile just ends them. prepareManifestStep starts the manifest
 * step's work and canLeaveManifest reads its results. prepareReview runs the preflight scan before
 * merging destination conflicts, and canStartTransfer waits for both.
 */
#include "App/AppState.h"

#include "App/DemoEngineeringTools.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/Model/CategoryID.h"

#include <algorithm>
#include <limits>

namespace zuvo {

namespace selection {
namespace {

// A binary megabyte, 2^20 bytes, so 100 MB gives 104,857,600 bytes.
constexpr quint64 kBytesPerMegabyte = 1'048'576;
// The peer does not tell its processor, so the developer-tools plan takes the destination to
// have the source's.
const std::optional<QString> kDestinationArchitecture;

// A linear scan that returns a copy of the first category with this id, or nothing when no id
// matches.
std::optional<DataCategory> categoryWithID(const DataCategoryManager& manager, const QString& id)
{
    for (const DataCategory& category : manager.categories()) {
        if (category.id == id)
            return category;
    }
    return std::nullopt;
}

// An unknown id counts as not selected.
bool isSelected(const DataCategoryManager& manager, const QString& id)
{
    const std::optional<DataCategory> category = categoryWithID(manager, id);
    return category && category->isSelected;
}

// Runs on by itself; the list it makes lives in the manager.
QCoro::Task<> listApplications(QPointer<AppCompatibilityManager> manager)
{
    if (!manager)
        co_return;
    // Once the scan finishes, the manager holds the list, so nothing is read back here.
    QCoro::Task<> scanning = manager->scan();
    co_await std::move(scanning);
}

QCoro::Task<> scanDeveloperTools(QPointer<EngineeringToolsDetector> detector,
                                 QPointer<EngineeringMigrationPlan> plan, QString home, QString user,
                                 bool devDirectoriesAllowed, bool sensitiveAllowed)
{
    if (!detector)
        co_return;
    QCoro::Task<> scanning = detector->scan(std::move(home), std::move(user), devDirectoriesAllowed, sensitiveAllowed);
    co_await std::move(scanning);
    // Either object may have been destroyed while the scan ran, and the QPointers are null then.
    if (!detector || !plan)
        co_return;
    plan->buildForDestination(detector->inventory(), kDestinationArchitecture, sensitiveAllowed, devDirectoriesAllowed);
}

// Reduces the built manifest to its total size, so the preflight checker gets a task for a byte
// count.
QCoro::Task<quint64> manifestSize(QCoro::Task<TransferManifest> building)
{
    const TransferManifest manifest = co_await std::move(building);
    co_return manifest.totalSize;
}

} // namespace
} // namespace selection

void AppState::setDestinationSpace(const std::optional<VolumeCapacity>& space)
{
    // The stored value is what checkDestinationSpace and runPreflightChecks pass on.
    updateProperty(this, m_destinationSpace, space, &AppState::destinationSpaceChanged);
}

quint64 AppState::requiredTransferSize() const
{
    // The selected categories plus the developer-tools plan, the total that the space check
    // validates.
    return categoryManager().totalSelectedSize() + engToolsPlan().totalMigrationSize();
}

std::optional<quint64> AppState::transferSizeLimit() const
{
    const std::optional<qint64>& megabytes = profileManager().maxTransferSizeMB();
    // No profile limit means no limit at all.
    if (!megabytes)
        return std::nullopt;
    // A negative setting is clamped to 0 MB, which yields a limit of 0 bytes.
    const quint64 count = quint64(std::max<qint64>(*megabytes, 0));
    // A limit beyond what a byte count holds is no limit in practice.
    if (count > std::numeric_limits<quint64>::max() / selection::kBytesPerMegabyte)
        return std::numeric_limits<quint64>::max();
    // The guard above leaves room for this product: any count up to max/1,048,576 multiplies
    // without overflow.
    return count * selection::kBytesPerMegabyte;
}

bool AppState::selectionExceedsLimit() const
{
    const std::optional<quint64> limit = transferSizeLimit();
    // Only the selected categories' total is compared; with no limit this is always false.
    return limit && categoryManager().totalSelectedSize() > *limit;
}

void AppState::checkDestinationSpace()
{
    spaceValidator().validate(requiredTransferSize(), m_destinationSpace);
}

void AppState::syncUserFilesSize()
{
    const HomeFolderScanner& scanner = homeFolderScanner();
    // Before the scanner has listed any folders, the user-files estimate is left as it was.
    if (scanner.folders().isEmpty())
        return;
    DataCategoryManager& categories = categoryManager();
    // For example, 10 GB of selected folders plus 2 GB of custom paths sets the estimate to 12 GB.
    categories.overrideEstimatedSize(CategoryID::userFiles,
                                     scanner.totalSelectedSize() + categories.customPathsSize());
}

bool AppState::categoryNeedsConsent(const QString& categoryID) const
{
    const std::optional<DataCategory> category = selection::categoryWithID(categoryManager(), categoryID);
    // True only for the keychain category while it is unselected, so selecting it asks for
    // consent; an unknown id gives false.
    return category && category->id == CategoryID::keychain && !category->isSelected;
}

void AppState::toggleCategory(const QString& categoryID)
{
    DataCategoryManager& categories = categoryManager();
    // The state before the toggle is kept so that the applications are listed only on a change
    // from off to on, not when turning off or when the id is unknown.
    const bool wasSelected = selection::isSelected(categories, categoryID);
    categories.toggleCategory(categoryID);
    if (categoryID == CategoryID::applicationData && !wasSelected
        && selection::isSelected(categories, categoryID))
        selection::listApplications(&appCompatibility());
}

void AppState::prepareManifestStep()
{
    // The space check runs first, with the sizes known right now.
    checkDestinationSpace();
    // A list that was loaded without measuring, or replaced meanwhile, still gets its figures.
    DataCategoryManager& categories = categoryManager();
    // This is skipped in the demonstration, and skipped while a calculation already runs so that
    // two never overlap.
    if (!m_demoMode && !categories.isCalculatingSizes() && categories.hasUnmeasuredCategories())
        categories.calculateSizes();
    AppCompatibilityManager& applications = appCompatibility();
    // Listing happens only when application data is chosen and no list exists yet, so returning to
    // this step does not scan again.
    if (selection::isSelected(categories, CategoryID::applicationData) && applications.entries().isEmpty()
        && !m_demoMode)
        selection::listApplications(&applications);

    if (profileManager().engineeringToolsEnabled())
        loadEngineeringTools();
}

bool AppState::canLeaveManifest() const
{
    const DataCategoryManager& categories = categoryManager();
    // Leaving is blocked with nothing selected, while sizes are still being calculated, or above
    // the profile's limit.
    if (categories.selectedCategories().isEmpty() || categories.isCalculatingSizes() || selectionExceedsLimit())
        return false;
    const std::optional<SpaceValidationResult>& space = spaceValidator().result();
    // With no space result yet, the destination's space does not block.
    return !space || space->willFit;
}

void AppState::loadEngineeringTools()
{
    const EngineeringToolsDetector& detector = engToolsDetector();
    // A scan that has finished or is running is neither repeated nor doubled.
    if (detector.hasScanned() || detector.isScanning())
        return;
    if (m_demoMode)
        loadDemoEngineeringTools();
    else
        startEngineeringToolsScan();
}

void AppState::startEngineeringToolsScan()
{
    const ConfigurationProfileManager& profile = profileManager();
    selection::scanDeveloperTools(&engToolsDetector(), &engToolsPlan(), homeFolder(), loginName(),
                                  profile.engineeringToolsDevDirectoriesAllowed(),
                                  profile.engineeringToolsSensitiveOptInAllowed());
}

void AppState::loadDemoEngineeringTools()
{
    EngineeringToolsDetector& detector = engToolsDetector();
    // A fixed inventory stands in for the scan, marked scanned so loadEngineeringTools will not
    // start another.
    detector.setInventory(demoEngineeringInventory(clock().now()));
    detector.markScanned();
    const ConfigurationProfileManager& profile = profileManager();
    engToolsPlan().buildForDestination(detector.inventory(), selection::kDestinationArchitecture,
                                       profile.engineeringToolsSensitiveOptInAllowed(),
                                       profile.engineeringToolsDevDirectoriesAllowed());
}

QCoro::Task<> AppState::runPreflightChecks()
{
    std::optional<QString> destinationHome;
    // Without a user mapping, no destination home is passed.
    if (const std::optional<UserMapping>& mapping = userMapper().mapping())
        destinationHome = mapping->destinationHomeFolder;
    // The manifest the transfer would send now, so the checks measure what will move.
    QCoro::Task<> checking = preflightChecker().run(selection::manifestSize(buildTransferManifest()),
                                                    destinationHome, m_destinationSpace);
    co_await std::move(checking);
}

bool AppState::canLeavePreflightChecks() const
{
    const PreflightChecker& checker = preflightChecker();
    // Leaving waits for the run to end as well as for no blockers.
    return checker.result().blockers.isEmpty() && !checker.isRunning();
}

QCoro::Task<> AppState::prepareReview()
{
    // An existing report or a running scan means nothing to start.
    if (m_preFlightReport || m_preFlightScanRunning)
        co_return;
    QPointer<AppState> self(this);
    QCoro::Task<> scanning = runPreFlightScan();
    co_await std::move(scanning);
    // AppState may have been destroyed during the scan; the merge then must not run.
    if (!self)
        co_return;
    QCoro::Task<> merging = mergeDestinationConflictsIntoReport();
    co_await std::move(merging);
}

bool AppState::canStartTransfer() const
{
    // A transfer may start only after the scan has made a report and the destination conflict
    // check has left its pending state.
    return m_preFlightReport && !m_preFlightScanRunning
        && m_destinationConflictCheck != DestinationConflictCheck::pending;
}

} // namespace zuvo
