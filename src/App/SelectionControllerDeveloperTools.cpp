/*
 * Backs the developer-tools card and sheet. Read-only accessors forward to the session's detector,
 * migration plan, profile manager and home survey. observeDeveloperTools relays their change
 * signals as this controller's own. Three list models are rebuilt from the plan each time its
 * items change, but they follow the plan only once observeDeveloperTools has made those
 * connections. The audit export gathers the inventory, the destination architecture and the active
 * link into a Markdown document, and writes it under a file name built from the date.
 */
#include "App/SelectionController.h"

#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "ConnectionManager/ConnectionManager.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/EngineeringToolsDetector.h"
#include "App/HomeSurvey.h"
#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
#include "Platform/DateFormatter.h"

namespace zuvo {

// ---- What the developer-tools card and sheet show.

void SelectionController::observeDeveloperTools()
{
    // Each detector signal is passed on unchanged, so views bind to the controller rather than to
    // the detector.
    const EngineeringToolsDetector& detector = m_session.engToolsDetector();
    connect(&detector, &EngineeringToolsDetector::inventoryChanged, this,
            &SelectionController::engineeringInventoryChanged);
    connect(&detector, &EngineeringToolsDetector::scanningChanged, this,
            &SelectionController::isScanningEngineeringToolsChanged);
    connect(&detector, &EngineeringToolsDetector::hasScannedChanged, this,
            &SelectionController::hasScannedEngineeringToolsChanged);
    const EngineeringMigrationPlan& plan = m_session.engToolsPlan();
    // The models first, so that whoever hears of a change reads them changed.
    connect(&plan, &EngineeringMigrationPlan::itemsChanged, this, &SelectionController::refreshEngineeringItemModels);
    connect(&plan, &EngineeringMigrationPlan::devDirectoryItemsChanged, this,
            &SelectionController::refreshEngineeringItemModels);
    // Qt calls the slots of one signal in the order they were connected, so these relays run after
    // the model refresh connected above.
    connect(&plan, &EngineeringMigrationPlan::itemsChanged, this, &SelectionController::engineeringItemsChanged);
    connect(&plan, &EngineeringMigrationPlan::devDirectoryItemsChanged, this,
            &SelectionController::devDirectoryItemsChanged);
    connect(&plan, &EngineeringMigrationPlan::homebrewForceBrewfileChanged, this,
            &SelectionController::isBrewfileReinstallForcedChanged);
    const ConfigurationProfileManager& profile = m_session.profileManager();
    // All three policy switches share one relay signal; a listener rereads whichever getters it
    // needs on any of them.
    for (auto signal : {&ConfigurationProfileManager::engineeringToolsEnabledChanged,
                        &ConfigurationProfileManager::engineeringToolsSensitiveOptInAllowedChanged,
                        &ConfigurationProfileManager::engineeringToolsDevDirectoriesAllowedChanged})
        connect(&profile, signal, this, &SelectionController::engineeringPolicyChanged);
    // The audit reads the inventory, the Brewfile verdict and the link in use.
    connect(&detector, &EngineeringToolsDetector::inventoryChanged, this,
            &SelectionController::engineeringAuditChanged);
    connect(&plan, &EngineeringMigrationPlan::homebrewForceBrewfileChanged, this,
            &SelectionController::engineeringAuditChanged);
    // The transport matters because engineeringAuditReport names the link in use.
    connect(&m_session.connectionManager(), &ConnectionManager::activeTransportChanged, this,
            &SelectionController::engineeringAuditChanged);
}

// Splits the plan's items. Items needing no opt-in go to the included model, and opt-in items
// flagged sensitive go to the sensitive model; opt-in items not flagged sensitive go to neither.
// For example, A (no opt-in), B (opt-in, sensitive) and C (opt-in only) give included [A] and
// sensitive [B].
void SelectionController::refreshEngineeringItemModels()
{
    QList<MigrationItem> included;
    QList<MigrationItem> sensitive;
    for (const MigrationItem& item : engineeringItems()) {
        if (!item.requiresOptIn)
            included.append(item);
        else if (item.isSensitive)
            sensitive.append(item);
    }
    m_includedEngineeringItemModel.setRows(std::move(included));
    m_sensitiveEngineeringItemModel.setRows(std::move(sensitive));
    // Directory items go in whole, without filtering.
    m_devDirectoryItemModel.setRows(devDirectoryItems());
}

const EngineeringToolsInventory& SelectionController::engineeringInventory() const
{
    return m_session.engToolsDetector().inventory();
}

bool SelectionController::isScanningEngineeringTools() const
{
    return m_session.engToolsDetector().isScanning();
}

bool SelectionController::hasScannedEngineeringTools() const
{
    return m_session.engToolsDetector().hasScanned();
}

const QList<MigrationItem>& SelectionController::engineeringItems() const
{
    return m_session.engToolsPlan().items();
}

const QList<MigrationItem>& SelectionController::devDirectoryItems() const
{
    return m_session.engToolsPlan().devDirectoryItems();
}

bool SelectionController::isBrewfileReinstallForced() const
{
    return m_session.engToolsPlan().homebrewForceBrewfile();
}

bool SelectionController::engineeringToolsEnabled() const
{
    return m_session.profileManager().engineeringToolsEnabled();
}

bool SelectionController::sensitiveEngineeringOptInAllowed() const
{
    return m_session.profileManager().engineeringToolsSensitiveOptInAllowed();
}

bool SelectionController::devDirectoriesAllowed() const
{
    return m_session.profileManager().engineeringToolsDevDirectoriesAllowed();
}

std::optional<QString> SelectionController::dotfilePath(const QString& name) const
{
    // Answers come through the session's world, so a demonstration's made-up home answers in place
    // of the real one.
    return m_session.homeSurvey().entryNamed(name);
}

std::optional<QString> SelectionController::existingPath(const QString& tildePath) const
{
    return m_session.homeSurvey().existingPath(tildePath);
}

void SelectionController::revealInFileManager(const QString& path) const
{
    m_session.homeSurvey().reveal(path);
}

EngineeringAuditReport SelectionController::engineeringAuditReport() const
{
    // With no active transport, the report names Wi-Fi.
    const ConnectionType link = m_session.connectionManager().activeTransport().value_or(ConnectionType::wifi);
    return EngineeringAuditReport{engineeringInventory(), m_session.engToolsPlan().destinationArchitecture(),
                                  enumToString(link)};
}

QString SelectionController::engineeringAuditFileName(const QDate& date, const QLocale& locale)
{
    // Gives zuvo-engineering-audit-<stamp>.md, where the stamp takes DateFormatter's form for the
    // locale. Two exports on one day get the same name.
    return QStringLiteral("zuvo-engineering-audit-") + DateFormatter::fileNameStamp(date, locale)
        + QStringLiteral(".md");
}

bool SelectionController::exportEngineeringAudit(const QString& folder) const
{
    const Clock& clock = m_session.clock();
    const QString document = engineeringAuditReport().exportMarkdown(clock);
    // One clock supplies both the report's time and the file's date, so the two agree. The
    // returned bool is the caller's only sign that the write failed.
    return AtomicFile::write(folder + QLatin1Char('/') + engineeringAuditFileName(clock.now().date()),
                             document.toUtf8());
}

} // namespace zuvo
