/*
 * Builds the App Compatibility card inside a ManifestCard and keeps which of its parts are visible
 * in step with SelectionController. The constructor stacks the header with its missing-count
 * badge, the checking line, the all-installed line, the list of missing applications and the
 * action row. It then connects refresh to changes in the applications and in the checking flag. A
 * ModelRows bound to missingApplicationModel builds and updates the rows, so refresh only shows
 * and hides sections. Each row carries CompatibilityChoiceButtons, which are swapped for new ones
 * whenever the row's entry differs from the one the buttons were made for.
 */
#include "UI/Manifest/CompatibilityCard.h"

#include "App/SelectionController.h"
#include "UI/Components/BusyLine.h"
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
#include <QVBoxLayout>

namespace zuvo {

namespace compatibility {
namespace {

// Gives the badge an object name, so it can be found by name like the card's other parts.
QLabel* badge(const QString& text, const QColor& color, const char* name)
{
    QLabel* label = Typography::badge(text, color, 2);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace
} // namespace compatibility

CompatibilityCard::CompatibilityCard(SelectionController& selection, QWidget* parent)
    : ManifestCard(QStringLiteral("compatibilityCard"), parent)
    , m_selection(selection)
{
    // replaceContent hands back the column that all of the card's parts are added to.
    QVBoxLayout* column = replaceContent();
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolIcon(QStringLiteral("app.badge.checkmark"), 16, SystemColors::blue()));
    header->addWidget(Typography::label(tr("App Compatibility"), TextStyle::body, QFont::DemiBold));
    header->addStretch(1);
    // The badge starts empty; refresh sets its text and whether it shows.
    m_badge = compatibility::badge(QString(), SystemColors::orange(), "missingBadge");
    header->addWidget(m_badge);
    column->addLayout(header);

    m_checking = new BusyLine(tr("Checking app compatibility..."));
    m_checking->setObjectName(QStringLiteral("compatibilityScanning"));
    column->addWidget(m_checking);

    m_allInstalled = new QWidget;
    m_allInstalled->setObjectName(QStringLiteral("allInstalled"));
    auto* row = new QHBoxLayout(m_allInstalled);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("checkmark.circle.fill"), 14, SystemColors::green()));
    row->addWidget(Typography::label(tr("All apps with data are installed on this computer."), TextStyle::callout,
                                     QFont::Normal, Tone::secondary),
                   1);
    column->addWidget(m_allInstalled);

    m_list = buildList();
    column->addWidget(m_list);
    m_actions = buildActions();
    column->addWidget(m_actions);

    // Both signals lead to the same refresh, which reads the count and the flag afresh each time.
    connect(&m_selection, &SelectionController::applicationsChanged, this, &CompatibilityCard::refresh);
    connect(&m_selection, &SelectionController::isCheckingApplicationsChanged, this, &CompatibilityCard::refresh);
    refresh();
}

// Example: checking with 2 missing shows the spinner and the "2 missing" badge and hides the list
// and actions. Done with 0 missing shows only the all-installed line. Done with 3 missing shows
// the badge, the list and the actions.
void CompatibilityCard::refresh()
{
    const qsizetype missing = m_selection.missingApplicationModel().size();
    const bool checking = m_selection.isCheckingApplications();
    m_badge->setText(QString::number(missing) + tr(" missing"));
    m_badge->setVisible(missing > 0);
    m_checking->setVisible(checking);
    m_allInstalled->setVisible(!checking && missing == 0);
    m_list->setVisible(!checking && missing > 0);
    m_actions->setVisible(!checking && missing > 0);
}

QWidget* CompatibilityCard::buildList()
{
    auto* box = new Card;
    box->setObjectName(QStringLiteral("missingList"));
    box->setRadius(8);
    box->setFill(palette().color(QPalette::Base));
    box->setStroke(SystemColors::withOpacity(SystemColors::orange(), 0.2), 1);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // A row changes in place when its application's choice does.
    const ListModel<AppCompatibilityEntry>& missing = m_selection.missingApplicationModel();
    // The ModelRows is parented to the box, so it lives as long as the list. The lambdas keep a
    // reference to the model owned by m_selection and read from it for every later row.
    new ModelRows(
        missing, *rows, [this, &missing](int row) { return buildMissingRow(missing.at(row)); },
        [this, &missing](QWidget* line, int row) { showMissingRow(line, missing.at(row)); },
        [] { return new Divider(44); }, box);
    return box;
}

