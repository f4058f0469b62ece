/*
 * Draws the plan tab as a column of sections read from the SelectionController: three sections of
 * switchable entries, a Homebrew section while Homebrew is installed, and the list of what must be
 * reinstalled. The base class redraws the whole column on the three selection signals named in the
 * constructor. Between redraws, each entry section is kept in step with its list model by a
 * ModelRows, which makes rows with planRow or planRowWithNote and refreshes them with showItem. A
 * switch only asks the selection to toggle an entry, and the switch's state comes back through
 * showItem.
 */
#include "UI/EngineeringTools/MigrationPlanTab.h"

#include "App/SelectionController.h"
#include "UI/Components/Card.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/MarkedText.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/EngineeringTools/EngineeringToolsLook.h"
#include "UI/Components/ToggleRow.h"
#include "UI/Components/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// Between an entry's switch and its name.
constexpr int kRowSpacing = 10;

// Read from the keyboard as one line.
QWidget* cannotMigrateRow(const QString& title, const QString& detail)
{
    // The holder is the keyboard stop and keeps the title as a property; its margins are the ring
    // room ReadingStop asks for.
    auto* holder = new ReadingStop;
    holder->setObjectName(QStringLiteral("cannotMigrateRow"));
    holder->setProperty("title", title);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(ReadingStop::ringRoom());
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("xmark.circle"), 12, SystemColors::red()), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(Typography::label(title, TextStyle::callout));
    lines->addWidget(MarkedText::label(detail, TextStyle::caption, QFont::Normal, Tone::secondary));
    row->addLayout(lines, 1);
    return holder;
}

} // namespace

MigrationPlanTab::MigrationPlanTab(SelectionController& selection, QWidget* parent)
    : EngineeringToolsTab(selection, parent)
{
    setObjectName(QStringLiteral("migrationPlanTab"));
    for (auto signal : {&SelectionController::isBrewfileReinstallForcedChanged,
                        &SelectionController::engineeringInventoryChanged,
                        &SelectionController::engineeringPolicyChanged})
        redrawOn(&m_selection, signal);
    // Drawn here rather than from the base constructor, where build() would still be pure virtual;
    // the tab has its column before the first turn of the event loop.
    rebuild();
}

void MigrationPlanTab::build(QVBoxLayout& column)
{
    const EngineeringToolsInventory& inventory = m_selection.engineeringInventory();

    // The entries' sections change row by row as the plan does; each shows while it lists any.
    column.addWidget(itemSection(tr("Included"), tr("These will be migrated by default"), "includedSection",
                                 m_selection.includedEngineeringItemModel(), false, true));

    // Shown only when the inventory has Homebrew and reports it installed; its one line depends on
    // isBrewfileReinstallForced, whose change is one of the signals that redraws the tab.
    if (inventory.homebrew && inventory.homebrew->installed)
        column.addWidget(planSection(tr("Homebrew"), std::nullopt, "homebrewSection", {homebrewLine()}));

    // `allowed` is fixed for this drawing: the section's visibility handler holds it by value, so
    // a new opt-in setting shows only after the next redraw.
    column.addWidget(itemSection(tr("Sensitive \u2014 Requires Approval"),
                                 tr("Not included unless you explicitly enable them"), "sensitiveSection",
                                 m_selection.sensitiveEngineeringItemModel(), true,
                                 m_selection.sensitiveEngineeringOptInAllowed()));
    column.addWidget(itemSection(tr("Development Directories"),
                                 tr("Not included by default \u2014 large directories are best re-cloned"),
                                 "devDirectorySection", m_selection.devDirectoryItemModel(), true,
                                 m_selection.devDirectoriesAllowed()));

    // Always added, also with no rows, in which case its box keeps only its minimum height.
    column.addWidget(planSection(tr("Cannot Be Migrated"), tr("These must be reinstalled on the new computer"),
                                 "cannotMigrateSection", cannotMigrateRows()));
}

