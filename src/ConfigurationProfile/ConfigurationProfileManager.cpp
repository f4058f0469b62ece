/*
 * Turns the managed preferences into the manager's fields once, at construction, and answers the
 * policy questions from those fields. loadProfile takes one of two paths: permissive defaults when
 * the store is not loaded or carries no marker key, or else loadManagedValues, which reads each
 * setting under its "zuvo."-prefixed key. The readers differ on an absent key: the list, bool,
 * time, URL and connection-type readers leave the field at its member initialiser, while the
 * string and positive-number readers always write the store's answer. The query methods only read
 * fields, except the window check, which also asks the injected clock.
 */
#include "ConfigurationProfile/ConfigurationProfileManager.h"

#include "Platform/PathText.h"
#include "Platform/PropertyUpdate.h"

#include <algorithm>
#include <QFile>

namespace zuvo {

namespace {

// The presence of any of these keys is what tells an installed profile apart from stray managed
// values; a store with settings but none of these three is treated as having no profile.
const QString kMarkerKeys[] = {
    QStringLiteral("zuvo.allowedDataCategories"),
    QStringLiteral("zuvo.brandingName"),
    QStringLiteral("zuvo.allowUserOverride"),
};

// Empty text and text that QUrl in strict mode reports as invalid both give no URL, so a bad entry
// in the profile reads the same as a missing one.
std::optional<QUrl> parseUrl(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

// Delegates to the second constructor with a default-made ManagedPreferences and the system clock.
ConfigurationProfileManager::ConfigurationProfileManager(QObject* parent)
    : ConfigurationProfileManager(ManagedPreferences(), Clock::system(), parent)
{
}

// The store is only read during construction and is not kept, while the clock is kept by reference
// and used later by isWithinMigrationWindow.
ConfigurationProfileManager::ConfigurationProfileManager(const ManagedPreferences& store, Clock& clock,
                                                         QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    loadProfile(store);
}

// Copies the kAllConnectionTypes range into a list, keeping its order. The same list seeds
// m_allowedConnectionTypes and stands in when a profile names no known type.
QList<ConnectionType> ConfigurationProfileManager::allConnectionTypes()
{
    return {kAllConnectionTypes.begin(), kAllConnectionTypes.end()};
}

// A store that failed to load and a store without markers both end in permissive defaults, so
// isProfilePresent cannot tell them apart.
void ConfigurationProfileManager::loadProfile(const ManagedPreferences& store)
{
    if (!store.isLoaded()) {
        applyPermissiveDefaults();
        return;
    }
    // Any value counts as a marker, whatever its type.
    const bool marked = std::any_of(std::begin(kMarkerKeys), std::end(kMarkerKeys),
                                    [&](const QString& key) { return store.contains(key); });
    if (!marked) {
        applyPermissiveDefaults();
        return;
    }
    // On this path applyPermissiveDefaults never runs, so any key that loadManagedValues skips
    // keeps its member initialiser.
    updateProperty(this, m_isProfilePresent, true, &ConfigurationProfileManager::isProfilePresentChanged);
    loadManagedValues(store);
}

// Resets each restricting setting to its open value: no category or connection-type limit, no
// window, no size or rate limit, and the user may override. enableDemoMode,
// transferDataForMissingApps and the four engineeringTools flags are not touched and keep their
// member initialisers.
void ConfigurationProfileManager::applyPermissiveDefaults()
{
    using M = ConfigurationProfileManager;
    updateProperty(this, m_isProfilePresent, false, &M::isProfilePresentChanged);
    updateProperty(this, m_allowedDataCategories, QStringList(), &M::allowedDataCategoriesChanged);
    updateProperty(this, m_allowUserOverride, true, &M::allowUserOverrideChanged);
    updateProperty(this, m_requireAdminApproval, false, &M::requireAdminApprovalChanged);
    updateProperty(this, m_maxTransferSizeMB, std::optional<qint64>(), &M::maxTransferSizeMBChanged);
    updateProperty(this, m_allowedConnectionTypes, allConnectionTypes(), &M::allowedConnectionTypesChanged);
    updateProperty(this, m_migrationWindowStart, std::optional<TimeOfDay>(), &M::migrationWindowStartChanged);
    updateProperty(this, m_migrationWindowEnd, std::optional<TimeOfDay>(), &M::migrationWindowEndChanged);
    updateProperty(this, m_logMigrationsToEndpoint, std::optional<QUrl>(), &M::logMigrationsToEndpointChanged);
    updateProperty(this, m_brandingName, std::optional<QString>(), &M::brandingNameChanged);
    updateProperty(this, m_brandingLogoURL, std::optional<QUrl>(), &M::brandingLogoURLChanged);
    updateProperty(this, m_maxTransferMbps, std::optional<qint64>(), &M::maxTransferMbpsChanged);
    updateProperty(this, m_conflictPolicy, std::optional<QString>(), &M::conflictPolicyChanged);
    updateProperty(this, m_prefRestoreMode, std::optional<QString>(), &M::prefRestoreModeChanged);
    updateProperty(this, m_prefRestoreWindowDays, std::optional<qint64>(), &M::prefRestoreWindowDaysChanged);
    updateProperty(this, m_mdmAppManifestPath, std::optional<QString>(), &M::mdmAppManifestPathChanged);
    updateProperty(this, m_mdmAppManifestJSON, std::optional<QString>(), &M::mdmAppManifestJSONChanged);
    updateProperty(this, m_deploymentMode, std::optional<QString>(), &M::deploymentModeChanged);
    updateProperty(this, m_deploymentRole, std::optional<QString>(), &M::deploymentRoleChanged);
    updateProperty(this, m_userPrincipal, std::optional<QString>(), &M::userPrincipalChanged);
    updateProperty(this, m_migrationSource, std::optional<QString>(), &M::migrationSourceChanged);
    updateProperty(this, m_migrationCategories, QStringList(), &M::migrationCategoriesChanged);
    updateProperty(this, m_requireManagedSource, false, &M::requireManagedSourceChanged);
    updateProperty(this, m_telemetryEndpoint, std::optional<QUrl>(), &M::telemetryEndpointChanged);
    updateProperty(this, m_managedPairingSecret, std::optional<QString>(), &M::managedPairingSecretChanged);
    updateProperty(this, m_vaultStorageType, std::optional<QString>(), &M::vaultStorageTypeChanged);
    updateProperty(this, m_vaultBucketName, std::optional<QString>(), &M::vaultBucketNameChanged);
    updateProperty(this, m_vaultRegion, std::optional<QString>(), &M::vaultRegionChanged);
    updateProperty(this, m_vaultPrefix, std::optional<QString>(), &M::vaultPrefixChanged);
    updateProperty(this, m_vaultCredentialARN, std::optional<QString>(), &M::vaultCredentialARNChanged);
    updateProperty(this, m_awsAccessKeyID, std::optional<QString>(), &M::awsAccessKeyIDChanged);
    updateProperty(this, m_awsSecretAccessKey, std::optional<QString>(), &M::awsSecretAccessKeyChanged);
    updateProperty(this, m_vaultCredentialKeyID, std::optional<QString>(), &M::vaultCredentialKeyIDChanged);
    updateProperty(this, m_vaultCredentialSecret, std::optional<QString>(), &M::vaultCredentialSecretChanged);
}

void ConfigurationProfileManager::loadManagedValues(const ManagedPreferences& store)
{
    using M = ConfigurationProfileManager;
    // Builds the full store key; for example, "maxTransferMbps" becomes "zuvo.maxTransferMbps".
    const auto key = [](const char* name) { return QStringLiteral("zuvo.") + QLatin1String(name); };

    // A missing array leaves the field untouched; an array the store returns replaces it.
    const auto readStringList = [&](const char* name, QStringList& field, void (M::*changed)()) {
        if (const auto list = store.stringArray(key(name)))
            updateProperty(this, field, *list, changed);
    };
    // Presence is checked first, so an absent key keeps the member initialiser rather than
    // whatever boolValue would give for it.
    const auto readBool = [&](const char* name, bool& field, void (M::*changed)()) {
        if (store.contains(key(name)))
            updateProperty(this, field, store.boolValue(key(name)), changed);
    };
    // Any value below 1 is stored as no value: 250 stays 250, while 0 or -3 reads as unset. The
    // field is written on every call, whether or not the key is present.
    const auto readPositive = [&](const char* name, std::optional<qint64>& field, void (M::*changed)()) {
        const qint64 value = store.integer(key(name));
        updateProperty(this, field, value >= 1 ? std::optional<qint64>(value) : std::nullopt, changed);
    };
    // Writes the store's answer as it comes, with no check on its content, so the field holds
    // exactly what store.string returns.
    const auto readString = [&](const char* name, std::optional<QString>& field, void (M::*changed)()) {
        updateProperty(this, field, store.string(key(name)), changed);
    };
    // Only present text is parsed, and the field takes TimeOfDay::parse's result for it; an absent
    // key leaves the window end as it was initialised.
    const auto readTime = [&](const char* name, std::optional<TimeOfDay>& field, void (M::*changed)()) {
        if (const auto text = store.string(key(name)))
            updateProperty(this, field, TimeOfDay::parse(*text), changed);
    };
    // Present text goes through parseUrl, so text that fails it clears the field, while an absent
    // key leaves the field as initialised.
    const auto readUrl = [&](const char* name, std::optional<QUrl>& field, void (M::*changed)()) {
        if (const auto text = store.string(key(name)))
            updateProperty(this, field, parseUrl(*text), changed);
    };

    readStringList("allowedDataCategories", m_allowedDataCategories, &M::allowedDataCategoriesChanged);
    // A profile without this key still allows the user to go beyond its choice.
    updateProperty(this, m_allowUserOverride,
           store.contains(key("allowUserOverride")) ? store.boolValue(key("allowUserOverride")) : true,
           &M::allowUserOverrideChanged);
    readBool("requireAdminApproval", m_requireAdminApproval, &M::requireAdminApprovalChanged);
    readPositive("maxTransferSizeMB", m_maxTransferSizeMB, &M::maxTransferSizeMBChanged);

    // Entries are lowercased before matching, so their case in the profile does not matter, and
    // unknown names are dropped. A list with no known name at all, or an empty list, allows every
    // type rather than none. Duplicates are kept as given.
    if (const auto texts = store.stringArray(key("allowedConnectionTypes"))) {
        QList<ConnectionType> types;
        for (const QString& text : *texts) {
            if (const auto type = enumFromString<ConnectionType>(text.toLower()))
                types.append(*type);
        }
        updateProperty(this, m_allowedConnectionTypes, types.isEmpty() ? allConnectionTypes() : types,
               &M::allowedConnectionTypesChanged);
    }

    readTime("migrationWindowStart", m_migrationWindowStart, &M::migrationWindowStartChanged);
    readTime("migrationWindowEnd", m_migrationWindowEnd, &M::migrationWindowEndChanged);
    readUrl("logMigrationsToEndpoint", m_logMigrationsToEndpoint, &M::logMigrationsToEndpointChanged);
    readString("brandingName", m_brandingName, &M::brandingNameChanged);
    readUrl("brandingLogoURL", m_brandingLogoURL, &M::brandingLogoURLChanged);
    // The demonstration, missing-apps and engineering-tools flags are read only here. Without a
    // profile they stay at their initialisers: false for the first two, true for the four tools
    // flags.
    readBool("enableDemoMode", m_enableDemoMode, &M::enableDemoModeChanged);
    readBool("transferDataForMissingApps", m_transferDataForMissingApps, &M::transferDataForMissingAppsChanged);
    readBool("engineeringToolsEnabled", m_engineeringToolsEnabled, &M::engineeringToolsEnabledChanged);
    readBool("engineeringToolsAuditReportInLog", m_engineeringToolsAuditReportInLog,
             &M::engineeringToolsAuditReportInLogChanged);
    readBool("engineeringToolsSensitiveOptInAllowed", m_engineeringToolsSensitiveOptInAllowed,
             &M::engineeringToolsSensitiveOptInAllowedChanged);
    readBool("engineeringToolsDevDirectoriesAllowed", m_engineeringToolsDevDirectoriesAllowed,
             &M::engineeringToolsDevDirectoriesAllowedChanged);
    readPositive("maxTransferMbps", m_maxTransferMbps, &M::maxTransferMbpsChanged);
    readString("conflictPolicy", m_conflictPolicy, &M::conflictPolicyChanged);
    readString("prefRestoreMode", m_prefRestoreMode, &M::prefRestoreModeChanged);
    readPositive("prefRestoreWindowDays", m_prefRestoreWindowDays, &M::prefRestoreWindowDaysChanged);
    readString("mdmAppManifestPath", m_mdmAppManifestPath, &M::mdmAppManifestPathChanged);
    readString("mdmAppManifestJSON", m_mdmAppManifestJSON, &M::mdmAppManifestJSONChanged);
    readString("deploymentMode", m_deploymentMode, &M::deploymentModeChanged);
    readString("deploymentRole", m_deploymentRole, &M::deploymentRoleChanged);
    readString("userPrincipal", m_userPrincipal, &M::userPrincipalChanged);
    readString("migrationSource", m_migrationSource, &M::migrationSourceChanged);
    readStringList("migrationCategories", m_migrationCategories, &M::migrationCategoriesChanged);
    readBool("requireManagedSource", m_requireManagedSource, &M::requireManagedSourceChanged);
    readUrl("telemetryEndpoint", m_telemetryEndpoint, &M::telemetryEndpointChanged);
    readString("managedPairingSecret", m_managedPairingSecret, &M::managedPairingSecretChanged);
    readString("vaultStorageType", m_vaultStorageType, &M::vaultStorageTypeChanged);
    readString("vaultBucketName", m_vaultBucketName, &M::vaultBucketNameChanged);
    readString("vaultRegion", m_vaultRegion, &M::vaultRegionChanged);
    readString("vaultPrefix", m_vaultPrefix, &M::vaultPrefixChanged);
    readString("vaultCredentialARN", m_vaultCredentialARN, &M::vaultCredentialARNChanged);
    readString("awsAccessKeyID", m_awsAccessKeyID, &M::awsAccessKeyIDChanged);
    readString("awsSecretAccessKey", m_awsSecretAccessKey, &M::awsSecretAccessKeyChanged);
    readString("vaultCredentialKeyID", m_vaultCredentialKeyID, &M::vaultCredentialKeyIDChanged);
    readString("vaultCredentialSecret", m_vaultCredentialSecret, &M::vaultCredentialSecretChanged);
}

bool ConfigurationProfileManager::isCategoryAllowed(const QString& categoryID) const
{
    // With no profile, or a profile whose list is empty, every category passes; otherwise only the
    // listed identifiers pass.
    if (!m_isProfilePresent || m_allowedDataCategories.isEmpty())
        return true;
    return m_allowedDataCategories.contains(categoryID);
}

bool ConfigurationProfileManager::isConnectionTypeAllowed(ConnectionType type) const
{
    // The list being checked is every type, unless a profile named at least one known type.
    return m_allowedConnectionTypes.contains(type);
}

bool ConfigurationProfileManager::isWithinMigrationWindow() const
{
    // A window needs both ends; with either one missing, the migration may run at any time.
    if (!m_migrationWindowStart || !m_migrationWindowEnd)
        return true;
    const QTime time = m_clock.now().toLocalTime().time();
    // A clock time that is not valid also lets the migration through rather than blocking it.
    if (!time.isValid())
        return true;
    // Seconds are dropped on both sides, so with an end of 17:00 the whole minute from 17:00:00 to
    // 17:00:59 still counts as inside.
    const int start = m_migrationWindowStart->minutesSinceMidnight();
    const int end = m_migrationWindowEnd->minutesSinceMidnight();
    const int now = time.hour() * 60 + time.minute();
    // Same-day window: 09:00 to 17:00 is 540 to 1020, so 12:30 gives 750 and is inside. Equal ends
    // make a one-minute window.
    if (start <= end)
        return start <= now && now <= end;
    // Wrapping window: 22:00 to 06:00 is 1320 to 360, so 23:30 (1410) and 05:00 (300) are inside,
    // while 12:00 (720) is not.
    return now >= start || now <= end;
}

ManagedDeploymentConfig ConfigurationProfileManager::resolvedManagedDeployment() const
{
    ManagedDeploymentConfig config;
    // Only the exact lowercase text counts: "Managed", an absent value or any other text gives
    // interactive. Likewise, anything but "source" gives destination.
    config.deploymentMode = m_deploymentMode == QLatin1String("managed") ? DeploymentMode::managed
                                                                         : DeploymentMode::interactive;
    config.deploymentRole = m_deploymentRole == QLatin1String("source") ? DeploymentRole::source
                                                                        : DeploymentRole::destination;
    // Two names are recognised; any other text, or none, falls back to automatic.
    if (m_migrationSource == QLatin1String("bonjour"))
        config.migrationSource = ManagedMigrationSource::bonjour;
    else if (m_migrationSource == QLatin1String("thunderbolt"))
        config.migrationSource = ManagedMigrationSource::thunderbolt;
    else
        config.migrationSource = ManagedMigrationSource::automatic;
    config.userPrincipal = m_userPrincipal;
    config.migrationCategories = m_migrationCategories;
    config.requireManagedSource = m_requireManagedSource;
    config.telemetryEndpoint = m_telemetryEndpoint;
    config.brandingName = m_brandingName;
    config.managedPairingSecret = m_managedPairingSecret;
    return config;
}

std::optional<MDMAppManifest> ConfigurationProfileManager::loadMDMAppManifest() const
{
    // Inline JSON wins only if it decodes; text that fails to decode falls through to the file
    // path instead of ending the lookup.
    if (m_mdmAppManifestJSON) {
        if (auto manifest = MDMAppManifest::decoded(*m_mdmAppManifestJSON))
            return manifest;
    }
    if (!m_mdmAppManifestPath)
        return std::nullopt;
    // The path goes through PathText::expandTilde before opening, and a file that cannot be opened
    // gives no manifest.
    QFile file(PathText::expandTilde(*m_mdmAppManifestPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file is the last source, so its decode result is returned with no further fallback.
    return MDMAppManifest::decoded(file.readAll());
}

} // namespace zuvo
