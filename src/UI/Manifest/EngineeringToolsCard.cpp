/*
 * Shows the developer-tools part of the manifest as a card whose header button stays in place
 * while the body beneath it is rebuilt. refresh() replaces the body after each change the
 * SelectionController reports: a busy line while scanning, the full details when expanded, and
 * otherwise only the problem lines, if there are any. The details gather switch lists driven by
 * the controller's item models, a Homebrew box, development folder rows and a reinstall notice.
 * Switches and checkboxes never change themselves: they ask the controller to toggle an item by
 * name, then show the plan's flag when the model or plan changes, in place where possible, so
 * focus and open folders survive.
 */
#include "UI/Manifest/EngineeringToolsCard.h"

#include "App/SelectionController.h"
#include "Platform/CountText.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/BusyLine.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/Divider.h"
#include "UI/Components/Keyboard.h"
#include "UI/Components/MarkedText.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/ToggleRow.h"
#include "UI/Components/Typography.h"
#include "UI/Manifest/DevDirectoryRow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zuvo {

namespace devtools {
namespace {

const QColor kPurple(0xA2, 0x4F, 0xD6);

// A rounded list box filled with the palette's base colour and a 1-pixel stroke in the given
// colour; the name becomes its object name.
Card* box(const QPalette& palette, const QColor& stroke, const char* name)
{
    auto* card = new Card;
    card->setObjectName(QString::fromLatin1(name));
    card->setRadius(8);
    card->setFill(palette.color(QPalette::Base));
    card->setStroke(stroke, 1);
    return card;
}

QLabel* boxTitle(const QString& text)
{
    QLabel* title = Typography::label(text, TextStyle::caption, QFont::DemiBold, Tone::secondary);
    title->setWordWrap(false);
    return title;
}

// The text gets stretch 1, so the icon keeps its size and the text takes the rest of the width.
QWidget* iconLine(const QString& symbol, const QColor& color, QLabel* text, int spacing)
{
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(new SymbolIcon(symbol, 10, color));
    row->addWidget(text, 1);
    return line;
}

} // namespace
} // namespace devtools

// The header is built before the first refresh() because refreshHeader() writes to m_badge and
// m_chevron. It is added once and stays; only the body below it is swapped. Plan changes for
// development folders take the lighter refreshDevDirectories() path.
EngineeringToolsCard::EngineeringToolsCard(SelectionController& selection, QWidget* parent)
    : ManifestCard(QStringLiteral("engineeringToolsCard"), parent)
    , m_selection(selection)
{
    m_column = replaceContent();
    m_header = buildHeader();
    m_column->addWidget(m_header);
    for (auto signal : {&SelectionController::engineeringInventoryChanged,
                        &SelectionController::isScanningEngineeringToolsChanged,
                        &SelectionController::isBrewfileReinstallForcedChanged,
                        &SelectionController::engineeringAuditChanged})
        connect(&m_selection, signal, this, &EngineeringToolsCard::refresh);
    connect(&m_selection, &SelectionController::devDirectoryItemsChanged, this,
            &EngineeringToolsCard::refreshDevDirectories);
    refresh();
}

// Lines use the marked form that MarkedText renders: two version managers with tools A and B give
// "**A, B runtimes** — config migrates, ...". The Homebrew line is listed here, but buildNotice()
// runs only for command line tools or version managers, so Homebrew alone shows no notice.
QStringList EngineeringToolsCard::noticeLines() const
{
    const EngineeringToolsInventory& inventory = m_selection.engineeringInventory();
    QStringList lines;
    if (inventory.xcode && inventory.xcode->commandLineToolsPath)
        lines.append(tr("**Xcode Command Line Tools** — run `xcode-select --install`"));
    if (!inventory.versionManagers.isEmpty()) {
        QStringList tools;
        for (const VersionManagerInfo& manager : inventory.versionManagers)
            tools.append(manager.tool);
        lines.append(QStringLiteral("**") + tools.join(QStringLiteral(", "))
                     + tr(" runtimes** — config migrates, run install commands to rebuild binaries"));
    }
    if (homebrewPresent())
        lines.append(tr("**Homebrew packages** — Brewfile saved to Desktop, run `brew bundle install`"));
    return lines;
}

