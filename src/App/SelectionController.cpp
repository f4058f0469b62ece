/*
 * Relays the choices of the category step to the session's managers and keeps one cached transfer
 * plan built from them. Signals from the accounts, the category manager, the home-folder scanner,
 * the application checker and the space validator are re-emitted as this controller's own, and
 * some of these refill the list models the screens read. Every change to what is chosen calls
 * dropPlan(), which raises a generation counter; plan() builds the manifest once, parks concurrent
 * callers on completions, and keeps the result only if no drop happened while it was built. A
 * migration reset, or another moved account, clears every listing and measurement.
 */
#include "App/SelectionController.h"

#include "App/AccountsController.h"
#include "App/HomeSurvey.h"
#include "App/ManifestSnapshot.h"
#include "EngineeringTools/EngineeringManifestItems.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/Model/CategoryID.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <utility>

namespace zuvo {

namespace selection {
namespace {

// The profile's megabytes are the screens' own, which count in decimal units throughout: a limit
// of 40,000 MB reads and weighs as 40 GB.
constexpr quint64 kBytesPerMegabyte = 1'000'000;

// Linear search that returns a copy of the first category whose id matches; nothing for an unknown
// id.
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

} // namespace
} // namespace selection

// The connections only carry later changes, so the models are filled once at the end of the
// constructor as well.
SelectionController::SelectionController(Session& session, AccountsController& accounts, QObject* parent)
    : StepController(session, parent)
    , m_accounts(accounts)
{
    connect(&m_accounts, &AccountsController::confirmedUserMappingChanged, this,
            &SelectionController::confirmedUserMappingChanged);
    // The destination tells its figures and its enrolment with its answers at the account stage
    // already.
    connect(&m_accounts, &AccountsController::destinationSpaceTold, this, &SelectionController::setDestinationSpace);
    connect(&m_accounts, &AccountsController::destinationEnrolmentTold, this,
            &SelectionController::setDestinationEnrolled);
    // Session::migrationReset leads to reset(), which clears the destination's figures before the
    // listings.
    connect(&m_session, &Session::migrationReset, this, &SelectionController::reset);
    // The account moved is another: its home is listed and measured anew when next shown.
    connect(&m_accounts, &AccountsController::movedAccountReplaced, this, &SelectionController::forgetListings);
    observeDeveloperTools();
    const DataCategoryManager& categories = m_session.categoryManager();
    connect(&categories, &DataCategoryManager::categoriesChanged, this, &SelectionController::categoriesChanged);
    connect(&categories, &DataCategoryManager::isCalculatingSizesChanged, this,
            &SelectionController::isCalculatingSizesChanged);
    connect(&categories, &DataCategoryManager::customPathsChanged, this, &SelectionController::customFoldersChanged);
    // The models follow this controller's relayed signals rather than the managers' own, so one
    // connection per model serves every source of change.
    connect(this, &SelectionController::categoriesChanged, this, &SelectionController::refreshCategoryModel);
    connect(this, &SelectionController::customFoldersChanged, this, &SelectionController::refreshAddedFolderModel);
    const HomeFolderScanner& scanner = m_session.homeFolderScanner();
    connect(&scanner, &HomeFolderScanner::foldersChanged, this, &SelectionController::homeFoldersChanged);
    connect(this, &SelectionController::homeFoldersChanged, this,
            [this] { m_homeFolderModel.setRows(homeFolders()); });
    connect(&scanner, &HomeFolderScanner::isScanningChanged, this, &SelectionController::isListingHomeFoldersChanged);
    const AppCompatibilityManager& applications = m_session.appCompatibility();
    connect(&applications, &AppCompatibilityManager::entriesChanged, this, &SelectionController::applicationsChanged);
    // One change to the entries refills both application models, since the missing ones are
    // derived from the same entries.
    connect(this, &SelectionController::applicationsChanged, this, [this] {
        m_applicationModel.setRows(this->applications());
        m_missingApplicationModel.setRows(missingApplications());
    });
    connect(&applications, &AppCompatibilityManager::isScanningChanged, this,
            &SelectionController::isCheckingApplicationsChanged);
    const SpaceValidator& space = m_session.spaceValidator();
    connect(&space, &SpaceValidator::resultChanged, this, &SelectionController::spaceVerdictChanged);
    connect(&space, &SpaceValidator::queryFailedChanged, this, &SelectionController::spaceQueryFailedChanged);
    // Back where the selection can change, the plan is made again from what is chosen then.
    connect(&m_session, &Session::steppingBack, this, [this](MigrationStep, MigrationStep to) {
        // Steps compare by their order, so stepping back to manifest or any earlier step drops the
        // plan, while stepping back to a later step keeps it.
        if (to <= MigrationStep::manifest)
            dropPlan();
    });
    refreshCategoryModel();
    refreshAddedFolderModel();
    m_homeFolderModel.setRows(homeFolders());
    m_applicationModel.setRows(this->applications());
    m_missingApplicationModel.setRows(missingApplications());
    refreshEngineeringItemModels();
}

void SelectionController::refreshCategoryModel()
{
    m_categoryModel.setRows(categories());
}

// Each row carries the size the category manager reports for that folder, which may be absent.
void SelectionController::refreshAddedFolderModel()
{
    QList<AddedFolder> folders;
    for (const QString& folder : customFolders())
        folders.append(AddedFolder{folder, customFolderSize(folder)});
    m_addedFolderModel.setRows(std::move(folders));
}

const std::optional<UserMapping>& SelectionController::confirmedUserMapping() const
{
    return m_accounts.confirmedUserMapping();
}

void SelectionController::reset()
{
    setDestinationSpace(std::nullopt);
    setDestinationEnrolled(std::nullopt);
    // Nothing chosen, listed or measured for the last migration is the next one's, which may
    // move another home.
    forgetListings();
}

// QStringList(...) takes a copy first because removeCustomPath() changes the list being walked.
// The engineering plan is rebuilt from an empty inventory and its Homebrew strategy returns to
// brewfileReinstall, so the next migration starts from the same state as a fresh one.
void SelectionController::forgetListings()
{
    DataCategoryManager& categories = m_session.categoryManager();
    for (const QString& added : QStringList(categories.customPaths()))
        categories.removeCustomPath(added);
    categories.setCategories({});
    m_session.homeFolderScanner().forget();
    m_session.appCompatibility().forget();
    m_session.engToolsDetector().forget();
    EngineeringMigrationPlan& tools = m_session.engToolsPlan();
    tools.buildFromInventory({}, false, false, false);
    tools.setHomebrewStrategy(HomebrewStrategy::brewfileReinstall);
    dropPlan();
}

// The generation rises even when no plan is held, so a build already running sees the drop and
// discards its result; planChanged() fires only when a plan actually went.
void SelectionController::dropPlan()
{
    ++m_planGeneration;
    if (!m_plan)
        return;
    m_plan.reset();
    Q_EMIT planChanged();
}

// ---- Choosing what moves.

void SelectionController::loadCategoriesUnlessLoaded()
{
    // An empty category list counts as not loaded, so a list cleared by forgetListings() is loaded
    // again.
    if (m_session.categoryManager().categories().isEmpty())
        m_session.homeSurvey().loadCategories();
}

// Each category ends up selected exactly when its id is in `ids`; ids that match no category are
// ignored. The categories are written back, and the plan dropped, only when some selection
// actually changed.
void SelectionController::selectOnlyCategories(const QSet<QString>& ids)
{
    DataCategoryManager& manager = m_session.categoryManager();
    QList<DataCategory> categories = manager.categories();
    for (DataCategory& category : categories)
        category.isSelected = ids.contains(category.id);
    if (categories != manager.categories()) {
        manager.setCategories(std::move(categories));
        dropPlan();
    }
}

void SelectionController::setDestinationSpace(const std::optional<VolumeCapacity>& space)
{
    updateProperty(this, m_destinationSpace, space, &SelectionController::destinationSpaceChanged);
}

// The categories' selected total plus the bytes the engineering plan lists for the detected tools.
quint64 SelectionController::requiredTransferSize() const
{
    return m_session.categoryManager().totalSelectedSize() + developerToolsSize();
}

quint64 SelectionController::developerToolsSize() const
{
    return EngineeringManifestItems::listedBytes(m_session.engToolsPlan(), m_session.engToolsDetector().inventory());
}

// Example: a profile limit of 40,000 MB gives 40,000 × 1,000,000 = 40,000,000,000 bytes. A
// negative limit clamps to 0 bytes, and a count above max()/1,000,000 (about 1.8 × 10^13 MB)
// saturates to the largest byte count instead of wrapping.
std::optional<quint64> SelectionController::transferSizeLimit() const
{
    const std::optional<qint64>& megabytes = m_session.profileManager().maxTransferSizeMB();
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
    // Only the categories' selected total is compared, not the developer-tools bytes that
    // requiredTransferSize() adds, and a total equal to the limit still passes.
    return limit && m_session.categoryManager().totalSelectedSize() > *limit;
}

void SelectionController::checkDestinationSpace()
{
    // m_destinationSpace may be empty, either before the destination told its figures or after a
    // reset; that is passed on as it is.
    m_session.spaceValidator().validate(requiredTransferSize(), m_destinationSpace);
}

void SelectionController::syncUserFilesSize()
{
    const HomeFolderScanner& scanner = m_session.homeFolderScanner();
    // Before any folder is listed there is no figure to replace, so the category keeps the
    // estimate it already has.
    if (scanner.folders().isEmpty())
        return;
    DataCategoryManager& categories = m_session.categoryManager();
    // The user-files figure becomes the selected home folders plus every added custom folder.
    categories.overrideEstimatedSize(CategoryID::userFiles,
                                     scanner.totalSelectedSize() + categories.customPathsSize());
}

bool SelectionController::categoryNeedsConsent(const QString& categoryID) const
{
    const std::optional<DataCategory> category = selection::categoryWithID(m_session.categoryManager(), categoryID);
    // True only for the keychain category while it is unselected: selecting it is the step that
    // asks for consent, while deselecting it needs none.
    return category && category->id == CategoryID::keychain && !category->isSelected;
}

void SelectionController::toggleCategory(const QString& categoryID)
{
    DataCategoryManager& categories = m_session.categoryManager();
    // Read before the toggle, so applications are listed only when application data turns from
    // unselected to selected, not each time it is toggled.
    const bool wasSelected = selection::isSelected(categories, categoryID);
    categories.toggleCategory(categoryID);
    dropPlan();
    if (categoryID == CategoryID::applicationData && !wasSelected
        && selection::isSelected(categories, categoryID))
        m_session.homeSurvey().listApplications();
}

void SelectionController::prepareManifestStep()
{
    // The space check runs first with the sizes known so far and runs again elsewhere once the
    // measurements change them.
    checkDestinationSpace();
    // A list that was loaded without measuring, or replaced meanwhile, still gets its figures.
    const DataCategoryManager& categories = m_session.categoryManager();
    // Measuring is not started a second time while a measurement is already running.
    if (!categories.isCalculatingSizes() && categories.hasUnmeasuredCategories())
        m_session.homeSurvey().measureCategories();
    // Applications are listed only when none are known yet, so returning to this step does not
    // list them again.
    if (selection::isSelected(categories, CategoryID::applicationData)
        && m_session.appCompatibility().entries().isEmpty())
        m_session.homeSurvey().listApplications();

    if (m_session.profileManager().engineeringToolsEnabled())
        loadEngineeringTools();
}

bool SelectionController::canLeaveManifest() const
{
    const DataCategoryManager& categories = m_session.categoryManager();
    // No selection, sizes still being measured, or a selection over the profile's limit each keeps
    // the user on this step.
    if (categories.selectedCategories().isEmpty() || categories.isCalculatingSizes() || selectionExceedsLimit())
        return false;
    const std::optional<SpaceValidationResult>& space = m_session.spaceValidator().result();
    // With no verdict yet, the space counts as fitting; only a verdict that says it will not fit
    // stops the user.
    return !space || space->willFit;
}

void SelectionController::loadEngineeringTools()
{
    const EngineeringToolsDetector& detector = m_session.engToolsDetector();
    // A scan is not started again while one runs or after one finished; forgetting the detector is
    // what makes the next scan possible.
    if (detector.hasScanned() || detector.isScanning())
        return;
    m_session.homeSurvey().scanDeveloperTools();
}

QCoro::Task<> SelectionController::prepareEngineeringTools()
{
    if (!m_session.profileManager().engineeringToolsEnabled() || m_session.engToolsDetector().hasScanned())
        co_return;
    QPointer<SelectionController> self(this);
    QCoro::Task<> scanning = m_session.homeSurvey().scanDeveloperTools();
    // The controller may be destroyed while the scan runs, hence the QPointer check before
    // touching m_plan.
    co_await std::move(scanning);
    // A plan built before the scan lacks the tools.
    if (self)
        dropPlan();
}

void SelectionController::toggleEngineeringItem(const QString& name)
{
    m_session.engToolsPlan().toggleItem(name);
    dropPlan();
}

void SelectionController::toggleHomeFolder(const QString& name)
{
    m_session.homeFolderScanner().toggleFolder(name);
    dropPlan();
}

void SelectionController::selectAllHomeFolders()
{
    m_session.homeFolderScanner().selectAll();
    dropPlan();
}

void SelectionController::selectDefaultHomeFoldersOnly()
{
    m_session.homeFolderScanner().selectDefaultsOnly();
    dropPlan();
}

void SelectionController::listHomeFolders()
{
    m_session.homeSurvey().listHomeFolders();
}

void SelectionController::setApplicationChoice(AppCompatibilityEntry::UserChoice choice, const QString& id)
{
    m_session.appCompatibility().setChoice(choice, id);
}

void SelectionController::transferAllMissingApplications()
{
    m_session.appCompatibility().transferAllMissing();
}

void SelectionController::skipAllMissingApplications()
{
    m_session.appCompatibility().skipAllMissing();
}

void SelectionController::openStorePage(const AppCompatibilityEntry& entry) const
{
    m_session.appCompatibility().openInAppStore(entry);
}

std::optional<CustomFolderError> SelectionController::addCustomFolder(const QString& folder)
{
    // The plan is dropped before the add, so it goes even when addCustomFolder() returns an error.
    dropPlan();
    return m_session.categoryManager().addCustomPath(folder);
}

const QStringList& SelectionController::customFolders() const
{
    return m_session.categoryManager().customPaths();
}

std::optional<quint64> SelectionController::customFolderSize(const QString& tildePath) const
{
    return m_session.categoryManager().customPathSize(tildePath);
}

void SelectionController::removeCustomFolder(const QString& tildePath)
{
    // As with adding, the plan goes first, whatever the removal does.
    dropPlan();
    m_session.categoryManager().removeCustomPath(tildePath);
}

QCoro::Task<BuiltManifest> SelectionController::buildManifest() const
{
    // A copy of the selection, so nothing the main thread changes meanwhile is read half-way.
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QCoro::Task<BuiltManifest> building =
        m_session.homeSurvey().buildManifest(ManifestSnapshot::requestOf(m_session));
    // The request is taken from the session when this call is made; later changes to the selection
    // reach only the next build.
    co_return co_await std::move(building);
}

QCoro::Task<BuiltManifest> SelectionController::plan()
{
    QPointer<SelectionController> self(this);
    // Each pass either returns the cached plan, waits for a build already running and then looks
    // again, or starts a build itself. After a build, the loop returns the stored copy, or builds
    // again when a drop discarded the result.
    for (;;) {
        // A copy: co_return of a non-const lvalue moves from it, which would empty the plan.
        if (m_plan)
            co_return BuiltManifest(*m_plan);
        if (m_planBuilding) {
            Completion<> built;
            m_planWaiters.push_back(built);
            co_await built;
            // The controller went away while waiting, so an empty manifest is returned without
            // touching any member.
            if (!self)
                co_return BuiltManifest();
            continue;
        }
        // Example: a build starts at generation 3; a category toggled during it raises the
        // generation to 4, so the result is not stored, and the waiters, finding no plan, start a
        // new build.
        const quint64 generation = m_planGeneration;
        m_planBuilding = true;
        std::optional<BuiltManifest> built;
        std::exception_ptr failure;
        try {
            QCoro::Task<BuiltManifest> building = buildManifest();
            built = co_await std::move(building);
        } catch (...) {
            failure = std::current_exception();
        }
        // With the controller gone, its result or failure goes only to this caller; no member is
        // touched.
        if (!self) {
            if (failure)
                std::rethrow_exception(failure);
            co_return std::move(*built);
        }
        m_planBuilding = false;
        // The list is emptied before anyone resumes, so a caller that parks while waiters are
        // being resumed waits for the next build instead of being lost.
        const std::vector<Completion<>> waiters = std::exchange(m_planWaiters, {});
        // Those waiting hear why there is no plan; the next need builds it anew.
        if (failure) {
            // Every waiter fails with the same exception as this caller; no plan is kept, so the
            // next call builds afresh.
            for (const Completion<>& waiter : waiters)
                waiter.fail(failure);
            std::rethrow_exception(failure);
        }
        // Dropped while it was built: the selection it was built from is no longer the one.
        if (generation == m_planGeneration)
            m_plan = std::move(*built);
        for (const Completion<>& waiter : waiters)
            waiter.succeed();
        // This fires even when the result was discarded, and the waiters resume then too, so they
        // look again rather than hang.
        Q_EMIT planChanged();
    }
}

QCoro::Task<TransferManifest> SelectionController::buildTransferManifest() const
{
    // The cached plan is bypassed: every call builds from the current selection and keeps only the
    // manifest.
    QCoro::Task<BuiltManifest> building = buildManifest();
    BuiltManifest built = co_await std::move(building);
    co_return std::move(built.manifest);
}

// ---- What the category step and its cards show.

const QList<DataCategory>& SelectionController::categories() const
{
    return m_session.categoryManager().categories();
}

QList<DataCategory> SelectionController::selectedCategories() const
{
    return m_session.categoryManager().selectedCategories();
}

quint64 SelectionController::selectedCategoriesSize() const
{
    return m_session.categoryManager().totalSelectedSize();
}

bool SelectionController::isCalculatingSizes() const
{
    return m_session.categoryManager().isCalculatingSizes();
}

bool SelectionController::isCategoryOffered(const DataCategory& category) const
{
    // With user override allowed, every category is offered, including those the profile does not
    // allow.
    return m_session.profileManager().isCategoryAllowed(category.id) || allowsUserOverride();
}

bool SelectionController::allowsUserOverride() const
{
    return m_session.profileManager().allowUserOverride();
}

const QList<HomeFolder>& SelectionController::homeFolders() const
{
    return m_session.homeFolderScanner().folders();
}

bool SelectionController::isListingHomeFolders() const
{
    return m_session.homeFolderScanner().isScanning();
}

qsizetype SelectionController::selectedHomeFolderCount() const
{
    return m_session.homeFolderScanner().selectedFolders().size();
}

quint64 SelectionController::selectedHomeFoldersSize() const
{
    return m_session.homeFolderScanner().totalSelectedSize();
}

const QList<AppCompatibilityEntry>& SelectionController::applications() const
{
    return m_session.appCompatibility().entries();
}

bool SelectionController::isCheckingApplications() const
{
    return m_session.appCompatibility().isScanning();
}

QList<AppCompatibilityEntry> SelectionController::missingApplications() const
{
    return m_session.appCompatibility().missingApps();
}

bool SelectionController::hasStorePage(const AppCompatibilityEntry& entry) const
{
    return AppCompatibilityManager::hasStorePage(entry);
}

bool SelectionController::isPreferenceTransferOffered() const
{
    const ConfigurationProfileManager& profile = m_session.profileManager();
    // The profile's setting, or user override, offers preference transfer for missing
    // applications.
    return profile.transferDataForMissingApps() || profile.allowUserOverride();
}

const std::optional<SpaceValidationResult>& SelectionController::spaceVerdict() const
{
    return m_session.spaceValidator().result();
}

bool SelectionController::spaceQueryFailed() const
{
    return m_session.spaceValidator().queryFailed();
}

} // namespace zuvo
