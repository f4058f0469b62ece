#pragma once

#include "App/AddedFolder.h"
#include "App/ListModel.h"
#include "App/StepController.h"
#include "DataCategories/DataCategoryManager.h"
#include "DataCategories/ManifestBuilder.h"
#include "DataCategories/Preflight/AppCompatibilityEntry.h"
#include "EngineeringTools/EngineeringAuditReport.h"
#include "EngineeringTools/MigrationItem.h"
#include "DataCategories/HomeFolder.h"
#include "DataCategories/Preflight/SpaceValidationResult.h"
#include "Platform/Completion.h"
#include "Platform/VolumeCapacity.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace zuvo {

class AccountsController;

// The source's stage between the account mapping and the checks: what moves (categories,
// folders, applications, developer tools), whether it fits within the profile's limit and on the
// destination, and the manifest built from it. Every field has a change signal, emitted only when
// a write changes it. What it listed and measured is that of the account chosen to move: choosing
// another forgets it, as a new migration does.
class SelectionController : public StepController {
    Q_OBJECT

public:
    SelectionController(Session& session, AccountsController& accounts, QObject* parent = nullptr);

    // The mapping the accounts stage confirmed; nothing until it did.
    const std::optional<UserMapping>& confirmedUserMapping() const;

    // ---- Choosing what moves.

    // The profile's catalogue of categories, unless one is loaded.
    void loadCategoriesUnlessLoaded();
    // Exactly the categories of these identifiers selected; others are ignored.
    void selectOnlyCategories(const QSet<QString>& ids);

    // The file system of the destination home as the destination last reported it, in any of
    // its answers (those of the account stage first): this step and the checks judge by the
    // same figures. Nothing until it did and after a reset. Space verdicts go by these figures
    // only: this machine's disk says nothing about the destination's.
    const std::optional<VolumeCapacity>& destinationSpace() const { return m_destinationSpace; }
    void setDestinationSpace(const std::optional<VolumeCapacity>& space);
    // Whether the destination said it is enrolled in device management, by its own check;
    // nothing until it did and after a reset: this machine's enrolment says nothing of the other's.
    const std::optional<bool>& destinationEnrolled() const { return m_destinationEnrolled; }
    void setDestinationEnrolled(std::optional<bool> enrolled) { m_destinationEnrolled = enrolled; }
    // What the transfer needs room for: the selected categories and the developer-tools plan.
    quint64 requiredTransferSize() const;
    // The developer-tools plan's part of it: the lengths of the files it moves, as the review
    // counts them.
    quint64 developerToolsSize() const;
    // The profile's limit on the selected categories in bytes; nothing without one.
    std::optional<quint64> transferSizeLimit() const;
    // The selected categories (the developer-tools plan aside) are strictly over the limit.
    bool selectionExceedsLimit() const;
    // Judges requiredTransferSize() against destinationSpace() in the space validator.
    void checkDestinationSpace();
    // Once the home-folder scanner has listed the home, the user files' estimate is its selected
    // folders and the folders added to them.
    void syncUserFilesSize();
    // Selecting this category needs the user's explicit consent first: secrets move only by
    // choice.
    bool categoryNeedsConsent(const QString& categoryID) const;
    // Flips a category, consent given where it is needed. Selecting application data lists the
    // applications anew, in the background.
    void toggleCategory(const QString& categoryID);
    // What the category step does whenever it is shown: the space check, the size estimates of
    // categories that have none and are not being measured, the application list when
    // application data is selected and none is listed, and the developer-tools scan until one has
    // been made (each made up in a demonstration).
    void prepareManifestStep();
    // Whether the category step may move on: something selected, sizes known, within the
    // profile's limit and, when the destination's space is known, enough of it.
    bool canLeaveManifest() const;
    // Fills the developer-tools detector and plan for the screens that show them, once per
    // process: a scan in the background, in a demonstration the made-up tools. Nothing once a
    // scan has been made or while one runs, so the user's choices in the plan stay.
    void loadEngineeringTools();
    // The same for a run no screen prepares (managed mode): returns once the plan is built, as
    // the screen would build it under the profile's permissions, so that the manifest carries
    // it. Nothing when the profile disables developer tools or a scan has been made.
    QCoro::Task<> prepareEngineeringTools();
    // The user's choice in the developer-tools plan: an entry in or out.
    void toggleEngineeringItem(const QString& name);

    // ---- What the developer-tools card and sheet show.