bool EngineeringToolsCard::homebrewPresent() const
{
    const std::optional<HomebrewInfo>& homebrew = m_selection.engineeringInventory().homebrew;
    return homebrew && homebrew->installed;
}

// refresh() rebuilds the body at once; scrolling it into view is queued so it runs after the
// current click has been handled.
void EngineeringToolsCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    refresh();
    if (m_expanded)
        QMetaObject::invokeMethod(this, &EngineeringToolsCard::showOpened, Qt::QueuedConnection);
}

void EngineeringToolsCard::showOpened()
{
    // Guards against a collapse or rebuild that happens between queuing this call and running it.
    if (!m_expanded || !m_body)
        return;
    // The details take their room once the layouts around them have been asked again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    Keyboard::bringIntoView(m_header, m_body);
}

// Folder rows need all four conditions: the card is expanded, the scan has finished, the plan has
// folder entries, and the controller allows folders.
bool EngineeringToolsCard::showsDevDirectories() const
{
    return m_expanded && !m_selection.isScanningEngineeringTools()
        && !m_selection.devDirectoryItems().isEmpty()
        && m_selection.devDirectoriesAllowed();
}

// Matches by name and the first match wins; nullopt gives a row without a checkbox.
std::optional<MigrationItem> EngineeringToolsCard::devDirectoryItem(const QString& name) const
{
    for (const MigrationItem& item : m_selection.devDirectoryItems()) {
        if (item.name == name)
            return item;
    }
    return std::nullopt;
}

void EngineeringToolsCard::refreshDevDirectories()
{
    // A full rebuild is needed only when rows must appear or go: none built but now shown, or
    // built but no longer shown. With none built and none shown, the loop below does nothing; with
    // rows built and still shown, each row takes its new entry.
    if (m_devDirectoryRows.isEmpty() == showsDevDirectories()) {
        refresh();
        return;
    }
    // The rows take the plan's new entries in place, so an expanded folder stays open.
    for (DevDirectoryRow* row : std::as_const(m_devDirectoryRows))
        row->setPlanItem(devDirectoryItem(row->devDir().name));
}

void EngineeringToolsCard::refresh()
{
    refreshHeader();
    // The old rows belong to the old body, which goes below, so this list is emptied first.
    m_devDirectoryRows.clear();
    // Deleted later: a control of the old details may be the one being clicked.
    if (QWidget* old = std::exchange(m_body, nullptr)) {
        old->hide();
        old->deleteLater();
    }
    // Scanning wins over expansion, and expansion wins over problems; a collapsed card with no
    // problems shows only the header.
    if (m_selection.isScanningEngineeringTools()) {
        auto* line = new BusyLine(tr("Scanning developer tools..."));
        line->setObjectName(QStringLiteral("engToolsScanning"));
        m_body = line;
    } else if (m_expanded) {
        m_body = buildDetails();
    } else if (hasProblems()) {
        m_body = buildProblems();
    }
    if (m_body)
        m_column->addWidget(m_body);
}

void EngineeringToolsCard::refreshHeader()
{
    // The badge text is set only when Homebrew is present: with three version managers it reads
    // "Homebrew + " followed by CountText::of(3, "tool"). Without Homebrew the badge is hidden and
    // keeps its old words.
    if (homebrewPresent()) {
        const qsizetype tools = m_selection.engineeringInventory().versionManagers.size();
        m_badge->setText(tr("Homebrew + ") + CountText::of(tools, tr("tool")));
    }
    m_badge->setVisible(homebrewPresent());
    m_chevron->setRotation(m_expanded ? 90 : 0);
}

