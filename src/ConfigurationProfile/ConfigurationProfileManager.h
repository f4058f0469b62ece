/*
 * Holds the policy as a set of fields, each with a const getter and a change signal, filled by one
 * of the two constructors, with no public setters. Most settings are optional and stay empty when
 * the profile omits them. A few booleans and lists carry member initialisers that match the
 * no-profile values. Besides the getters, it answers derived questions from the stored fields on
 * every call: category and connection-type checks, the migration window against the injected
 * clock, the deployment settings resolved to enums, and the application manifest.
 */
#pragma once

#include "Platform/ConnectionType.h"
#include "ConfigurationProfile/ManagedDeploymentConfig.h"
#include "ConfigurationProfile/TimeOfDay.h"
#include "Platform/Clock.h"
#include "Platform/ManagedPreferences.h"
#include "ConfigurationProfile/MDMAppManifest.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zuvo {

// The organisation's policy, read once from the managed preferences when the manager is made.
// Without a profile every setting is permissive. A profile counts as installed only when one
// of its marker keys is present. Values never change after construction; the credentials it
// stores are never logged or shown.
class ConfigurationProfileManager : public QObject {
    Q_OBJECT

public:
    // Reads the system's managed preferences.
    explicit ConfigurationProfileManager(QObject* parent = nullptr);
    // Reads the given store; the clock answers the migration-window question.
    explicit ConfigurationProfileManager(const ManagedPreferences& store, Clock& clock = Clock::system(),
                                         QObject* parent = nullptr);

    // True only when the store loaded and held at least one marker key.
    bool isProfilePresent() const { return m_isProfilePresent; }
    // Empty means no category restriction, as isCategoryAllowed reads it.
    const QStringList& allowedDataCategories() const { return m_allowedDataCategories; }
    // True unless a profile sets the key to false.
    const bool& allowUserOverride() const { return m_allowUserOverride; }
    const bool& requireAdminApproval() const { return m_requireAdminApproval; }
    // Present only when the profile gives a number of 1 or more.
    const std::optional<qint64>& maxTransferSizeMB() const { return m_maxTransferSizeMB; }
    // Every type, unless a profile names at least one recognised type; then only those types.
    const QList<ConnectionType>& allowedConnectionTypes() const { return m_allowedConnectionTypes; }
    // Both ends must be set for isWithinMigrationWindow to restrict anything.
    const std::optional<TimeOfDay>& migrationWindowStart() const { return m_migrationWindowStart; }
    const std::optional<TimeOfDay>& migrationWindowEnd() const { return m_migrationWindowEnd; }
    const std::optional<QUrl>& logMigrationsToEndpoint() const { return m_logMigrationsToEndpoint; }
    const std::optional<QString>& brandingName() const { return m_brandingName; }
    const std::optional<QUrl>& brandingLogoURL() const { return m_brandingLogoURL; }
    // False unless a profile sets it; the no-profile path never touches it.
    const bool& enableDemoMode() const { return m_enableDemoMode; }
    const bool& transferDataForMissingApps() const { return m_transferDataForMissingApps; }
    // The four engineering-tools flags start true and stay true without a profile or without their
    // keys.
    const bool& engineeringToolsEnabled() const { return m_engineeringToolsEnabled; }
    const bool& engineeringToolsAuditReportInLog() const { return m_engineeringToolsAuditReportInLog; }
    const bool& engineeringToolsSensitiveOptInAllowed() const { return m_engineeringToolsSensitiveOptInAllowed; }
    const bool& engineeringToolsDevDirectoriesAllowed() const { return m_engineeringToolsDevDirectoriesAllowed; }
    // Same rule as maxTransferSizeMB: a value below 1 is held as none.
    const std::optional<qint64>& maxTransferMbps() const { return m_maxTransferMbps; }
    const std::optional<QString>& conflictPolicy() const { return m_conflictPolicy; }
    // Raw profile text; resolvedManagedDeployment turns these into enums, and any unrecognised
    // text falls to the default choice.
    const std::optional<QString>& deploymentMode() const { return m_deploymentMode; }
    const std::optional<QString>& deploymentRole() const { return m_deploymentRole; }
    const std::optional<QString>& userPrincipal() const { return m_userPrincipal; }
    const std::optional<QString>& migrationSource() const { return m_migrationSource; }
    // Empty unless the profile supplies the array.
    const QStringList& migrationCategories() const { return m_migrationCategories; }
    const bool& requireManagedSource() const { return m_requireManagedSource; }
    const std::optional<QUrl>& telemetryEndpoint() const { return m_telemetryEndpoint; }
    const std::optional<QString>& managedPairingSecret() const { return m_managedPairingSecret; }
    const std::optional<QString>& prefRestoreMode() const { return m_prefRestoreMode; }
    // A value below 1 is held as none here too.
    const std::optional<qint64>& prefRestoreWindowDays() const { return m_prefRestoreWindowDays; }
    const std::optional<QString>& mdmAppManifestPath() const { return m_mdmAppManifestPath; }
    const std::optional<QString>& mdmAppManifestJSON() const { return m_mdmAppManifestJSON; }
    const std::optional<QString>& vaultStorageType() const { return m_vaultStorageType; }
    const std::optional<QString>& vaultBucketName() const { return m_vaultBucketName; }
    const std::optional<QString>& vaultRegion() const { return m_vaultRegion; }
    const std::optional<QString>& vaultPrefix() const { return m_vaultPrefix; }
    const std::optional<QString>& vaultCredentialARN() const { return m_vaultCredentialARN; }
    const std::optional<QString>& awsAccessKeyID() const { return m_awsAccessKeyID; }
    const std::optional<QString>& awsSecretAccessKey() const { return m_awsSecretAccessKey; }
    const std::optional<QString>& vaultCredentialKeyID() const { return m_vaultCredentialKeyID; }
    const std::optional<QString>& vaultCredentialSecret() const { return m_vaultCredentialSecret; }