    // What the scan found (nothing until one was made), whether one runs, whether one was made.
    const EngineeringToolsInventory& engineeringInventory() const;
    bool isScanningEngineeringTools() const;
    bool hasScannedEngineeringTools() const;
    // The plan: its entries, the development folders' entries, and whether the processors differ
    // so that the Brewfile's packages are rebuilt for the new one.
    const QList<MigrationItem>& engineeringItems() const;
    const QList<MigrationItem>& devDirectoryItems() const;
    bool isBrewfileReinstallForced() const;
    // What the profile lets the user do with developer tools.
    bool engineeringToolsEnabled() const;
    bool sensitiveEngineeringOptInAllowed() const;
    bool devDirectoriesAllowed() const;
    // Where an entry of this name lies in the home folder: the name itself, else the name with a
    // leading dot; nothing when neither exists, and nothing of a demonstration's made-up home.
    std::optional<QString> dotfilePath(const QString& name) const;
    // Where a tilde path of this home lies, when something is there; nothing otherwise.
    std::optional<QString> existingPath(const QString& tildePath) const;
    // Shows a path in the desktop's file manager: a folder opens itself; a file, or a path where
    // nothing exists, opens the folder that holds it.
    void revealInFileManager(const QString& path) const;
    // The audit of what the scan found, for the destination the plan was built for, over the
    // link in use (Wi-Fi when none is).
    EngineeringAuditReport engineeringAuditReport() const;
    // "zuvo-engineering-audit-<date>.md", the date in the locale's numeric form.
    static QString engineeringAuditFileName(const QDate& date, const QLocale& locale = QLocale());
    // Writes the audit's document as of now into `folder` under today's file name, replacing an
    // export of the same day whole; false when it could not be written.
    bool exportEngineeringAudit(const QString& folder) const;
    // The user's choices of folders for the user files: one of the home's folders in or out, and
    // a folder of their own added (see DataCategoryManager::addCustomPath for what is refused).
    void toggleHomeFolder(const QString& name);
    // Every one of the home's folders in, or only those the user files take by default.
    void selectAllHomeFolders();
    void selectDefaultHomeFoldersOnly();
    // Lists the home's folders in the background unless they are listed or being listed.
    void listHomeFolders();
    // What the user chose for an application the destination lacks.
    void setApplicationChoice(AppCompatibilityEntry::UserChoice choice, const QString& id);
    // The same choice for every application the destination lacks.
    void transferAllMissingApplications();
    void skipAllMissingApplications();
    // Opens the application's page in the software centre, where it has one.
    void openStorePage(const AppCompatibilityEntry& entry) const;
    std::optional<CustomFolderError> addCustomFolder(const QString& folder);
    // The folders added to the user files, as tilde paths, each with its size once measured; one
    // of them taken out again.
    const QStringList& customFolders() const;
    std::optional<quint64> customFolderSize(const QString& tildePath) const;
    void removeCustomFolder(const QString& tildePath);

    // ---- The lists the category step and its cards show, as models that change row by row,
    // each row known by what names it: a category by its identifier, a folder by its name or path,
    // an application by its identifier, a developer-tools entry by its name.

    const ListModel<DataCategory>& categoryModel() const { return m_categoryModel; }
    const ListModel<HomeFolder>& homeFolderModel() const { return m_homeFolderModel; }
    const ListModel<AddedFolder>& addedFolderModel() const { return m_addedFolderModel; }
    // The applications the source has data of, and those the destination lacks.
    const ListModel<AppCompatibilityEntry>& applicationModel() const { return m_applicationModel; }
    const ListModel<AppCompatibilityEntry>& missingApplicationModel() const { return m_missingApplicationModel; }
    // The plan's entries that move unless switched off, in plan order; those that move only once
    // switched on and hold secrets; and the development folders'.
    const ListModel<MigrationItem>& includedEngineeringItemModel() const { return m_includedEngineeringItemModel; }
    const ListModel<MigrationItem>& sensitiveEngineeringItemModel() const { return m_sensitiveEngineeringItemModel; }
    const ListModel<MigrationItem>& devDirectoryItemModel() const { return m_devDirectoryItemModel; }

    // ---- What the category step and its cards show.

