/*
 * Builds one row of the category list and keeps it in step with the DataCategory it was last
 * given. The constructor lays out the main line (check box, icon, name, description, size,
 * chevron), the sensitivity warning and a hidden expanded area, then calls refresh to fill them
 * from m_category. setCategory stores a changed category and enabled flag and calls refresh again,
 * and refresh redraws the expanded area only while the row is open. A click on the main line
 * toggles the expansion, and the details are rebuilt each time it opens. A click on the check box
 * is only passed on as toggleRequested, so the row itself never changes the selection.
 */
#include "UI/Manifest/CategoryRow.h"

#include "App/SelectionController.h"
#include "Platform/CountText.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/ModelCheckBox.h"
#include "UI/Components/RowButton.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Manifest/UserFilesFolderPicker.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

namespace row {
namespace {

// The id of the one category whose expanded area holds the folder picker instead of detail lines;
// refreshExpandedArea compares against it.
const QString kUserFiles = QStringLiteral("userFiles");

} // namespace
} // namespace row

// The initialisers create every child widget before the body runs. The opacity effect is parented
// to m_mainLine, and m_expandedColumn becomes the layout of m_expandedArea. The labels start empty
// and are filled by the refresh call at the end.
CategoryRow::CategoryRow(SelectionController& selection, const DataCategory& category, bool isEnabled, QWidget* parent)
    : QWidget(parent)
    , m_selection(selection)
    , m_category(category)
    , m_enabled(isEnabled)
    , m_mainLine(new RowButton)
    , m_mainLineOpacity(new QGraphicsOpacityEffect(m_mainLine))
    , m_checkBox(new ModelCheckBox(category.isSelected))
    , m_icon(new SymbolIcon(category.iconName, 18))
    , m_name(Typography::label(QString(), TextStyle::body))
    , m_description(new ElidedLabel)
    , m_size(Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary))
    , m_chevron(new SymbolIcon(QStringLiteral("chevron.right"), 10,
                               SystemColors::text(palette(), Tone::tertiary)))
    , m_warning(new QWidget)
    , m_warningText(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
    , m_expandedArea(new QWidget)
    , m_expandedColumn(new QVBoxLayout(m_expandedArea))
{
    setObjectName(QStringLiteral("categoryRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The whole line but the check box is one click target that opens and closes the details.
    m_mainLine->setObjectName(QStringLiteral("mainLine"));
    m_mainLine->setAccessibleName(category.displayName);
    // The lambda reads m_expanded at click time, so each click flips whatever the current state
    // is.
    connect(m_mainLine, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    // This effect dims the whole line, check box included; refresh sets it to 0.5 while the row is
    // disabled.
    m_mainLine->setGraphicsEffect(m_mainLineOpacity);
    auto* line = new QHBoxLayout(m_mainLine);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(12);
    m_checkBox->setObjectName(QStringLiteral("categoryCheckBox"));
    // The click is only forwarded. The box's checked state is set again from m_category.isSelected
    // whenever refresh runs.
    connect(m_checkBox, &QCheckBox::clicked, this, &CategoryRow::toggleRequested);
    line->addWidget(m_checkBox);
    // A fixed 20-pixel box centres icons of differing widths, so the names line up from row to
    // row.
    auto* iconBox = new QWidget;
    iconBox->setFixedWidth(20);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(m_icon, 0, Qt::AlignCenter);
    line->addWidget(iconBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_name->setObjectName(QStringLiteral("categoryName"));
    texts->addWidget(m_name);
    m_description->setObjectName(QStringLiteral("categoryDescription"));
    m_description->setFont(Typography::font(TextStyle::caption));
    Typography::setTone(m_description, Tone::secondary);
    texts->addWidget(m_description);
    line->addLayout(texts, 1);
    m_size->setObjectName(QStringLiteral("categorySize"));
    m_size->setWordWrap(false);
    line->addWidget(m_size);
    // The chevron gets its own fixed 16-pixel box, so its rotation by setExpanded does not shift
    // the size text.
    auto* chevronBox = new QWidget;
    chevronBox->setFixedWidth(16);
    auto* chevronLayout = new QHBoxLayout(chevronBox);
    chevronLayout->setContentsMargins(0, 0, 0, 0);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    chevronLayout->addWidget(m_chevron, 0, Qt::AlignCenter);
    line->addWidget(chevronBox);
    column->addWidget(m_mainLine);

    m_warning->setObjectName(QStringLiteral("sensitivityWarning"));
    auto* warning = new QHBoxLayout(m_warning);
    // The left margin of 56 indents the warning past the check box and icon, matching the expanded
    // area below.
    warning->setContentsMargins(56, 0, 12, 8);
    warning->setSpacing(6);
    warning->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), 11, SystemColors::orange()), 0,
                       Qt::AlignTop);
    m_warningText->setObjectName(QStringLiteral("sensitivityWarningText"));
    warning->addWidget(m_warningText, 1);
    column->addWidget(m_warning);

    m_expandedArea->setObjectName(QStringLiteral("expandedArea"));
    m_expandedColumn->setContentsMargins(56, 0, 12, 10);
    m_expandedColumn->setSpacing(0);
    // The area stays hidden until the first click; setExpanded shows it.
    m_expandedArea->hide();
    column->addWidget(m_expandedArea);

    // This first fill uses the category and enabled flag given to the constructor.
    refresh();
}

// Three cases. Not yet measured gives "Calculating…". Measured with no unreadable paths gives the
// byte figure, even for 0. With, say, 3 unreadable paths, it gives the count text plus " can't be
// read". That text stands alone when the estimated size is 0, and otherwise follows the size after
// a middle dot.
QString CategoryRow::sizeText(const DataCategory& category)
{
    if (!category.sizeMeasurement)
        return tr("Calculating…");
    const qsizetype unreadable = category.sizeMeasurement->unreadablePaths.size();
    if (unreadable == 0)
        return ByteText::of(category.estimatedSize);
    const QString reason = CountText::of(unreadable, tr("item")) + tr(" can't be read");
    if (category.estimatedSize == 0)
        return reason;
    return ByteText::of(category.estimatedSize) + QStringLiteral(" \u00B7 ") + reason;
}

void CategoryRow::setCategory(const DataCategory& category, bool isEnabled)
{
    // An unchanged category and flag return early. This skips a rebuild of an open expanded area,
    // which would ask again for every folder.
    if (category == m_category && isEnabled == m_enabled)
        return;
    m_category = category;
    m_enabled = isEnabled;
    refresh();
}

void CategoryRow::setExpanded(bool expanded)
{
    // Only this method changes m_expanded, so the expansion survives every setCategory.
    m_expanded = expanded;
    m_chevron->setRotation(expanded ? 90 : 0);
    // The details are rebuilt before the area is shown, so they reflect the current category and
    // the folders as they are now.
    if (expanded)
        refreshExpandedArea();
    m_expandedArea->setVisible(expanded);
}

void CategoryRow::refresh()
{
    const QPalette& colours = palette();
    m_checkBox->setChecked(m_category.isSelected);
    m_checkBox->setEnabled(m_enabled);
    m_checkBox->setAccessibleName(m_category.displayName);
    // A disabled row fades to half opacity, and its check box is disabled as well.
    m_mainLineOpacity->setOpacity(m_enabled ? 1.0 : 0.5);
    m_icon->setSymbol(m_category.iconName);
    // The icon takes the accent colour only while the category is selected.
    m_icon->setColor(m_category.isSelected ? SystemColors::accent(colours) : SystemColors::text(colours, Tone::secondary));
    m_name->setText(m_category.displayName);
    m_description->setFullText(m_category.description);

    m_size->setText(sizeText(m_category));
    const std::optional<SizeMeasurement>& measured = m_category.sizeMeasurement;
    // The tooltip lists the unreadable paths, one per line. It is empty before measuring and when
    // every path could be read.
    m_size->setToolTip(measured ? measured->unreadablePaths.join(QLatin1Char('\n')) : QString());
    // The size label has three styles matching sizeText's cases: tertiary caption while
    // calculating, orange caption when something can't be read, and monospaced callout for a plain
    // figure.
    if (!measured) {
        m_size->setFont(Typography::font(TextStyle::caption));
        Typography::setTone(m_size, Tone::tertiary);
    } else if (!measured->unreadablePaths.isEmpty()) {
        m_size->setFont(Typography::font(TextStyle::caption));
        Typography::setColor(m_size, SystemColors::orange());
    } else {
        m_size->setFont(Typography::font(TextStyle::callout, QFont::Normal, Typography::Design::monospaced));
        Typography::setTone(m_size, Tone::secondary);
    }

    // The warning shows only for a sensitive category that also has warning text. The text is set
    // even while the warning is hidden.
    const bool warningShown = m_category.isSensitive && m_category.sensitivityWarning;
    m_warningText->setText(m_category.sensitivityWarning.value_or(QString()));
    m_warning->setVisible(warningShown);
    // A closed row is not redrawn here; setExpanded brings it up to date when it next opens.
    if (m_expanded)
        refreshExpandedArea();
}

void CategoryRow::refreshExpandedArea()
{
    // The User Files picker is created on the first expansion and kept afterwards. The early
    // return means this category never gets detail lines.
    if (m_category.id == row::kUserFiles) {
        if (!m_picker) {
            m_picker = new UserFilesFolderPicker(m_selection);
            m_expandedColumn->addWidget(m_picker);
        }
        return;
    }
    // Whether each folder exists is asked afresh each time the details are drawn.
    if (m_details) {
        m_details->hide();
        m_details->deleteLater();
    }
    m_details = new QWidget;
    auto* lines = new QVBoxLayout(m_details);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    // The lines follow the order of m_category.details; an empty list leaves an empty widget.
    for (const CategoryDetail& detail : m_category.details)
        lines->addWidget(buildDetailLine(detail));
    m_expandedColumn->addWidget(m_details);
}

QWidget* CategoryRow::buildDetailLine(const CategoryDetail& detail)
{
    const QPalette& colours = palette();
    const QColor accent = SystemColors::accent(colours);
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("detailLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // A detail with a path gets a folder icon; one without a path gets a check mark.
    auto* icon = new SymbolIcon(detail.path ? QStringLiteral("folder") : QStringLiteral("checkmark"), 9,
                                SystemColors::withOpacity(accent, 0.6));
    icon->setObjectName(QStringLiteral("detailIcon"));
    auto* iconBox = new QWidget;
    iconBox->setFixedSize(12, 14);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(icon, 0, Qt::AlignCenter);
    row->addWidget(iconBox, 0, Qt::AlignTop);

    QLabel* label = Typography::label(detail.label, TextStyle::caption, QFont::Normal, Tone::secondary);
    label->setObjectName(QStringLiteral("detailLabel"));
    // Only a detail with a path asks the selection for an existing path. Without a path, or when
    // nothing exists, the line is the label alone.
    const std::optional<QString> existing = detail.path ? m_selection.existingPath(*detail.path) : std::nullopt;
    if (!existing) {
        row->addWidget(label, 1);
        return line;
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(label);
    // The link shows the detail's own path text, while the click reveals the path returned by
    // existingPath.
    QPushButton* reveal = Buttons::link(
        *detail.path, Typography::font(TextStyle::caption2, QFont::Normal, Typography::Design::monospaced), accent);
    reveal->setObjectName(QStringLiteral("revealButton"));
    reveal->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("arrow.up.forward.square"), 8, accent, devicePixelRatioF())));
    reveal->setIconSize(QSize(8, 8));
    // Right-to-left direction puts the icon after the text.
    reveal->setLayoutDirection(Qt::RightToLeft);
    connect(reveal, &QPushButton::clicked, this,
            [this, path = *existing] { m_selection.revealInFileManager(path); });
    texts->addWidget(reveal, 0, Qt::AlignLeft);
    row->addLayout(texts, 1);
    return line;
}

} // namespace zuvo