// The two lambdas hold `items` by reference, so the model must outlive the section; ModelRows is
// parented to the section and goes with it at the next redraw.
QWidget* MigrationPlanTab::itemSection(const QString& title, const QString& subtitle, const char* name,
                                       const ListModel<MigrationItem>& items, bool withNotes, bool allowed)
{
    auto* rows = new QWidget;
    auto* rowColumn = new QVBoxLayout(rows);
    // Where the box's inset leaves room for the rings of what is read in it.
    rowColumn->setContentsMargins(ReadingStop::ringRoom());
    rowColumn->setSpacing(8);
    QWidget* section = planSection(title, subtitle, name, {rows});
    auto* shown = new ModelRows(
        items, *rowColumn,
        [this, &items, withNotes](int row) {
            return withNotes ? planRowWithNote(items.at(row)) : planRow(items.at(row));
        },
        [&items](QWidget* widget, int row) { showItem(widget, items.at(row)); }, {}, section);
    // Visible only while both hold: with allowed false the section stays hidden however many rows
    // the model gains.
    connect(shown, &ModelRows::changed, section,
            [section, shown, allowed] { section->setVisible(allowed && shown->size() > 0); });
    // Only hidden here: shown before it has a parent, it would open as a window of its own.
    if (!allowed || shown->size() == 0)
        section->hide();
    return section;
}