QPushButton* EngineeringToolsCard::buildHeader()
{
    auto* header = new QPushButton;
    header->setObjectName(QStringLiteral("engToolsHeader"));
    header->setFlat(true);
    header->setCursor(Qt::PointingHandCursor);
    // Nothing drawn under its row, focused or not: the ring shows the focus, and the badge's words
    // read on the card as it is.
    header->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 1px solid transparent;"
                                         " border-radius: 4px; text-align: left; padding: 0; outline: none; }"
                                         " QPushButton:focus, QPushButton[windowFocus=\"true\"] { border-color: %1; }")
                              .arg(SystemColors::accent(palette()).name()));
    header->setAccessibleName(tr("Developer Tools"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("terminal"), 16, devtools::kPurple));
    QLabel* title = Typography::label(tr("Developer Tools"), TextStyle::body, QFont::DemiBold);
    title->setWordWrap(false);
    row->addWidget(title);
    row->addStretch(1);
    m_badge = Typography::badge(QString(), devtools::kPurple, 3);
    m_badge->setObjectName(QStringLiteral("engToolsBadge"));
    row->addWidget(m_badge);
    m_chevron = new SymbolIcon(QStringLiteral("chevron.right"), 10, SystemColors::text(palette(), Tone::tertiary));
    m_chevron->setObjectName(QStringLiteral("engToolsChevron"));
    row->addWidget(m_chevron);
    // The minimum height is taken from the row's size hint so the icon, title, badge and chevron
    // fit inside the flat button.
    header->setMinimumHeight(row->sizeHint().height());
    // A click flips the expansion and rebuilds the body through setExpanded().
    connect(header, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
    return header;
}

// Built from top to bottom: audit summary, problems, the included and sensitive switch lists, the
// Homebrew box, folder rows, the reinstall notice and the report link. Each optional box checks
// its own condition.
QWidget* EngineeringToolsCard::buildDetails()
{
    const EngineeringToolsInventory& inventory = m_selection.engineeringInventory();

    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("engToolsDetails"));
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    QLabel* summary = Typography::label(m_selection.engineeringAuditReport().summary(), TextStyle::caption,
                                        QFont::Normal, Tone::secondary);
    summary->setObjectName(QStringLiteral("engToolsSummary"));
    column->addWidget(summary);
    if (hasProblems())
        column->addWidget(buildProblems());

    column->addWidget(buildIncludedGroup());
    column->addWidget(buildSensitiveGroup());
    if (homebrewPresent())
        column->addWidget(buildHomebrewBox());
    if (showsDevDirectories())
        column->addWidget(buildDevDirectoriesBox());
    // The same test as the notice's first two lines, so the notice never opens without at least
    // one line.
    if ((inventory.xcode && inventory.xcode->commandLineToolsPath) || !inventory.versionManagers.isEmpty())
        column->addWidget(buildNotice());

    QPushButton* link
        = Buttons::link(tr("View Full Audit Report"), Typography::font(TextStyle::caption), SystemColors::blue());
    link->setObjectName(QStringLiteral("auditReportLink"));
    // The card only emits auditReportRequested; whatever listens to it opens the report.
    connect(link, &QPushButton::clicked, this, &EngineeringToolsCard::auditReportRequested);
    column->addWidget(link, 0, Qt::AlignLeft);
    return details;
}

bool EngineeringToolsCard::hasProblems() const
{
    const EngineeringToolsInventory& inventory = m_selection.engineeringInventory();
    // True when listing failed or symbolic links were skipped; each case gives its own line in
    // buildProblems().
    return !inventory.toolsProblem.isEmpty() || !inventory.linksNotFollowed.isEmpty();
}

QWidget* EngineeringToolsCard::buildProblems()
{
    const EngineeringToolsInventory& inventory = m_selection.engineeringInventory();
    auto* problems = new QWidget;
    auto* column = new QVBoxLayout(problems);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Each problem is a caption beside an orange warning triangle; the object name tells the two
    // lines apart.
    const auto addLine = [&](const QString& said, const char* name) {
        QLabel* text = Typography::label(said, TextStyle::caption, QFont::Normal, Tone::secondary);
        text->setObjectName(QString::fromLatin1(name));
        column->addWidget(
            devtools::iconLine(QStringLiteral("exclamationmark.triangle.fill"), SystemColors::orange(), text, 4));
    };
    if (!inventory.toolsProblem.isEmpty())
        addLine(tr("The developer tools could not be listed: %1").arg(inventory.toolsProblem), "engToolsProblem");
    if (!inventory.linksNotFollowed.isEmpty()) {
        addLine(tr("Not looked at behind symbolic links, which are not followed in another account's home: %1")
                    .arg(inventory.linksNotFollowed.join(QStringLiteral(", "))),
                "engToolsLinksNotFollowed");
    }
    return problems;
}