    // The categories in the catalogue's order, those selected, what they measure together and
    // whether sizes are still being measured.
    const QList<DataCategory>& categories() const;
    QList<DataCategory> selectedCategories() const;
    quint64 selectedCategoriesSize() const;
    bool isCalculatingSizes() const;
    // The profile lets the user choose this category; a profile that allows overrides lets any.
    bool isCategoryOffered(const DataCategory& category) const;
    // The profile lets the user go beyond its choices (add folders of their own, for one).
    bool allowsUserOverride() const;
    // The home's folders as listed, whether they are being listed, and what the selected ones
    // hold together.
    const QList<HomeFolder>& homeFolders() const;
    bool isListingHomeFolders() const;
    qsizetype selectedHomeFolderCount() const;
    quint64 selectedHomeFoldersSize() const;
    // The applications the source has data of, whether they are being checked, and those the
    // destination lacks.
    const QList<AppCompatibilityEntry>& applications() const;
    bool isCheckingApplications() const;
    QList<AppCompatibilityEntry> missingApplications() const;
    // The software centre has a page of the application.
    bool hasStorePage(const AppCompatibilityEntry& entry) const;
    // A missing application's data may still move: the profile moves it, or lets the user choose.
    bool isPreferenceTransferOffered() const;
    // The verdict on the destination's space, and whether asking for it failed.
    const std::optional<SpaceValidationResult>& spaceVerdict() const;
    bool spaceQueryFailed() const;

    // The source's manifest of the selection as it is now, built on the thread pool by the
    // categories' handlers, with what their listing found; the mapping is not applied.
    QCoro::Task<BuiltManifest> buildManifest() const;
    // The plan: that manifest built once and kept, so that the readiness checks measure, the
    // review shows and the transfer sends the same one. Built when first needed (a need that
    // comes while it is built takes it too); stepping back to the category choice, a change of
    // the selection through this controller and a new migration drop it, and the next need
    // builds it anew. A build that fails fails every need that waited for it.
    QCoro::Task<BuiltManifest> plan();
    bool hasPlan() const { return m_plan.has_value(); }
    // Its manifest alone.
    QCoro::Task<TransferManifest> buildTransferManifest() const;

    // A new migration: no reported space, and nothing chosen, listed or measured.
    void reset();

Q_SIGNALS:
    void confirmedUserMappingChanged();
    void destinationSpaceChanged();
    void categoriesChanged();
    void isCalculatingSizesChanged();
    // A folder was added or taken out, or its size measured.
    void customFoldersChanged();
    void homeFoldersChanged();
    void isListingHomeFoldersChanged();
    void applicationsChanged();
    void isCheckingApplicationsChanged();
    void spaceVerdictChanged();
    void spaceQueryFailedChanged();
    void engineeringInventoryChanged();
    void isScanningEngineeringToolsChanged();
    void hasScannedEngineeringToolsChanged();
    void engineeringItemsChanged();
    void devDirectoryItemsChanged();
    void isBrewfileReinstallForcedChanged();
    // One of the profile's developer-tools permissions changed.
    void engineeringPolicyChanged();
    // What the audit reads changed: the inventory, the Brewfile verdict or the link in use.
    void engineeringAuditChanged();
    void planChanged();

private:
    // Forgets what was chosen, listed or measured of the home moved: the categories and the
    // folders added to them, the home's folders, its applications, its developer tools and the
    // choices made in each, and the plan. What is listed of it meanwhile lands nothing.
    void forgetListings();
    void observeDeveloperTools();
    void dropPlan();
    void refreshCategoryModel();
    void refreshAddedFolderModel();
    void refreshEngineeringItemModels();

    AccountsController& m_accounts;
    std::optional<VolumeCapacity> m_destinationSpace;
    std::optional<bool> m_destinationEnrolled;
    std::optional<BuiltManifest> m_plan;
    bool m_planBuilding = false;
    // Callers of plan() while one is built, each woken once when the build ends; a signal would
    // wake them once for every change made meanwhile.
    std::vector<Completion<>> m_planWaiters;
    // Rises whenever the plan is dropped: a build started before belongs to no plan.
    quint64 m_planGeneration = 0;

    ListModel<DataCategory> m_categoryModel{[](const DataCategory& category) { return category.id; }};
    ListModel<HomeFolder> m_homeFolderModel{[](const HomeFolder& folder) { return folder.name; }};
    ListModel<AddedFolder> m_addedFolderModel{[](const AddedFolder& folder) { return folder.path; }};
    ListModel<AppCompatibilityEntry> m_applicationModel{[](const AppCompatibilityEntry& entry) { return entry.id(); }};
    ListModel<AppCompatibilityEntry> m_missingApplicationModel{
        [](const AppCompatibilityEntry& entry) { return entry.id(); }};
    ListModel<MigrationItem> m_includedEngineeringItemModel{[](const MigrationItem& item) { return item.name; }};
    ListModel<MigrationItem> m_sensitiveEngineeringItemModel{[](const MigrationItem& item) { return item.name; }};
    ListModel<MigrationItem> m_devDirectoryItemModel{[](const MigrationItem& item) { return item.name; }};
};

} // namespace zuvo
