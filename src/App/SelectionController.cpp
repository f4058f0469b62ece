#include "App/SelectionController.h"

#include "App/AppState.h"
#include "App/DemoController.h"
#include "App/ManifestSnapshot.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/Model/CategoryID.h"

#include <algorithm>
#include <limits>

namespace zuvo {

namespace selection {
namespace {

constexpr quint64 kBytesPerMegabyte = 1'048'576;

std::optional<DataCategory> categoryWithID(const DataCategoryManager& manager, const QString& id)
{
    for (const DataCategory& category : manager.categories()) {
        if (category.id == id)
            return category;
    }
    return std::nullopt;
}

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
    if (!detector || !plan)
        co_return;
    plan->buildForDestination(detector->inventory(), SelectionController::destinationArchitecture(), sensitiveAllowed,
                              devDirectoriesAllowed);
}

QCoro::Task<quint64> manifestSize(QCoro::Task<TransferManifest> building)
{
    const TransferManifest manifest = co_await std::move(building);
    co_return manifest.totalSize;
}

} // namespace
} // namespace selection

SelectionController::SelectionController(AppState& state, QObject* parent)
    : StepController(state, parent)
{
}

// ---- Fields.

void SelectionController::setConfirmedUserMapping(const std::optional<UserMapping>& mapping)
{
    m_confirmedUserMapping = mapping;
    Q_EMIT confirmedUserMappingChanged();
}

void SelectionController::setConflictPolicy(ConflictPolicy policy)
{
    updateProperty(this, m_conflictPolicy, policy, &SelectionController::conflictPolicyChanged);
}

void SelectionController::setMaxTransferMbps(std::optional<int> cap)
{
    updateProperty(this, m_maxTransferMbps, cap, &SelectionController::maxTransferMbpsChanged);
}

void SelectionController::setPreFlightReport(const std::optional<PreFlightReport>& report)
{
    updateProperty(this, m_preFlightReport, report, &SelectionController::preFlightReportChanged);
}

void SelectionController::replacePreFlightReport(const std::optional<PreFlightReport>& report, IntendedWrites writes)
{
    ++m_conflictCheck;
    m_intendedWrites = std::move(writes);
    setDestinationConflictCheck(DestinationConflictCheck::notRun);
    setDestinationSpace(std::nullopt);
    setPreFlightReport(report);
}

void SelectionController::setPreFlightScanner(std::shared_ptr<PreFlightScanner> scanner)
{
    m_preFlightScanner = std::move(scanner);
    Q_EMIT preFlightScannerChanged();
}

void SelectionController::setPreFlightScanRunning(bool running)
{
    updateProperty(this, m_preFlightScanRunning, running, &SelectionController::preFlightScanRunningChanged);
}

void SelectionController::setDestinationConflictCheck(DestinationConflictCheck check)
{
    updateProperty(this, m_destinationConflictCheck, check, &SelectionController::destinationConflictCheckChanged);
}

void SelectionController::dropReport()
{
    if (!m_preFlightReport)
        return;
    replacePreFlightReport(std::nullopt);
    setPreFlightScanner(nullptr);
}

void SelectionController::reset()
{
    setConfirmedUserMapping(std::nullopt);
    // The last migration's pre-flight results must not show in the next one.
    replacePreFlightReport(std::nullopt);
    setPreFlightScanner(nullptr);
    setPreFlightScanRunning(false);
    setDestinationSpace(std::nullopt);
    m_followingDestinationUser = false;
    setDestinationAwaitsUser(false);
    setDestinationQuestionOpen(false);
}

// ---- Choosing what moves and the checks.

void SelectionController::setDestinationSpace(const std::optional<VolumeCapacity>& space)
{
    updateProperty(this, m_destinationSpace, space, &SelectionController::destinationSpaceChanged);
}

quint64 SelectionController::requiredTransferSize() const
{
    return m_state.categoryManager().totalSelectedSize() + m_state.engToolsPlan().totalMigrationSize();
}

std::optional<quint64> SelectionController::transferSizeLimit() const
{
    const std::optional<qint64>& megabytes = m_state.profileManager().maxTransferSizeMB();
    if (!megabytes)
        return std::nullopt;
    const quint64 count = quint64(std::max<qint64>(*megabytes, 0));
    // A limit beyond what a byte count holds is no limit in practice.
    if (count > std::numeric_limits<quint64>::max() / selection::kBytesPerMegabyte)
        return std::numeric_limits<quint64>::max();
    return count * selection::kBytesPerMegabyte;
}

bool SelectionController::selectionExceedsLimit() const
{
    const std::optional<quint64> limit = transferSizeLimit();
    return limit && m_state.categoryManager().totalSelectedSize() > *limit;
}

void SelectionController::checkDestinationSpace()
{
    m_state.spaceValidator().validate(requiredTransferSize(), m_destinationSpace);
}

void SelectionController::syncUserFilesSize()
{
    const HomeFolderScanner& scanner = m_state.homeFolderScanner();
    if (scanner.folders().isEmpty())
        return;
    DataCategoryManager& categories = m_state.categoryManager();
    categories.overrideEstimatedSize(CategoryID::userFiles,
                                     scanner.totalSelectedSize() + categories.customPathsSize());
}

bool SelectionController::categoryNeedsConsent(const QString& categoryID) const
{
    const std::optional<DataCategory> category = selection::categoryWithID(m_state.categoryManager(), categoryID);
    return category && category->id == CategoryID::keychain && !category->isSelected;
}