// ModelRows builds one entry per model row and, when the model changes, updates entries through
// showItem(). The lambdas keep a reference to items, so the model must outlive the group. allowed
// is fixed when the group is built and changes only with the next refresh(). For example, with
// allowed true and an empty model the group starts hidden; when a row arrives, changed shows it.
QWidget* EngineeringToolsCard::buildGroup(const char* name, QWidget* heading, Card* list,
                                          const ListModel<MigrationItem>& items, bool allowed, bool withNotes)
{
    auto* group = new QWidget;
    group->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(heading);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(list);
    // An entry's row changes in place when the plan does, so its switch keeps the focus.
    auto* shown = new ModelRows(
        items, *rows, [this, &items, withNotes](int row) { return buildItemEntry(items.at(row), withNotes); },
        [&items](QWidget* entry, int row) { showItem(entry, items.at(row)); }, [] { return new Divider(40); }, group);
    connect(shown, &ModelRows::changed, group,
            [group, shown, allowed] { group->setVisible(allowed && shown->size() > 0); });
    // Only hidden here: shown before it has a parent, it would open as a window of its own.
    if (!allowed || shown->size() == 0)
        group->hide();
    return group;
}

QWidget* EngineeringToolsCard::buildIncludedGroup()
{
    // Always allowed and without notes, so its visibility depends only on the model having rows.
    return buildGroup("includedGroup", devtools::boxTitle(tr("Included")),
                      devtools::box(palette(), SystemColors::separator(palette()), "includedList"),
                      m_selection.includedEngineeringItemModel(), true, false);
}

QWidget* EngineeringToolsCard::buildSensitiveGroup()
{
    QWidget* heading = devtools::iconLine(
        QStringLiteral("exclamationmark.shield.fill"), SystemColors::orange(),
        Typography::label(tr("Sensitive — requires your approval"), TextStyle::caption, QFont::DemiBold, Tone::secondary),
        4);
    Card* list = devtools::box(palette(), SystemColors::withOpacity(SystemColors::orange(), 0.2), "sensitiveList");
    // Allowed only when the controller permits sensitive opt-in, and each entry shows its
    // sensitivity note under the switch.
    return buildGroup("sensitiveGroup", heading, list, m_selection.sensitiveEngineeringItemModel(),
                      m_selection.sensitiveEngineeringOptInAllowed(), true);
}

QWidget* EngineeringToolsCard::buildItemEntry(const MigrationItem& item, bool withNote)
{
    auto* row = new ToggleRow(ToggleRow::Toggle::switchToggle);
    row->setObjectName(QStringLiteral("engToolRow"));
    row->setContentsMargins(12, 8, 12, 8);
    // The same switch as the sheet's plan; it shows the plan's flag.
    connect(row, &ToggleRow::toggleRequested, this,
            [this, name = item.name] { m_selection.toggleEngineeringItem(name); });
    // A reveal button appears only when the controller has a dotfile path for the item's name.
    if (const std::optional<QString> path = m_selection.dotfilePath(item.name)) {
        QPushButton* reveal = Buttons::symbol(QStringLiteral("arrow.up.forward.square"), 9, SystemColors::blue(),
                                              tr("Show in File Manager"));
        reveal->setObjectName(QStringLiteral("revealButton"));
        reveal->setProperty("target", *path);
        connect(reveal, &QPushButton::clicked, this,
                [this, target = *path] { m_selection.revealInFileManager(target); });
        row->addAfterTitle(reveal);
    }
    QWidget* entry = row;
    // With a note, the switch row is wrapped in a column with the note under it, which is why
    // showItem() has to look for the row inside.
    if (withNote && item.sensitivityNote) {
        entry = new QWidget;
        auto* stack = new QVBoxLayout(entry);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        stack->addWidget(row);
        QLabel* note = Typography::label(*item.sensitivityNote, TextStyle::caption2);
        note->setObjectName(QStringLiteral("sensitivityNote"));
        note->setContentsMargins(40, 0, 12, 4);
        Typography::setColor(note, SystemColors::withOpacity(SystemColors::orange(), 0.8));
        stack->addWidget(note);
    }
    showItem(entry, item);
    return entry;
}