    // Whether a data category may be chosen (exact, case-sensitive identifiers).
    bool isCategoryAllowed(const QString& categoryID) const;
    bool isConnectionTypeAllowed(ConnectionType type) const;
    // Whether the current local time lies inside the daily migration window; both ends count
    // to the minute and a window may wrap past midnight.
    bool isWithinMigrationWindow() const;
    // Maps the raw deployment strings to enums, with interactive, destination and automatic as
    // fallbacks. It copies the principal, categories, managed-source flag, telemetry endpoint,
    // branding name and pairing secret as they are.
    ManagedDeploymentConfig resolvedManagedDeployment() const;
    // The expected-applications document: inline text first, then the file.
    std::optional<MDMAppManifest> loadMDMAppManifest() const;

    // Every connection type, in the order of kAllConnectionTypes.
    static QList<ConnectionType> allConnectionTypes();

Q_SIGNALS:
    // Each field has its own change signal, which the loaders pass to updateProperty.
    void isProfilePresentChanged();
    void allowedDataCategoriesChanged();
    void allowUserOverrideChanged();
    void requireAdminApprovalChanged();
    void maxTransferSizeMBChanged();
    void allowedConnectionTypesChanged();
    void migrationWindowStartChanged();
    void migrationWindowEndChanged();
    void logMigrationsToEndpointChanged();
    void brandingNameChanged();
    void brandingLogoURLChanged();
    void enableDemoModeChanged();
    void transferDataForMissingAppsChanged();
    void engineeringToolsEnabledChanged();
    void engineeringToolsAuditReportInLogChanged();
    void engineeringToolsSensitiveOptInAllowedChanged();
    void engineeringToolsDevDirectoriesAllowedChanged();
    void maxTransferMbpsChanged();
    void conflictPolicyChanged();
    void deploymentModeChanged();
    void deploymentRoleChanged();
    void userPrincipalChanged();
    void migrationSourceChanged();
    void migrationCategoriesChanged();
    void requireManagedSourceChanged();
    void telemetryEndpointChanged();
    void managedPairingSecretChanged();
    void prefRestoreModeChanged();
    void prefRestoreWindowDaysChanged();
    void mdmAppManifestPathChanged();
    void mdmAppManifestJSONChanged();
    void vaultStorageTypeChanged();
    void vaultBucketNameChanged();
    void vaultRegionChanged();
    void vaultPrefixChanged();
    void vaultCredentialARNChanged();
    void awsAccessKeyIDChanged();
    void awsSecretAccessKeyChanged();
    void vaultCredentialKeyIDChanged();
    void vaultCredentialSecretChanged();

private:
    // Chooses between the defaults and reading the managed values; called from the constructor.
    void loadProfile(const ManagedPreferences& store);
    // Sets the restricting fields to their open values, leaving the demonstration, missing-apps
    // and engineering-tools flags alone.
    void applyPermissiveDefaults();
    // Reads the keys one by one; some readers skip absent keys, while others write whatever the
    // store returns.
    void loadManagedValues(const ManagedPreferences& store);

    // Held by reference, so the clock given to the constructor must outlive the manager.
    Clock& m_clock;
    // These initialisers match the values applyPermissiveDefaults sets for the same fields.
    bool m_isProfilePresent = false;
    QStringList m_allowedDataCategories;
    bool m_allowUserOverride{true};
    bool m_requireAdminApproval{false};
    std::optional<qint64> m_maxTransferSizeMB;
    // Calls the static allConnectionTypes, so every type is allowed even before loading.
    QList<ConnectionType> m_allowedConnectionTypes{allConnectionTypes()};
    std::optional<TimeOfDay> m_migrationWindowStart;
    std::optional<TimeOfDay> m_migrationWindowEnd;
    std::optional<QUrl> m_logMigrationsToEndpoint;
    std::optional<QString> m_brandingName;
    std::optional<QUrl> m_brandingLogoURL;
    bool m_enableDemoMode{false};
    bool m_transferDataForMissingApps{false};
    bool m_engineeringToolsEnabled{true};
    bool m_engineeringToolsAuditReportInLog{true};
    bool m_engineeringToolsSensitiveOptInAllowed{true};
    bool m_engineeringToolsDevDirectoriesAllowed{true};
    std::optional<qint64> m_maxTransferMbps;
    std::optional<QString> m_conflictPolicy;
    std::optional<QString> m_deploymentMode;
    std::optional<QString> m_deploymentRole;
    std::optional<QString> m_userPrincipal;
    std::optional<QString> m_migrationSource;
    QStringList m_migrationCategories;
    bool m_requireManagedSource{false};
    std::optional<QUrl> m_telemetryEndpoint;
    std::optional<QString> m_managedPairingSecret;
    std::optional<QString> m_prefRestoreMode;
    std::optional<qint64> m_prefRestoreWindowDays;
    std::optional<QString> m_mdmAppManifestPath;
    std::optional<QString> m_mdmAppManifestJSON;
    std::optional<QString> m_vaultStorageType;
    std::optional<QString> m_vaultBucketName;
    std::optional<QString> m_vaultRegion;
    std::optional<QString> m_vaultPrefix;
    std::optional<QString> m_vaultCredentialARN;
    std::optional<QString> m_awsAccessKeyID;
    std::optional<QString> m_awsSecretAccessKey;
    std::optional<QString> m_vaultCredentialKeyID;
    std::optional<QString> m_vaultCredentialSecret;
};

} // namespace zuvo
