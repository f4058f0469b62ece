/*
 * Builds the audit tab's content from the selection controller's engineering audit report. Each
 * build() reads the report afresh and adds parts in a fixed order: an orange architecture banner
 * when Homebrew is installed and the architectures differ, then the report's summary, then one
 * boxed section per kind of finding. A kind with nothing to show is left out rather than drawn
 * empty. Each section is section()'s card: a keyboard-readable heading over an AuditRows column
 * filled by one free helper per kind. The constructor asks for redraws on the audit and policy
 * change signals, so the sections the profile gates come and go without reopening the sheet.
 */
#include "UI/EngineeringTools/AuditTab.h"

#include "App/SelectionController.h"
#include "Platform/CountText.h"
#include "UI/Components/Card.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/EngineeringTools/EngineeringToolsAudit.h"
#include "UI/EngineeringTools/EngineeringToolsLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// Icon size shared by the section headings and the sensitive rows' warning triangles, so both
// match caption-sized text.
constexpr int kCaptionSymbol = 12;

// Word wrap is turned off so a row's name and value each stay on a single line instead of breaking
// inside the row's narrow side.
QLabel* oneLine(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal, Tone tone = Tone::primary)
{
    QLabel* label = Typography::label(text, style, weight, tone);
    label->setWordWrap(false);
    return label;
}

// A section's rows share the section's column. Each row is read from the keyboard as one line,
// its ring round it in the room the row leaves.
class AuditRows : public QWidget {
public:
    // Zero margins and spacing make the rows sit flush, so the only room between two rows is the
    // ring room each row leaves itself.
    AuditRows()
        : m_column(new QVBoxLayout(this))
    {
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
    }

    // Each call appends a new ReadingStop holding a fresh horizontal layout and returns that
    // layout for the caller to fill. The holder, not the layout, is what the keyboard stops on.
    // Its margins are the ring room, so the ring has space around the contents. Rows default to
    // vertical centring; sensitiveRows passes AlignTop so the warning icon stays level with the
    // name when a reason adds a second line.
    QHBoxLayout* row(Qt::Alignment alignment = Qt::AlignVCenter)
    {
        auto* holder = new ReadingStop;
        holder->setObjectName(QStringLiteral("auditRow"));
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(ReadingStop::ringRoom());
        row->setSpacing(8);
        row->setAlignment(alignment);
        m_column->addWidget(holder);
        return row;
    }

    // A label at the left, its value at the right.
    void labeled(const QString& label, const QString& value)
    {
        QHBoxLayout* line = row();
        QLabel* name = oneLine(label, TextStyle::callout, QFont::Normal, Tone::secondary);
        name->setObjectName(QStringLiteral("rowLabel"));
        line->addWidget(name);
        // The stretch pushes the value to the row's right edge, however short the label is.
        line->addStretch(1);
        QLabel* shown = oneLine(value, TextStyle::callout);
        shown->setObjectName(QStringLiteral("rowValue"));
        line->addWidget(shown);
    }

private:
    QVBoxLayout* m_column;
};

// The fill and stroke are the same orange at 8% and 20% opacity, giving a faint tinted card with a
// slightly stronger outline.
QWidget* architectureBanner(const EngineeringAuditReport& report)
{
    auto* banner = new Card;
    banner->setObjectName(QStringLiteral("architectureBanner"));
    banner->setFill(SystemColors::withOpacity(SystemColors::orange(), 0.08));
    banner->setStroke(SystemColors::withOpacity(SystemColors::orange(), 0.2), 1);
    banner->setRadius(10);
    // Read from the keyboard as one, its ring inside the banner's inset.
    auto* inset = new QVBoxLayout(banner);
    // The ring room is taken off the 14-unit inset because the stop inside adds it back as its own
    // margins.
    inset->setContentsMargins(14 - ReadingStop::kRingRoom, 14 - ReadingStop::kRingRoom, 14 - ReadingStop::kRingRoom,
                              14 - ReadingStop::kRingRoom);
    auto* stop = new ReadingStop;
    stop->setObjectName(QStringLiteral("architectureBannerText"));
    inset->addWidget(stop);
    auto* row = new QHBoxLayout(stop);
    row->setContentsMargins(ReadingStop::ringRoom());
    row->setSpacing(10);
    row->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), 20, SystemColors::orange()), 0,
                   Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(Typography::label(AuditTab::tr("Architecture Mismatch"), TextStyle::callout, QFont::DemiBold));
    // The source architecture comes from the inventory and the destination's from the report.
    // build() only calls this after report.architectureMismatch() holds.
    QLabel* text = Typography::label(
        AuditTab::tr("Your source computer is %1 and your destination is %2. Homebrew binaries can't be directly "
                     "copied \u2014 zuvo will reinstall via Brewfile on the destination instead.")
            .arg(report.inventory.sourceArchitecture, report.destinationArchitecture),
        TextStyle::caption, QFont::Normal, Tone::secondary);
    text->setObjectName(QStringLiteral("architectureMismatchText"));
    lines->addWidget(text);
    row->addLayout(lines, 1);
    return banner;
}

