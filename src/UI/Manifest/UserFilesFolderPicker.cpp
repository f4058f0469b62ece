/*
 * Shows the home folders that the SelectionController lists as a checklist, topped by a scanning
 * line, an empty-state label and a header with two bulk-selection links and a count-and-size
 * summary. The controller owns all the state. A ModelRows bound to its home-folder model makes the
 * folder lines: buildFolderLine builds each one, and showFolder redraws it in place. Clicks go
 * straight back to the controller by folder name or path. refresh picks which of the three top
 * parts shows whenever the folder list or the listing flag changes, and every show of the widget
 * asks the controller to list the folders.
 */
#include "UI/Manifest/UserFilesFolderPicker.h"

#include "App/SelectionController.h"
#include "DataCategories/HomeFolder.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/ToggleRow.h"
#include "UI/Components/Typography.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

namespace picker {
namespace {

// Makes a link-style button in the caption2 font and sets its object name from a Latin-1 C string.
QPushButton* linkButton(const QString& text, const char* name)
{
    QPushButton* button = Buttons::link(text, Typography::font(TextStyle::caption2));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace
} // namespace picker

UserFilesFolderPicker::UserFilesFolderPicker(SelectionController& selection, QWidget* parent)
    : QWidget(parent)
    , m_selection(selection)
{
    setObjectName(QStringLiteral("folderPicker"));
    // The column stacks, top to bottom, the scanning line, the empty label, the header and the
    // folder lines, with no outer margins.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_scanning = new QWidget;
    m_scanning->setObjectName(QStringLiteral("pickerScanning"));
    auto* scanning = new QHBoxLayout(m_scanning);
    scanning->setContentsMargins(0, 0, 0, 0);
    scanning->setSpacing(6);
    // The busy indicator sits left of its label, and the label's stretch of 1 gives it the spare
    // width.
    scanning->addWidget(new BusyIndicator);
    scanning->addWidget(
        Typography::label(tr("Scanning home folder…"), TextStyle::caption, QFont::Normal, Tone::secondary), 1);
    column->addWidget(m_scanning);

    m_empty = Typography::label(tr("No folders found in home directory."), TextStyle::caption, QFont::Normal,
                                Tone::tertiary);
    m_empty->setObjectName(QStringLiteral("pickerEmpty"));
    column->addWidget(m_empty);

    // buildHeader also creates m_summary, so it must run before the first refresh, which writes
    // the summary text into it.
    m_header = buildHeader();
    column->addWidget(m_header);
    // refresh never hides this widget; only the three parts above it change visibility.
    auto* lines = new QWidget;
    auto* lineColumn = new QVBoxLayout(lines);
    lineColumn->setContentsMargins(0, 0, 0, 0);
    lineColumn->setSpacing(6);
    column->addWidget(lines);
    // A choice changes its line alone, so the line keeps the focus.
    const ListModel<HomeFolder>& folders = m_selection.homeFolderModel();
    // ModelRows gets two callbacks: one builds a new line for a model row, the other redraws an
    // existing line for its row through showFolder. The static_cast relies on every line having
    // been built by the first callback as a ToggleRow.
    new ModelRows(
        folders, *lineColumn, [this, &folders](int row) { return buildFolderLine(folders.at(row)); },
        [this, &folders](QWidget* line, int row) { showFolder(static_cast<ToggleRow*>(line), folders.at(row)); },
        {}, this);

    // Both the folder list and the listing flag feed refresh, so the visible part and the summary
    // follow either one. The direct call brings the picker to the controller's current state
    // before any signal arrives.
    connect(&m_selection, &SelectionController::homeFoldersChanged, this, &UserFilesFolderPicker::refresh);
    connect(&m_selection, &SelectionController::isListingHomeFoldersChanged, this, &UserFilesFolderPicker::refresh);
    refresh();
}

QString UserFilesFolderPicker::summary() const
{
    // The counts are read from the controller on each call: with 6 of 9 folders selected it joins
    // "6", " of ", "9", " folders · " and the byte text of the selected size.
    return QString::number(m_selection.selectedHomeFolderCount()) + tr(" of ")
        + QString::number(m_selection.homeFolders().size()) + tr(" folders · ")
        + ByteText::of(m_selection.selectedHomeFoldersSize());
}

void UserFilesFolderPicker::showEvent(QShowEvent* event)
{
    // The base handler runs first, and the listing request follows on every show, not only the
    // first.
    QWidget::showEvent(event);
    // The scanner's folders redraw the picker when the listing ends.
    m_selection.listHomeFolders();
}

void UserFilesFolderPicker::refresh()
{
    // Exactly one of the three parts shows: the scanning line while listing, the empty label once
    // listing has ended with no folders, and the header otherwise. For example, a finished listing
    // with 4 folders shows only the header.
    const bool listing = m_selection.isListingHomeFolders();
    const bool none = m_selection.homeFolders().isEmpty();
    m_scanning->setVisible(listing);
    m_empty->setVisible(!listing && none);
    m_header->setVisible(!listing && !none);
    // The summary is rewritten on every refresh, even while the header is hidden, so it is current
    // when the header shows again.
    m_summary->setText(summary());
}

QWidget* UserFilesFolderPicker::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The links call the controller's bulk actions directly; the picker has no local selection to
    // update.
    QPushButton* all = picker::linkButton(tr("Select All"), "selectAllButton");
    connect(all, &QPushButton::clicked, &m_selection, &SelectionController::selectAllHomeFolders);
    row->addWidget(all);
    row->addWidget(Typography::label(QStringLiteral("·"), TextStyle::caption2, QFont::Normal, Tone::tertiary));
    QPushButton* defaults = picker::linkButton(tr("Defaults Only"), "defaultsOnlyButton");
    connect(defaults, &QPushButton::clicked, &m_selection, &SelectionController::selectDefaultHomeFoldersOnly);
    row->addWidget(defaults);
    // The stretch pushes the summary to the right edge, and word wrap is off so it stays on one
    // line.
    row->addStretch(1);
    m_summary = Typography::label(QString(), TextStyle::caption2, QFont::Normal, Tone::tertiary);
    m_summary->setObjectName(QStringLiteral("pickerSummary"));
    m_summary->setWordWrap(false);
    row->addWidget(m_summary);
    return header;
}

QWidget* UserFilesFolderPicker::buildFolderLine(const HomeFolder& folder)
{
    auto* line = new ToggleRow(ToggleRow::Toggle::checkBox, TextStyle::caption);
    line->setObjectName(QStringLiteral("folderLine"));
    line->setContentsMargins(0, 1, 0, 1);
    line->toggle()->setObjectName(QStringLiteral("folderCheckBox"));
    // The slot captures a copy of the folder's name rather than the HomeFolder reference, and
    // toggles that folder through the controller by name.
    connect(line, &ToggleRow::toggleRequested, this,
            [this, name = folder.name] { m_selection.toggleHomeFolder(name); });
    auto* icon = new SymbolIcon(QStringLiteral("folder.fill"), 10);
    icon->setObjectName(QStringLiteral("folderIcon"));
    line->addBeforeTitle(icon);
    // Folders that are not defaults get a "custom" mark after their title.
    if (!folder.isDefault) {
        QLabel* custom = Typography::label(tr("custom"), TextStyle::caption2, QFont::Normal, Tone::tertiary);
        custom->setObjectName(QStringLiteral("customMark"));
        custom->setWordWrap(false);
        line->addAfterTitle(custom);
    }
    // A demonstration's made-up folders lie nowhere on this computer.
    if (m_selection.homeFolder()) {
        // The open button captures the absolute path by value and hands it to the controller to
        // reveal.
        QPushButton* open = Buttons::symbol(QStringLiteral("arrow.up.forward.square"), 8,
                                            SystemColors::accent(palette()),
                                            tr("Open %1 in file manager").arg(folder.name));
        open->setObjectName(QStringLiteral("openFolderButton"));
        connect(open, &QPushButton::clicked, this,
                [this, path = folder.absolutePath] { m_selection.revealInFileManager(path); });
        line->addBeforeSize(open);
    }
    // showFolder runs last because it looks up the icon by the object name set above; ModelRows
    // later calls it again to redraw the line from new model data.
    showFolder(line, folder);
    return line;
}

void UserFilesFolderPicker::showFolder(ToggleRow* line, const HomeFolder& folder)
{
    // Every shown value is overwritten from the folder on each call, so a redrawn line keeps
    // nothing from its earlier data.
    line->setProperty("folderName", folder.name);
    line->setTitle(folder.name);
    line->setOn(folder.isSelected);
    line->setSize(folder.size);
    const QPalette& colours = palette();
    // A selected folder gets an accent icon and a primary-tone title; an unselected one gets a
    // tertiary icon and a secondary title.
    line->findChild<SymbolIcon*>(QStringLiteral("folderIcon"))
        ->setColor(folder.isSelected ? SystemColors::accent(colours) : SystemColors::text(colours, Tone::tertiary));
    Typography::setTone(line->findChild<QLabel*>(QStringLiteral("rowTitle")),
                        folder.isSelected ? Tone::primary : Tone::secondary);
}

} // namespace zuvo