void EngineeringToolsCard::showItem(QWidget* entry, const MigrationItem& item)
{
    // entry is either the ToggleRow itself or the wrapper from buildItemEntry(), whose row is
    // found by its object name.
    auto* row = qobject_cast<ToggleRow*>(entry);
    if (!row)
        row = entry->findChild<ToggleRow*>(QStringLiteral("engToolRow"));
    row->setProperty("itemName", item.name);
    row->setTitle(item.name);
    row->setDetail(item.description);
    row->setSize(item.sizeBytes);
    row->setOn(item.isIncluded);
}

QWidget* EngineeringToolsCard::buildHomebrewBox()
{
    Card* card = devtools::box(palette(), SystemColors::separator(palette()), "homebrewBox");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    column->addWidget(devtools::boxTitle(tr("Homebrew")));
    // With a forced Brewfile reinstall the box shows only the mismatch warning and returns early.
    if (m_selection.isBrewfileReinstallForced()) {
        QWidget* warning = devtools::iconLine(
            QStringLiteral("exclamationmark.triangle.fill"), SystemColors::orange(),
            Typography::label(tr("Architecture mismatch — Brewfile reinstall only"), TextStyle::caption, QFont::Normal,
                              Tone::secondary),
            6);
        warning->setObjectName(QStringLiteral("forceBrewfileWarning"));
        column->addWidget(warning);
        return card;
    }
    // The Brewfile is the one way Homebrew moves; copying the installation is not offered.
    QLabel* way = Typography::label(tr("Reinstalled from its Brewfile on the new computer"), TextStyle::caption,
                                    QFont::Normal, Tone::secondary);
    way->setObjectName(QStringLiteral("homebrewWay"));
    column->addWidget(way);
    return card;
}

QWidget* EngineeringToolsCard::buildDevDirectoriesBox()
{
    const EngineeringToolsInventory& inventory = m_selection.engineeringInventory();
    Card* card = devtools::box(palette(), SystemColors::separator(palette()), "devDirectoriesBox");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    column->addWidget(devtools::boxTitle(tr("Development Directories")));
    // One row per scanned folder, in the inventory's order, each given its plan entry by name and
    // the controller's home folder, which may be absent and then leaves rows without open buttons.
    // The rows are kept so refreshDevDirectories() can update them in place.
    for (const DevDirectory& directory : inventory.devDirectories) {
        auto* row = new DevDirectoryRow(
            directory, devDirectoryItem(directory.name),
            [this, name = directory.name] { m_selection.toggleEngineeringItem(name); }, m_selection.homeFolder());
        m_devDirectoryRows.append(row);
        column->addWidget(row);
    }
    column->addWidget(Typography::label(tr("Large directories are best re-cloned from source control."),
                                        TextStyle::caption2, QFont::Normal, Tone::tertiary));
    return card;
}

QWidget* EngineeringToolsCard::buildNotice()
{
    auto* card = new Card;
    card->setObjectName(QStringLiteral("reinstallNotice"));
    card->setRadius(8);
    card->setFill(SystemColors::withOpacity(SystemColors::blue(), 0.04));
    card->setStroke(SystemColors::withOpacity(SystemColors::blue(), 0.15), 1);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    column->addWidget(devtools::iconLine(
        QStringLiteral("info.circle.fill"), SystemColors::blue(),
        Typography::label(tr("Must reinstall after migration"), TextStyle::caption, QFont::DemiBold, Tone::secondary),
        4));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    // Each line pairs a tertiary dot aligned to the top, so a wrapping line keeps the dot at its
    // first line, with the marked text taking the rest of the width.
    for (const QString& marked : noticeLines()) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(Typography::label(QStringLiteral("·"), TextStyle::caption, QFont::Normal, Tone::tertiary), 0,
                       Qt::AlignTop);
        QLabel* text = MarkedText::label(marked, TextStyle::caption, QFont::Normal, Tone::secondary);
        text->setObjectName(QStringLiteral("noticeLine"));
        row->addWidget(text, 1);
        lines->addWidget(line);
    }
    column->addLayout(lines);
    return card;
}

} // namespace zuvo