// Version, architecture, counts and size always get a row; the Outdated row appears only when at
// least one package is listed. The size is prefixed with '~' because it is an estimate.
QWidget* homebrewRows(const HomebrewInfo& homebrew)
{
    auto* rows = new AuditRows;
    rows->labeled(QStringLiteral("Version"), homebrew.version);
    rows->labeled(QStringLiteral("Architecture"), EngineeringAuditReport::homebrewArchitecture(homebrew));
    rows->labeled(QStringLiteral("Formulae"), QString::number(homebrew.formulaeCount));
    rows->labeled(QStringLiteral("Casks"), QString::number(homebrew.casksCount));
    rows->labeled(QStringLiteral("Install size"),
                  QLatin1Char('~') + EngineeringToolsLook::bytes(homebrew.installSizeEstimate));
    if (!homebrew.outdatedPackages.isEmpty()) {
        rows->labeled(QStringLiteral("Outdated"),
                      CountText::of(homebrew.outdatedPackages.size(), QStringLiteral("package")));
    }
    return rows;
}

// One row per shell file: its name, then after the stretch an orange path-reference count, shown
// only when the file has at least one hard-coded path, and its size last at the right.
QWidget* shellRows(const QList<ShellConfigFile>& files)
{
    auto* rows = new AuditRows;
    for (const ShellConfigFile& file : files) {
        QHBoxLayout* row = rows->row();
        row->addWidget(oneLine(file.filename, TextStyle::callout));
        row->addStretch(1);
        if (file.hardcodedPathCount >= 1) {
            QLabel* paths = oneLine(CountText::of(file.hardcodedPathCount, QStringLiteral("path ref")),
                                    TextStyle::caption);
            paths->setObjectName(QStringLiteral("pathReferences"));
            row->addWidget(EngineeringToolsLook::tinted(paths, SystemColors::orange()));
        }
        row->addWidget(oneLine(EngineeringToolsLook::bytes(file.size), TextStyle::caption, QFont::Normal,
                               Tone::tertiary));
    }
    return rows;
}

// One row per non-sensitive dotfile: its name on the left and its size, in the tertiary tone, on
// the right.
QWidget* configurationRows(const QList<DotfileEntry>& entries)
{
    auto* rows = new AuditRows;
    for (const DotfileEntry& entry : entries) {
        QHBoxLayout* row = rows->row();
        row->addWidget(oneLine(entry.name, TextStyle::callout));
        row->addStretch(1);
        row->addWidget(oneLine(EngineeringToolsLook::bytes(entry.size), TextStyle::caption, QFont::Normal,
                               Tone::tertiary));
    }
    return rows;
}

// One row per sensitive dotfile. The name and, when the entry has one, its reason are stacked in a
// column that takes the spare width. The warning icon is top-aligned at the right.
QWidget* sensitiveRows(const QList<DotfileEntry>& entries)
{
    auto* rows = new AuditRows;
    for (const DotfileEntry& entry : entries) {
        QHBoxLayout* row = rows->row(Qt::AlignTop);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(oneLine(entry.name, TextStyle::callout));
        if (entry.sensitivityReason) {
            QLabel* reason = Typography::label(*entry.sensitivityReason, TextStyle::caption, QFont::Normal,
                                               Tone::secondary);
            reason->setObjectName(QStringLiteral("sensitivityReason"));
            names->addWidget(reason);
        }
        row->addLayout(names, 1);
        row->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), kCaptionSymbol,
                                      SystemColors::orange()),
                       0, Qt::AlignTop);
    }
    return rows;
}

// Shows how many versions each manager holds, not which ones they are.
QWidget* versionManagerRows(const QList<VersionManagerInfo>& managers)
{
    auto* rows = new AuditRows;
    for (const VersionManagerInfo& manager : managers) {
        QHBoxLayout* row = rows->row();
        row->addWidget(oneLine(manager.tool, TextStyle::callout, QFont::Medium));
        row->addStretch(1);
        row->addWidget(oneLine(CountText::of(manager.managedVersions.size(), QStringLiteral("version")),
                               TextStyle::caption, QFont::Normal, Tone::secondary));
    }
    return rows;
}

