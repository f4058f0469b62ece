#include "UI/Manifest/UserFilesFolderPicker.h"

#include "App/SelectionController.h"
#include "DataCategories/HomeFolder.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/ModelCheckBox.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Manifest/FileReveal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

namespace picker {
namespace {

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
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("folderPicker"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    connect(&m_selection, &SelectionController::homeFoldersChanged, this, &UserFilesFolderPicker::refresh);
    connect(&m_selection, &SelectionController::isListingHomeFoldersChanged, this, &UserFilesFolderPicker::refresh);
    refresh();
}

QString UserFilesFolderPicker::summary() const
{
    return QString::number(m_selection.selectedHomeFolderCount()) + tr(" of ")
        + QString::number(m_selection.homeFolders().size()) + tr(" folders · ")
        + ByteText::of(m_selection.selectedHomeFoldersSize());
}

void UserFilesFolderPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The scanner's folders redraw the picker when the listing ends.
    m_selection.listHomeFolders();
}

void UserFilesFolderPicker::refresh()
{
    // Replaced whole; deleted later, since a control of the old content may be the one clicked.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    if (m_selection.isListingHomeFolders()) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("pickerScanning"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new BusyIndicator);
        row->addWidget(
            Typography::label(tr("Scanning home folder…"), TextStyle::caption, QFont::Normal, Tone::secondary), 1);
        column->addWidget(line);
    } else if (m_selection.homeFolders().isEmpty()) {
        QLabel* empty = Typography::label(tr("No folders found in home directory."), TextStyle::caption, QFont::Normal,
                                          Tone::tertiary);
        empty->setObjectName(QStringLiteral("pickerEmpty"));
        column->addWidget(empty);
    } else {
        column->addWidget(buildHeader());
        for (const HomeFolder& folder : m_selection.homeFolders())
            column->addWidget(buildFolderLine(folder));
    }
    m_column->addWidget(m_content);
}

QWidget* UserFilesFolderPicker::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPushButton* all = picker::linkButton(tr("Select All"), "selectAllButton");
    connect(all, &QPushButton::clicked, &m_selection, &SelectionController::selectAllHomeFolders);
    row->addWidget(all);
    row->addWidget(Typography::label(QStringLiteral("·"), TextStyle::caption2, QFont::Normal, Tone::tertiary));
    QPushButton* defaults = picker::linkButton(tr("Defaults Only"), "defaultsOnlyButton");
    connect(defaults, &QPushButton::clicked, &m_selection, &SelectionController::selectDefaultHomeFoldersOnly);
    row->addWidget(defaults);
    row->addStretch(1);
    QLabel* summaryText = Typography::label(summary(), TextStyle::caption2, QFont::Normal, Tone::tertiary);
    summaryText->setObjectName(QStringLiteral("pickerSummary"));
    summaryText->setWordWrap(false);
    row->addWidget(summaryText);
    return header;
}

QWidget* UserFilesFolderPicker::buildFolderLine(const HomeFolder& folder)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("folderLine"));
    line->setProperty("folderName", folder.name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 1, 0, 1);
    row->setSpacing(8);

    auto* box = new ModelCheckBox(folder.isSelected);
    box->setObjectName(QStringLiteral("folderCheckBox"));
    box->setAccessibleName(folder.name);
    connect(box, &QCheckBox::clicked, this, [this, name = folder.name] {
        m_selection.toggleHomeFolder(name);
    });
    row->addWidget(box);

    const QPalette& colours = palette();
    row->addWidget(new SymbolIcon(QStringLiteral("folder.fill"), 10,
                                  folder.isSelected ? SystemColors::accent(colours)
                                                    : SystemColors::text(colours, Tone::tertiary)));
    QLabel* name = Typography::label(folder.name, TextStyle::caption, QFont::Normal,
                                     folder.isSelected ? Tone::primary : Tone::secondary);
    name->setWordWrap(false);
    row->addWidget(name);
    if (!folder.isDefault) {
        QLabel* custom = Typography::label(tr("custom"), TextStyle::caption2, QFont::Normal, Tone::tertiary);
        custom->setObjectName(QStringLiteral("customMark"));
        custom->setWordWrap(false);
        row->addWidget(custom);
    }
    row->addStretch(1);

    QPushButton* open = Buttons::symbol(QStringLiteral("arrow.up.forward.square"), 8, SystemColors::accent(colours),
                                        tr("Open %1 in file manager").arg(folder.name));
    open->setObjectName(QStringLiteral("openFolderButton"));
    connect(open, &QPushButton::clicked, this, [path = folder.absolutePath] { FileReveal::reveal(path); });
    row->addWidget(open);

    QLabel* size = Typography::label(ByteText::of(folder.size), TextStyle::caption2, QFont::Normal, Tone::tertiary);
    size->setObjectName(QStringLiteral("folderSize"));
    size->setWordWrap(false);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    size->setFixedWidth(60);
    row->addWidget(size);
    return line;
}

} // namespace zuvo