void SelectionController::toggleCategory(const QString& categoryID)
{
    DataCategoryManager& categories = m_state.categoryManager();
    const bool wasSelected = selection::isSelected(categories, categoryID);
    categories.toggleCategory(categoryID);
    if (categoryID == CategoryID::applicationData && !wasSelected
        && selection::isSelected(categories, categoryID))
        selection::listApplications(&m_state.appCompatibility());
}

void SelectionController::prepareManifestStep()
{
    checkDestinationSpace();
    // A list that was loaded without measuring, or replaced meanwhile, still gets its figures.
    DataCategoryManager& categories = m_state.categoryManager();
    if (!m_state.demoMode() && !categories.isCalculatingSizes() && categories.hasUnmeasuredCategories())
        categories.calculateSizes();
    AppCompatibilityManager& applications = m_state.appCompatibility();
    if (selection::isSelected(categories, CategoryID::applicationData) && applications.entries().isEmpty()
        && !m_state.demoMode())
        selection::listApplications(&applications);

    if (m_state.profileManager().engineeringToolsEnabled())
        loadEngineeringTools();
}

bool SelectionController::canLeaveManifest() const
{
    const DataCategoryManager& categories = m_state.categoryManager();
    if (categories.selectedCategories().isEmpty() || categories.isCalculatingSizes() || selectionExceedsLimit())
        return false;
    const std::optional<SpaceValidationResult>& space = m_state.spaceValidator().result();
    return !space || space->willFit;
}

void SelectionController::loadEngineeringTools()
{
    const EngineeringToolsDetector& detector = m_state.engToolsDetector();
    if (detector.hasScanned() || detector.isScanning())
        return;
    if (m_state.demoMode())
        m_state.demo().loadDemoEngineeringTools();
    else
        startEngineeringToolsScan();
}

void SelectionController::startEngineeringToolsScan()
{
    const ConfigurationProfileManager& profile = m_state.profileManager();
    selection::scanDeveloperTools(&m_state.engToolsDetector(), &m_state.engToolsPlan(), m_state.homeFolder(),
                                  m_state.loginName(), profile.engineeringToolsDevDirectoriesAllowed(),
                                  profile.engineeringToolsSensitiveOptInAllowed());
}

void SelectionController::toggleEngineeringItem(const QString& name)
{
    m_state.engToolsPlan().toggleItem(name);
}

void SelectionController::setHomebrewStrategy(HomebrewStrategy strategy)
{
    m_state.engToolsPlan().setHomebrewStrategy(strategy);
}

void SelectionController::toggleHomeFolder(const QString& name)
{
    m_state.homeFolderScanner().toggleFolder(name);
}

void SelectionController::listHomeFolders()
{
    HomeFolderScanner& scanner = m_state.homeFolderScanner();
    // Runs on by itself; the scanner's folders tell when it ended.
    if (scanner.folders().isEmpty() && !scanner.isScanning())
        scanner.scan();
}

void SelectionController::setApplicationChoice(AppCompatibilityEntry::UserChoice choice, const QString& id)
{
    m_state.appCompatibility().setChoice(choice, id);
}

void SelectionController::openStorePage(const AppCompatibilityEntry& entry) const
{
    m_state.appCompatibility().openInAppStore(entry);
}

std::optional<CustomFolderError> SelectionController::addCustomFolder(const QString& folder)
{
    return m_state.categoryManager().addCustomPath(folder);
}

QCoro::Task<> SelectionController::runPreflightChecks()
{
    std::optional<QString> destinationHome;
    if (const std::optional<UserMapping>& mapping = m_state.userMapper().mapping())
        destinationHome = mapping->destinationHomeFolder;
    // The manifest the transfer would send now, so the checks measure what will move.
    QCoro::Task<> checking = m_state.preflightChecker().run(selection::manifestSize(buildTransferManifest()),
                                                            destinationHome, m_destinationSpace);
    co_await std::move(checking);
}

bool SelectionController::canLeavePreflightChecks() const
{
    const PreflightChecker& checker = m_state.preflightChecker();
    return checker.result().blockers.isEmpty() && !checker.isRunning();
}

QCoro::Task<> SelectionController::prepareReview()
{
    if (m_preFlightReport || m_preFlightScanRunning)
        co_return;
    QPointer<SelectionController> self(this);
    QCoro::Task<> scanning = runPreFlightScan();
    co_await std::move(scanning);
    if (!self)
        co_return;
    QCoro::Task<> merging = mergeDestinationConflictsIntoReport();
    co_await std::move(merging);
}

bool SelectionController::canStartTransfer() const
{
    return m_preFlightReport && !m_preFlightScanRunning
        && m_destinationConflictCheck != DestinationConflictCheck::pending;
}

QCoro::Task<BuiltManifest> SelectionController::buildManifest() const
{
    // A copy of the selection, so nothing the main thread changes meanwhile is read half-way.
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QCoro::Task<BuiltManifest> building = ManifestBuilder::buildOnThreadPool(ManifestSnapshot::requestOf(m_state));
    co_return co_await std::move(building);
}

QCoro::Task<TransferManifest> SelectionController::buildTransferManifest() const
{
    QCoro::Task<BuiltManifest> building = buildManifest();
    BuiltManifest built = co_await std::move(building);
    co_return std::move(built.manifest);
}

} // namespace zuvo