// Each row has two stacked columns. The left holds the name with its repository and file counts;
// the right holds the size and a '~'-prefixed transfer-time estimate. The estimate is computed
// from the directory's total size and the report's connection type, so the same folder shows a
// different time on a different link.
QWidget* directoryRows(const QList<DevDirectory>& directories, const QString& connectionType)
{
    auto* rows = new AuditRows;
    for (const DevDirectory& directory : directories) {
        QHBoxLayout* row = rows->row();
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        names->addWidget(oneLine(directory.name, TextStyle::callout));
        // For example, 3 repositories and 1200 files read as the two CountText phrases joined by
        // ", ", repositories first.
        const QString counts = CountText::of(directory.gitRepoCount, QStringLiteral("git repo")) + QStringLiteral(", ")
            + CountText::of(directory.fileCount, QStringLiteral("file"));
        names->addWidget(oneLine(counts, TextStyle::caption, QFont::Normal, Tone::tertiary));
        row->addLayout(names);
        row->addStretch(1);
        auto* sizes = new QVBoxLayout;
        sizes->setSpacing(1);
        QLabel* size = oneLine(EngineeringToolsLook::bytes(directory.totalSize), TextStyle::caption);
        size->setAlignment(Qt::AlignRight);
        sizes->addWidget(size);
        QLabel* time = oneLine(
            QLatin1Char('~') + EngineeringAuditReport::estimatedTransferTime(directory.totalSize, connectionType),
            TextStyle::caption2, QFont::Normal, Tone::tertiary);
        time->setObjectName(QStringLiteral("transferEstimate"));
        time->setAlignment(Qt::AlignRight);
        sizes->addWidget(time);
        row->addLayout(sizes);
    }
    return rows;
}

// A missing version shows as "installed", since xcodeRows is only reached when Xcode is installed.
// The tools row depends only on whether a path was found. Simulator data gets a row only when its
// size is non-zero.
QWidget* xcodeRows(const XcodeInfo& xcode)
{
    auto* rows = new AuditRows;
    rows->labeled(QStringLiteral("Xcode"), xcode.version.value_or(QStringLiteral("installed")));
    rows->labeled(QStringLiteral("CLT"), xcode.commandLineToolsPath
                                             ? QStringLiteral("Installed (must reinstall on destination)")
                                             : QStringLiteral("Not found"));
    if (xcode.simulatorDataSize != 0) {
        rows->labeled(QStringLiteral("Simulator data"),
                      EngineeringToolsLook::bytes(xcode.simulatorDataSize) + QStringLiteral(" (not migrated)"));
    }
    return rows;
}

// The four package managers are walked in a fixed order, npm, pip, gem, cargo, and a manager with
// no packages gets no row. build() calls this only when their total is at least one, so the column
// is never empty.
QWidget* packageRows(const GlobalPackages& packages)
{
    auto* rows = new AuditRows;
    for (const auto& [name, count] : {std::pair{"npm", packages.npmGlobalsCount},
                                      std::pair{"pip", packages.pipPackagesCount},
                                      std::pair{"gem", packages.gemPackagesCount},
                                      std::pair{"cargo", packages.cargoPackagesCount}}) {
        if (count >= 1)
            rows->labeled(QString::fromLatin1(name), QString::number(count));
    }
    return rows;
}

// The links of another account's home the scan did not follow, one a row.
QWidget* linkRows(const QStringList& links)
{
    // The link text takes all spare width (stretch 1), pushing the fixed note to the right.
    auto* rows = new AuditRows;
    for (const QString& link : links) {
        QHBoxLayout* row = rows->row();
        row->addWidget(oneLine(link, TextStyle::callout), 1);
        row->addWidget(oneLine(AuditTab::tr("symbolic link, not followed"), TextStyle::caption, QFont::Normal,
                               Tone::secondary));
    }
    return rows;
}

} // namespace

// The first rebuild() runs here so the tab has content before either change signal fires.
AuditTab::AuditTab(SelectionController& selection, QWidget* parent)
    : EngineeringToolsTab(selection, parent)
{
    setObjectName(QStringLiteral("auditTab"));
    redrawOn(&m_selection, &SelectionController::engineeringAuditChanged);
    redrawOn(&m_selection, &SelectionController::engineeringPolicyChanged);
    rebuild();
}

