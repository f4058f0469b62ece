/*
 * Shows every application from applicationModel, installed or not, in a dialog sheet. The
 * constructor builds a title with a default Done button that accepts the dialog, a line of
 * explanation, and a scroll area holding the list followed by a stretch. A ModelRows fills the
 * list with buildRow and updates rows in place with showRow. Installed rows carry a green
 * "Installed" label. Other rows carry choice buttons, which showRow swaps for new ones when the
 * entry changes.
 */
#include "UI/Manifest/CompatibilityDetailSheet.h"

#include "App/SelectionController.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/Divider.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Manifest/CompatibilityChoiceButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zuvo {

CompatibilityDetailSheet::CompatibilityDetailSheet(SelectionController& selection, QWidget* parent)
    : Sheet(600, parent)
    , m_selection(selection)
    , m_rows(new QVBoxLayout)
{
    setObjectName(QStringLiteral("compatibilitySheet"));
    setWindowTitle(tr("App Compatibility"));
    setMinimumHeight(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* title = new QHBoxLayout;
    title->addWidget(Typography::label(tr("App Compatibility"), TextStyle::title2, QFont::Bold), 1);
    QPushButton* done = Buttons::prominent(tr("Done"), Buttons::Size::regular);
    done->setObjectName(QStringLiteral("doneButton"));
    // As the default button, Done is pressed by Enter and closes the sheet through accept.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    title->addWidget(done);
    column->addLayout(title);
    column->addWidget(
        Typography::label(tr("Apps with data on the source computer, and whether each is installed on this computer."),
                          TextStyle::callout, QFont::Normal, Tone::secondary));

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("compatibilityList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Scrolling is vertical only, and past 400 pixels of height the list scrolls instead of
    // growing the sheet.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(400);
    auto* content = new QWidget;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    content->setLayout(m_rows);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // A row changes in place when its application does.
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_rows->addWidget(list);
    // The stretch below the list keeps a short list at the top of the scroll area.
    m_rows->addStretch(1);
    const ListModel<AppCompatibilityEntry>& entries = m_selection.applicationModel();
    // The ModelRows is parented to the sheet. Its lambdas keep a reference to the model owned by
    // m_selection and read from it for every later row.
    new ModelRows(
        entries, *rows, [this, &entries](int row) { return buildRow(entries.at(row)); },
        [this, &entries](QWidget* line, int row) { showRow(line, entries.at(row)); }, [] { return new Divider; },
        this);
}

QWidget* CompatibilityDetailSheet::buildRow(const AppCompatibilityEntry& entry)
{
    // Installed or not is fixed when the row is built. showRow updates only the texts and the
    // choice buttons, never the icon or the label.
    const bool installed = entry.status == AppCompatibilityEntry::Status::installed;
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("sheetAppRow"));
    line->setProperty("appID", entry.id());
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    row->addWidget(installed ? new SymbolIcon(QStringLiteral("checkmark.circle.fill"), 16, SystemColors::green())
                             : new SymbolIcon(QStringLiteral("xmark.circle"), 16, SystemColors::orange()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // A name, or an identifier, too long for the row is shortened in its middle.
    auto* name = new ElidedLabel(QString(), Qt::ElideMiddle);
    name->setFont(Typography::font(TextStyle::callout, QFont::Medium));
    name->setObjectName(QStringLiteral("appName"));
    texts->addWidget(name);
    auto* detail = new ElidedLabel(QString(), Qt::ElideMiddle);
    detail->setFont(Typography::font(TextStyle::caption));
    Typography::setTone(detail, Tone::tertiary);
    detail->setObjectName(QStringLiteral("appDetail"));
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    if (installed) {
        QLabel* status = Typography::label(tr("Installed"), TextStyle::caption);
        status->setObjectName(QStringLiteral("installedLabel"));
        status->setWordWrap(false);
        Typography::setColor(status, SystemColors::green());
        row->addWidget(status);
    } else {
        row->addWidget(new CompatibilityChoiceButtons(m_selection, entry));
    }
    showRow(line, entry);
    return line;
}

void CompatibilityDetailSheet::showRow(QWidget* line, const AppCompatibilityEntry& entry)
{
    // The appID is set again, so a row reused for another entry carries that entry's id.
    line->setProperty("appID", entry.id());
    line->findChild<ElidedLabel*>(QStringLiteral("appName"))->setFullText(entry.appName);
    QString second = ByteText::of(entry.dataSize);
    // The second line is the data size, followed by the bundle identifier only when the entry has
    // one.
    if (entry.bundleID)
        second += QStringLiteral("  \u00B7  ") + *entry.bundleID;
    line->findChild<ElidedLabel*>(QStringLiteral("appDetail"))->setFullText(second);
    auto* choices = line->findChild<CompatibilityChoiceButtons*>(QStringLiteral("choiceButtons"));
    // An installed row has no buttons, so it returns here, as does a row whose entry equals the
    // one its buttons were made for.
    if (!choices || choices->entry() == entry)
        return;
    // The choice's buttons are those of the new choice.
    static_cast<QHBoxLayout*>(line->layout())
        ->replaceWidget(choices, new CompatibilityChoiceButtons(m_selection, entry));
    // The new buttons already sit in place; the old ones are hidden at once and freed once control
    // returns to the event loop.
    choices->hide();
    choices->deleteLater();
}

} // namespace zuvo