QWidget* CompatibilityCard::buildMissingRow(const AppCompatibilityEntry& entry)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("missingAppRow"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(6, 8, 10, 8);
    row->setSpacing(12);
    auto* iconBox = new QWidget;
    iconBox->setFixedWidth(32);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(new SymbolIcon(QStringLiteral("app"), 20, SystemColors::orange()), 0, Qt::AlignCenter);
    row->addWidget(iconBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // A name too long for the row is shortened in its middle.
    auto* name = new ElidedLabel(QString(), Qt::ElideMiddle);
    name->setFont(Typography::font(TextStyle::callout, QFont::Medium));
    name->setObjectName(QStringLiteral("appName"));
    texts->addWidget(name);
    QLabel* size = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
    size->setObjectName(QStringLiteral("appDataSize"));
    texts->addWidget(size);
    row->addLayout(texts, 1);
    // The buttons name themselves "choiceButtons", which showMissingRow relies on to find them.
    row->addWidget(new CompatibilityChoiceButtons(m_selection, entry));
    // A new row is filled by the same routine ModelRows calls on updates, so built and updated
    // rows look alike.
    showMissingRow(line, entry);
    return line;
}

void CompatibilityCard::showMissingRow(QWidget* line, const AppCompatibilityEntry& entry)
{
    line->setProperty("appID", entry.id());
    // The lookups depend on the object names set in buildMissingRow, so the line must have come
    // from there.
    line->findChild<ElidedLabel*>(QStringLiteral("appName"))->setFullText(entry.appName);
    line->findChild<QLabel*>(QStringLiteral("appDataSize"))
        ->setText(ByteText::of(entry.dataSize) + tr(" of app data on source computer"));
    auto* choices = line->findChild<CompatibilityChoiceButtons*>(QStringLiteral("choiceButtons"));
    // When the entry still equals the one the buttons were made for, the buttons are kept.
    if (choices->entry() == entry)
        return;
    // The choice's buttons are those of the new choice.
    auto* row = static_cast<QHBoxLayout*>(line->layout());
    // replaceWidget keeps the new buttons in the old position but does not free the old ones, so
    // they are hidden and deleted later.
    row->replaceWidget(choices, new CompatibilityChoiceButtons(m_selection, entry));
    choices->hide();
    choices->deleteLater();
}

QWidget* CompatibilityCard::buildActions()
{
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The offer is checked only once, when the card is built, so this button is not added or
    // removed later.
    if (CompatibilityChoiceButtons::preferenceTransferOffered(m_selection)) {
        QPushButton* all = Buttons::bordered(tr("Transfer All Preferences"), Buttons::Size::small);
        all->setObjectName(QStringLiteral("transferAllButton"));
        connect(all, &QPushButton::clicked, &m_selection, &SelectionController::transferAllMissingApplications);
        row->addWidget(all);
    }
    QPushButton* skip = Buttons::bordered(tr("Skip All Missing"), Buttons::Size::small);
    skip->setObjectName(QStringLiteral("skipAllButton"));
    connect(skip, &QPushButton::clicked, &m_selection, &SelectionController::skipAllMissingApplications);
    row->addWidget(skip);
    row->addStretch(1);
    QPushButton* details = Buttons::link(tr("Details"), Typography::font(TextStyle::caption), SystemColors::blue());
    details->setObjectName(QStringLiteral("detailsButton"));
    // Details only emits detailsRequested; showing the sheet is left to whoever listens.
    connect(details, &QPushButton::clicked, this, &CompatibilityCard::detailsRequested);
    row->addWidget(details);
    return actions;
}

} // namespace zuvo