// Wraps `content` in a card whose object name is `name`, with a heading stop above it holding a
// blue icon and a one-line title that takes the rest of the width. `content` is reparented into
// the card.
QWidget* AuditTab::section(const QString& title, const QString& icon, const char* name, QWidget* content)
{
    Card* box = EngineeringToolsLook::box(palette());
    box->setObjectName(QString::fromLatin1(name));
    // The heading and the rows are stops for the keyboard, whose rings take part of the inset.
    constexpr int kInset = 12 - ReadingStop::kRingRoom;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(0);
    auto* headingStop = new ReadingStop;
    headingStop->setObjectName(QStringLiteral("sectionHeading"));
    auto* header = new QHBoxLayout(headingStop);
    header->setContentsMargins(ReadingStop::ringRoom());
    header->setSpacing(6);
    header->addWidget(new SymbolIcon(icon, kCaptionSymbol, SystemColors::blue()));
    QLabel* heading = oneLine(title, TextStyle::callout, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    header->addWidget(heading, 1);
    column->addWidget(headingStop);
    column->addWidget(content);
    return box;
}

void AuditTab::build(QVBoxLayout& column)
{
    // The report is taken by value on every build, so each redraw shows the controller's current
    // state.
    const EngineeringAuditReport report = m_selection.engineeringAuditReport();
    const EngineeringToolsInventory& inventory = report.inventory;
    // Homebrew counts only when present and flagged installed. The same flag gates both the banner
    // and the Homebrew section.
    const bool homebrewInstalled = inventory.homebrew && inventory.homebrew->installed;

    // The mismatch matters here only for Homebrew binaries, so without Homebrew no banner is shown
    // even if the architectures differ.
    if (homebrewInstalled && report.architectureMismatch())
        column.addWidget(architectureBanner(report));

    QLabel* summary = Typography::label(report.summary(), TextStyle::callout, QFont::Normal, Tone::secondary);
    summary->setObjectName(QStringLiteral("auditSummary"));
    column.addWidget(ReadingStop::around(summary));

    if (homebrewInstalled) {
        column.addWidget(section(tr("Homebrew"), QStringLiteral("terminal"), "homebrewSection",
                                 homebrewRows(*inventory.homebrew)));
    }
    if (!inventory.shellConfigs.isEmpty()) {
        column.addWidget(section(tr("Shell Configuration"), QStringLiteral("doc.text"), "shellSection",
                                 shellRows(inventory.shellConfigs)));
    }

    // The list is split by sensitivity alone.
    QList<DotfileEntry> plain;
    QList<DotfileEntry> sensitive;
    // Entries keep their inventory order within each of the two lists.
    for (const DotfileEntry& entry : inventory.dotfiles)
        (entry.isSensitive ? sensitive : plain).append(entry);
    if (!plain.isEmpty()) {
        column.addWidget(section(tr("Configuration Files"), QStringLiteral("doc.badge.gearshape"),
                                 "configurationSection", configurationRows(plain)));
    }
    // Found sensitive entries are still hidden when the policy disallows opting in. The policy
    // change signal redraws the tab when that changes.
    if (!sensitive.isEmpty() && m_selection.sensitiveEngineeringOptInAllowed()) {
        column.addWidget(section(tr("Sensitive Configuration"), QStringLiteral("exclamationmark.shield"),
                                 "sensitiveSection", sensitiveRows(sensitive)));
    }
    if (!inventory.versionManagers.isEmpty()) {
        column.addWidget(section(tr("Language Version Managers"), QStringLiteral("cube.box"), "versionManagerSection",
                                 versionManagerRows(inventory.versionManagers)));
    }
    // Development directories are likewise shown only when the policy allows them, even if the
    // scan found some.
    if (!inventory.devDirectories.isEmpty() && m_selection.devDirectoriesAllowed()) {
        column.addWidget(section(tr("Development Directories"), QStringLiteral("folder.badge.gearshape"),
                                 "devDirectorySection",
                                 directoryRows(inventory.devDirectories, report.connectionType)));
    }
    if (inventory.xcode && inventory.xcode->installed) {
        column.addWidget(section(tr("Xcode & Developer Tools"), QStringLiteral("hammer"), "xcodeSection",
                                 xcodeRows(*inventory.xcode)));
    }
    // The section appears when the four counts add up to at least one. For example, npm 0, pip 3,
    // gem 0 and cargo 0 sum to 3, giving a section with only the pip row.
    if (const std::optional<GlobalPackages>& packages = inventory.globalPackages;
        packages
        && packages->npmGlobalsCount + packages->pipPackagesCount + packages->gemPackagesCount
                + packages->cargoPackagesCount
            >= 1) {
        column.addWidget(section(tr("Global Packages"), QStringLiteral("shippingbox"), "packageSection",
                                 packageRows(*packages)));
    }
    // Listed last so the links the scan skipped close the audit.
    if (!inventory.linksNotFollowed.isEmpty()) {
        column.addWidget(section(tr("Not Looked At"), QStringLiteral("exclamationmark.circle.fill"),
                                 "notLookedAtSection", linkRows(inventory.linksNotFollowed)));
    }
}

} // namespace zuvo