QWidget* MigrationPlanTab::planSection(const QString& title, const std::optional<QString>& subtitle, const char* name,
                                       const QList<QWidget*>& content)
{
    auto* section = new QWidget;
    section->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The title is read with the line below it, as one stop of the keyboard.
    auto* headingStop = new ReadingStop;
    headingStop->setObjectName(QStringLiteral("sectionHeading"));
    auto* heading = new QVBoxLayout(headingStop);
    heading->setContentsMargins(ReadingStop::ringRoom());
    heading->setSpacing(2);
    QLabel* titleLabel = Typography::label(title, TextStyle::callout, QFont::DemiBold);
    titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    heading->addWidget(titleLabel);
    if (subtitle) {
        QLabel* subtitleLabel = Typography::label(*subtitle, TextStyle::caption, QFont::Normal, Tone::secondary);
        subtitleLabel->setObjectName(QStringLiteral("sectionSubtitle"));
        heading->addWidget(subtitleLabel);
    }
    column->addWidget(headingStop);

    // What is read in the box keeps its rings inside the box's inset.
    constexpr int kInset = 12 - ReadingStop::kRingRoom;
    Card* box = EngineeringToolsLook::box(palette());
    box->setObjectName(QStringLiteral("sectionBox"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(kInset, kInset, kInset, kInset);
    rows->setSpacing(8 - ReadingStop::kRingRoom);
    for (QWidget* widget : content)
        rows->addWidget(widget);
    // An empty box keeps the height of its inset.
    if (content.isEmpty())
        box->setMinimumHeight(24);
    column->addWidget(box);
    return section;
}

// Captures the entry's name by value, so the request still names the right entry after `item`
// itself is gone; the row does not flip itself.
QWidget* MigrationPlanTab::planRow(const MigrationItem& item)
{
    auto* row = new ToggleRow(ToggleRow::Toggle::switchToggle);
    row->setObjectName(QStringLiteral("planRow"));
    // The plan flips the entry; the switch follows when the plan's row changes.
    connect(row, &ToggleRow::toggleRequested, this,
            [this, name = item.name] { m_selection.toggleEngineeringItem(name); });
    showItem(row, item);
    return row;
}

QWidget* MigrationPlanTab::planRowWithNote(const MigrationItem& item)
{
    // Without a note the row is the ToggleRow itself, which showItem handles directly.
    if (!item.sensitivityNote)
        return planRow(item);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(planRow(item));
    QLabel* note = Typography::label(*item.sensitivityNote, TextStyle::caption, QFont::Normal, Tone::secondary);
    note->setObjectName(QStringLiteral("itemNote"));
    // Starts under the entry's name, past the switch, and is read after it.
    auto* noteRow = new QHBoxLayout;
    // The switch's width plus the row's spacing puts the note under the name, less the ring room
    // kept around a ReadingStop's content.
    noteRow->setContentsMargins(ToggleSwitch::kWidth + kRowSpacing - ReadingStop::kRingRoom, 0, 0, 0);
    noteRow->addWidget(ReadingStop::around(note));
    column->addLayout(noteRow);
    return holder;
}

// A widget from planRowWithNote holds its ToggleRow as a child named planRow, so it is found by
// that name when the widget is not itself one. A row made without a note never gains one later,
// and one made with a note shows empty text if the note is gone.
void MigrationPlanTab::showItem(QWidget* widget, const MigrationItem& item)
{
    auto* row = qobject_cast<ToggleRow*>(widget);
    if (!row)
        row = widget->findChild<ToggleRow*>(QStringLiteral("planRow"));
    row->setProperty("itemName", item.name);
    row->setTitle(item.name);
    row->setDetail(item.description);
    row->setSize(item.sizeBytes);
    // This is where a click comes back as the switch's new state.
    row->setOn(item.isIncluded);
    if (auto* note = widget->findChild<QLabel*>(QStringLiteral("itemNote")))
        note->setText(item.sensitivityNote.value_or(QString()));
}

QWidget* MigrationPlanTab::homebrewLine()
{
    // Read from the keyboard as one line.
    auto* holder = new ReadingStop;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(ReadingStop::ringRoom());
    // The two versions differ in their object name and text; which one shows is decided at each
    // redraw, which the forced-reinstall signal triggers.
    if (m_selection.isBrewfileReinstallForced()) {
        holder->setObjectName(QStringLiteral("architectureMismatch"));
        row->setSpacing(8);
        row->addWidget(new SymbolIcon(QStringLiteral("info.circle.fill"), 14, SystemColors::blue()));
        row->addWidget(Typography::label(tr("Architecture mismatch \u2014 Brewfile reinstall is the only option."),
                                         TextStyle::caption, QFont::Normal, Tone::secondary),
                       1);
        return holder;
    }

    // Copying the installation itself is not built: offering it beside the row below that says
    // the binaries cannot move would promise both.
    holder->setObjectName(QStringLiteral("strategyFact"));
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("info.circle.fill"), 14, SystemColors::blue()));
    row->addWidget(Typography::label(tr("Homebrew moves by its Brewfile: its packages are reinstalled on the new "
                                        "computer."),
                                     TextStyle::caption, QFont::Normal, Tone::secondary),
                   1);
    return holder;
}

// Up to three rows, in a fixed order: Xcode's command-line tools when a path to them was found,
// Homebrew when installed, and runtimes when any version manager was found. With none, the list is
// empty and the section's box keeps its minimum height.
QList<QWidget*> MigrationPlanTab::cannotMigrateRows()
{
    const EngineeringToolsInventory& inventory = m_selection.engineeringInventory();
    QList<QWidget*> rows;
    if (inventory.xcode && inventory.xcode->commandLineToolsPath) {
        rows.append(cannotMigrateRow(tr("Xcode Command Line Tools"),
                                     tr("Run `xcode-select --install` after migration")));
    }
    // The Brewfile is how Homebrew moves, so the reinstall it allows is always listed.
    if (inventory.homebrew && inventory.homebrew->installed) {
        rows.append(cannotMigrateRow(
            tr("Homebrew binaries"),
            tr("Brewfile will be saved to Desktop \u2014 run `brew bundle install` after migration")));
    }
    if (!inventory.versionManagers.isEmpty()) {
        rows.append(cannotMigrateRow(tr("Language runtime binaries"),
                                     tr("Config files migrate \u2014 run install commands to rebuild runtimes")));
    }
    return rows;
}

} // namespace zuvo
