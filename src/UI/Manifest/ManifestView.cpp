/*
 * Builds the step's screen once and keeps it in step with the selection controller: a header with
 * the accounts banner, a scrolling column of the category card and two further cards, and a footer
 * with the total, added folders, destination-space box and navigation. Build functions keep each
 * widget that later changes in a member; refresh functions only set text, colors and visibility on
 * them. Most selection signals run one shared refresh ending in reactToChanges, which compares a
 * snapshot of sizes and selected ids with the last one and requests a space check when it differs,
 * but only after the first showEvent.
 */
#include "UI/Manifest/ManifestView.h"

#include "App/SelectionController.h"
#include "UI/Components/BottomBar.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/Card.h"
#include "UI/Components/Divider.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/EngineeringTools/EngineeringToolsSheet.h"
#include "UI/Manifest/CategoryRow.h"
#include "UI/Manifest/CompatibilityCard.h"
#include "UI/Manifest/CompatibilityDetailSheet.h"
#include "UI/Manifest/EngineeringToolsCard.h"
#include "UI/Manifest/KeychainWarningSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zuvo {

namespace manifest {
namespace {

// Id of the category that, while selected and with applications listed, lets the compatibility
// card show.
const QString kApplicationData = QStringLiteral("applicationData");

} // namespace
} // namespace manifest

// Widgets are built first and signals connected after, so no refresh runs against a member pointer
// that is still null; the refresh calls at the end fill everything once.
ManifestView::ManifestView(SelectionController& selection, QWidget* parent)
    : QWidget(parent)
    , m_selection(selection)
{
    setObjectName(QStringLiteral("manifestScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 32, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addSpacing(20);

    auto* items = new QVBoxLayout;
    items->setContentsMargins(40, 0, 40, 0);
    items->setSpacing(16);

    m_categoryCard = new Card;
    m_categoryCard->setObjectName(QStringLiteral("categoryCard"));
    m_categoryCard->setRadius(12);
    m_categoryCard->setFill(palette().color(QPalette::Base));
    m_categoryCard->setStroke(SystemColors::separator(palette()), 1);
    auto* categoryRows = new QVBoxLayout(m_categoryCard);
    categoryRows->setContentsMargins(0, 0, 0, 0);
    categoryRows->setSpacing(0);
    // A row changes in place with its category, so it keeps whether it is expanded and the focus.
    const ListModel<DataCategory>& categories = m_selection.categoryModel();
    // ModelRows keeps one CategoryRow per category in the model: the first function builds a row,
    // the second updates an existing one in place, the third makes the dividers.
    new ModelRows(
        categories, *categoryRows,
        [this, &categories](int row) {
            const DataCategory& category = categories.at(row);
            auto* line = new CategoryRow(m_selection, category, m_selection.isCategoryOffered(category));
            // The id is copied when the row is built, and the toggle goes through requestToggle,
            // which may show the consent sheet instead of toggling.
            connect(line, &CategoryRow::toggleRequested, this, [this, id = category.id] { requestToggle(id); });
            return line;
        },
        [this, &categories](QWidget* line, int row) {
            const DataCategory& category = categories.at(row);
            static_cast<CategoryRow*>(line)->setCategory(category, m_selection.isCategoryOffered(category));
        },
        [] { return new Divider(68); }, this);
    items->addWidget(m_categoryCard);

    m_compatibilityCard = new CompatibilityCard(m_selection);
    connect(m_compatibilityCard, &CompatibilityCard::detailsRequested, this, &ManifestView::showCompatibility);
    items->addWidget(m_compatibilityCard);
    m_engineeringCard = new EngineeringToolsCard(m_selection);
    connect(m_engineeringCard, &EngineeringToolsCard::auditReportRequested, this, &ManifestView::showEngineeringTools);
    items->addWidget(m_engineeringCard);
    items->addStretch(1);
    auto* scroll = new ScrollColumn(items);
    scroll->setObjectName(QStringLiteral("manifestScroll"));
    column->addWidget(scroll, 1);
    column->addWidget(buildFooter());

    // Shared by every signal that can change sizes or the selection: the category card, cards,
    // totals and Start button are redrawn first, then reactToChanges compares the new state with
    // the last snapshot.
    const auto changed = [this] {
        refreshCategories();
        refreshCards();
        refreshSummary();
        refreshNavigation();
        reactToChanges();
    };
    connect(&m_selection, &SelectionController::categoriesChanged, this, changed);
    connect(&m_selection, &SelectionController::isCalculatingSizesChanged, this, changed);
    connect(&m_selection, &SelectionController::engineeringItemsChanged, this, changed);
    connect(&m_selection, &SelectionController::devDirectoryItemsChanged, this, changed);
    connect(&m_selection, &SelectionController::homeFoldersChanged, this, changed);
    // These change only which cards are shown, so the totals, navigation and space check are left
    // alone.
    connect(&m_selection, &SelectionController::applicationsChanged, this, &ManifestView::refreshCards);
    connect(&m_selection, &SelectionController::hasScannedEngineeringToolsChanged, this,
            &ManifestView::refreshCards);
    // A new verdict or a failed space query changes only the space box and whether Start is
    // enabled.
    for (auto signal : {&SelectionController::spaceVerdictChanged, &SelectionController::spaceQueryFailedChanged}) {
        connect(&m_selection, signal, this, [this] {
            refreshSpace();
            refreshNavigation();
        });
    }
    connect(&m_selection, &SelectionController::confirmedUserMappingChanged, this, &ManifestView::refreshBanner);
    // Figures of the destination that arrive while the step is shown are judged at once.
    connect(&m_selection, &SelectionController::destinationSpaceChanged, this, [this] {
        if (m_appeared)
            m_selection.checkDestinationSpace();
    });

    // The first fill; reactToChanges is left out because nothing has been shown yet and it would
    // return at once.
    refreshBanner();
    refreshCategories();
    refreshCards();
    refreshSummary();
    refreshSpace();
    refreshNavigation();
}

// onAppear runs on the first showEvent only; later showings after a hide change nothing, because
// m_appeared never goes back to false.
void ManifestView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    onAppear();
}

void ManifestView::onAppear()
{
    // The baseline snapshot is taken before prepareManifestStep, so whatever that call changes is
    // compared against the state first shown.
    m_observed = observe();
    m_selection.prepareManifestStep();
}

// Gathers the five figures reactToChanges compares: the selected categories' total and ids, the
// developer-tools size, the home folders' total and whether sizes are still being calculated.
ManifestView::Observed ManifestView::observe() const
{
    Observed now;
    now.total = m_selection.selectedCategoriesSize();
    for (const DataCategory& category : m_selection.selectedCategories())
        now.selectedIDs.append(category.id);
    now.planSize = m_selection.developerToolsSize();
    now.scannerTotal = m_selection.selectedHomeFoldersSize();
    now.calculating = m_selection.isCalculatingSizes();
    return now;
}

void ManifestView::reactToChanges()
{
    // Only changes seen while the step is shown count, never its first showing.
    if (!m_appeared)
        return;
    const Observed now = observe();
    // The current snapshot becomes the new baseline, so each change is judged against the state at
    // the previous signal, not against the first showing.
    const Observed before = std::exchange(m_observed, now);
    // A change of the total, of the selected ids or of the developer-tools size calls for a space
    // check; the ids compare in order, so [a, b] becoming [b, a] counts as a change.
    bool check = before.total != now.total || before.selectedIDs != now.selectedIDs || before.planSize != now.planSize;
    // Sizes finishing (calculating true before, false now) or a different home-folders total both
    // sync the user-files size first and then check; a calculation still running alone does
    // neither.
    if ((before.calculating && !now.calculating) || before.scannerTotal != now.scannerTotal) {
        // A new user-files size comes back here as a change of the total.
        m_selection.syncUserFilesSize();
        check = true;
    }
    if (check)
        m_selection.checkDestinationSpace();
}

void ManifestView::requestToggle(const QString& categoryID)
{
    // A category that needs consent is never toggled directly; the sheet decides, and a declined
    // or closed sheet leaves the selection as it was.
    if (m_selection.categoryNeedsConsent(categoryID)) {
        showKeychainWarning();
        return;
    }
    m_selection.toggleCategory(categoryID);
}

void ManifestView::showKeychainWarning()
{
    auto* sheet = new KeychainWarningSheet(this);
    // The sheet deletes itself when closed, so no pointer to it is kept and each request builds a
    // new one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::accepted, this, [this] {
        // Consent is asked again on acceptance, so the keychain is toggled only while it still
        // needs consent, and a keychain that no longer needs it is left untouched.
        if (m_selection.categoryNeedsConsent(QStringLiteral("keychain")))
            m_selection.toggleCategory(QStringLiteral("keychain"));
    });
    sheet->open();
}

void ManifestView::showCompatibility()
{
    auto* sheet = new CompatibilityDetailSheet(m_selection, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void ManifestView::showEngineeringTools()
{
    auto* sheet = new EngineeringToolsSheet(m_selection, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void ManifestView::addFolder()
{
    PathChooser::Request request;
    request.kind = PathChooser::Request::Kind::folder;
    request.title = tr("Add Folder");
    request.folder = m_selection.homeFolder().value_or(QString());
    // The callback may run after the view is gone, so it holds a QPointer and does nothing once
    // the view is destroyed.
    m_pathChooser.choose(this, request, [self = QPointer<ManifestView>(this)](std::optional<QString> folder) {
        // A cancelled choice changes nothing.
        if (!self || !folder)
            return;
        // The folder list itself follows the selection's added-folder model; here only the error
        // line is updated.
        const std::optional<CustomFolderError> error = self->m_selection.addCustomFolder(*folder);
        // A successful add clears the message of an earlier failure; a failure replaces it with
        // the described error.
        self->m_addFolderError = error ? std::optional(describe(*error)) : std::nullopt;
        self->refreshSummary();
    });
}

QWidget* ManifestView::buildHeader()
{
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(8);
    QLabel* title = Typography::label(tr("What to Move"), TextStyle::title, QFont::Bold);
    setWindowTitle(title->text());
    column->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* subtitle = Typography::label(tr("Review what will be transferred to your new computer."), TextStyle::body,
                                         QFont::Normal, Tone::secondary);
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);

    m_banner = new QWidget;
    m_banner->setObjectName(QStringLiteral("mappingBanner"));
    const QColor blue = SystemColors::blue();
    // The rule is scoped to the banner's object name so it tints only the banner, not its
    // children, with the system blue at 8% opacity and rounded corners.
    m_banner->setStyleSheet(QStringLiteral("#mappingBanner { background: rgba(%1, %2, %3, 0.08); border-radius: 10px; }")
                                .arg(blue.red())
                                .arg(blue.green())
                                .arg(blue.blue()));
    // Without this attribute a plain QWidget does not paint the style sheet's background.
    m_banner->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(m_banner);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    row->addWidget(new SymbolIcon(QStringLiteral("person.2.fill"), 11, blue));
    // The accounts' names, shortened in their middle where the window has no room for them.
    m_bannerText = new ElidedLabel(QString(), Qt::ElideMiddle);
    m_bannerText->setFont(Typography::font(TextStyle::caption, QFont::Medium));
    m_bannerText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_bannerText->setObjectName(QStringLiteral("mappingBannerText"));
    Typography::setColor(m_bannerText, blue);
    row->addWidget(m_bannerText);
    column->addWidget(m_banner, 0, Qt::AlignHCenter);
    return header;
}

QWidget* ManifestView::buildFooter()
{
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("manifestFooter"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(40, 20, 40, 20);
    column->setSpacing(12);

    auto* summary = new QHBoxLayout;
    summary->setContentsMargins(4, 0, 4, 0);
    summary->setSpacing(8);
    // The busy line and the total line share one place: refreshSummary shows exactly one of them.
    m_calculating = new QWidget;
    m_calculating->setObjectName(QStringLiteral("calculatingSizes"));
    auto* calculating = new QHBoxLayout(m_calculating);
    calculating->setContentsMargins(0, 0, 0, 0);
    calculating->setSpacing(8);
    calculating->addWidget(new BusyIndicator);
    QLabel* calculatingText =
        Typography::label(tr("Calculating sizes..."), TextStyle::callout, QFont::Normal, Tone::secondary);
    calculatingText->setWordWrap(false);
    calculating->addWidget(calculatingText);
    summary->addWidget(m_calculating);

    m_totalLine = new QWidget;
    auto* total = new QHBoxLayout(m_totalLine);
    total->setContentsMargins(0, 0, 0, 0);
    total->setSpacing(8);
    total->addWidget(new SymbolIcon(QStringLiteral("internaldrive"), 14, SystemColors::text(palette(), Tone::secondary)));
    m_totalText = Typography::label(QString(), TextStyle::callout, QFont::Medium);
    m_totalText->setObjectName(QStringLiteral("totalText"));
    m_totalText->setWordWrap(false);
    total->addWidget(m_totalText);
    m_limitText = Typography::label(QString(), TextStyle::caption);
    m_limitText->setObjectName(QStringLiteral("limitText"));
    m_limitText->setWordWrap(false);
    Typography::setColor(m_limitText, SystemColors::red());
    total->addWidget(m_limitText);
    summary->addWidget(m_totalLine);
    summary->addStretch(1);
    // A demonstration's made-up home takes no folder of this computer.
    if (m_selection.allowsUserOverride() && m_selection.homeFolder()) {
        // The button is built only when these hold at construction; it is not added or removed
        // later.
        QPushButton* add = Buttons::bordered(tr("Add Folder..."), Buttons::Size::small);
        add->setObjectName(QStringLiteral("addFolderButton"));
        connect(add, &QPushButton::clicked, this, &ManifestView::addFolder);
        summary->addWidget(add);
    }
    column->addLayout(summary);

    m_addFolderErrorText = Typography::label(QString(), TextStyle::caption);
    m_addFolderErrorText->setObjectName(QStringLiteral("addFolderError"));
    Typography::setColor(m_addFolderErrorText, SystemColors::red());
    m_addFolderErrorText->setContentsMargins(4, 0, 4, 0);
    column->addWidget(m_addFolderErrorText);

    auto* addedFolders = new QWidget;
    addedFolders->setObjectName(QStringLiteral("addedFolders"));
    auto* addedFolderLines = new QVBoxLayout(addedFolders);
    addedFolderLines->setContentsMargins(4, 0, 4, 0);
    addedFolderLines->setSpacing(4);
    column->addWidget(addedFolders);
    const ListModel<AddedFolder>& added = m_selection.addedFolderModel();
    // Unlike the category rows, the added folders get no dividers; buildAddedFolder makes a line
    // and showAddedFolder brings an existing line up to date.
    new ModelRows(
        added, *addedFolderLines, [this, &added](int row) { return buildAddedFolder(added.at(row)); },
        [this, &added](QWidget* line, int row) { showAddedFolder(line, added.at(row)); }, {}, this);

    m_spaceBox = new Card;
    m_spaceBox->setObjectName(QStringLiteral("spaceIndicator"));
    m_spaceBox->setRadius(8);
    auto* space = new QHBoxLayout(m_spaceBox);
    space->setContentsMargins(10, 10, 10, 10);
    space->setSpacing(8);
    m_spaceIcon = new SymbolIcon(QStringLiteral("questionmark.circle"), 14);
    m_spaceIcon->setObjectName(QStringLiteral("spaceIcon"));
    space->addWidget(m_spaceIcon, 0, Qt::AlignTop);
    auto* spaceTexts = new QVBoxLayout;
    spaceTexts->setSpacing(2);
    m_spaceText = Typography::label(QString(), TextStyle::caption);
    m_spaceText->setObjectName(QStringLiteral("spaceText"));
    spaceTexts->addWidget(m_spaceText);
    m_shortfallText = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
    m_shortfallText->setObjectName(QStringLiteral("shortfallText"));
    spaceTexts->addWidget(m_shortfallText);
    space->addLayout(spaceTexts, 1);
    column->addWidget(m_spaceBox);

    auto* navigation = new BottomBar(tr("Start Migration"));
    connect(navigation->backButton(), &QPushButton::clicked, &m_selection, &StepController::goBack);
    m_start = navigation->primaryButton();
    m_start->setObjectName(QStringLiteral("startButton"));
    // The button is also disabled by refreshNavigation, but the click checks canLeaveManifest
    // again before moving on.
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_selection.canLeaveManifest())
            m_selection.goToNext();
    });
    column->addWidget(navigation);
    return footer;
}

void ManifestView::refreshBanner()
{
    const std::optional<UserMapping>& mapping = m_selection.confirmedUserMapping();
    // With no confirmed mapping the banner is hidden and its last text kept; with one it reads the
    // source name, an arrow, then the destination name.
    m_banner->setVisible(mapping.has_value());
    if (mapping) {
        m_bannerText->setFullText(mapping->sourceUsername + QStringLiteral(" \u2192 ") + mapping->destinationUsername);
    }
}

void ManifestView::refreshCategories()
{
    m_categoryCard->setVisible(!m_selection.categories().isEmpty());
}

void ManifestView::refreshCards()
{
    const QList<DataCategory> selected = m_selection.selectedCategories();
    // The compatibility card needs the application-data category among the selected ones and at
    // least one application; the tools card needs the feature enabled and the tools scan done.
    const bool applicationData = std::any_of(selected.begin(), selected.end(), [](const DataCategory& category) {
        return category.id == manifest::kApplicationData;
    });
    m_compatibilityCard->setVisible(applicationData && !m_selection.applications().isEmpty());
    m_engineeringCard->setVisible(m_selection.engineeringToolsEnabled()
                                  && m_selection.hasScannedEngineeringTools());
}

void ManifestView::refreshSummary()
{
    // While sizes are calculating the busy line replaces the total, though the total's text is
    // still refreshed so it is current when shown.
    const bool calculating = m_selection.isCalculatingSizes();
    m_calculating->setVisible(calculating);
    m_totalLine->setVisible(!calculating);
    m_totalText->setText(tr("Total: ") + ByteText::of(m_selection.selectedCategoriesSize()));
    const std::optional<quint64> limit = m_selection.transferSizeLimit();
    const bool over = m_selection.selectionExceedsLimit();
    // The note appears only while the selection is over the limit, reading Exceeds, the limit in
    // ByteText's form, then limit.
    m_limitText->setText(over && limit ? tr("Exceeds ") + ByteText::of(*limit) + tr(" limit") : QString());
    m_limitText->setVisible(over);
    m_addFolderErrorText->setText(m_addFolderError.value_or(QString()));
    m_addFolderErrorText->setVisible(m_addFolderError.has_value());
}

QWidget* ManifestView::buildAddedFolder(const AddedFolder& folder)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("addedFolder"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("folder.fill"), 12, SystemColors::accent(palette())));
    // A path too long for the line is shortened in its middle, the whole of it in its tool tip.
    auto* name = new ElidedLabel(QString(), Qt::ElideMiddle);
    name->setFont(Typography::font(TextStyle::caption));
    name->setObjectName(QStringLiteral("addedFolderName"));
    row->addWidget(name, 1);
    QLabel* sizeText = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
    sizeText->setObjectName(QStringLiteral("addedFolderSize"));
    sizeText->setWordWrap(false);
    row->addWidget(sizeText);
    QPushButton* remove = Buttons::link(tr("Remove"), Typography::font(TextStyle::caption));
    remove->setObjectName(QStringLiteral("removeFolderButton"));
    // The accessible name carries the path, so screen readers can tell the Remove buttons of
    // different folders apart.
    remove->setAccessibleName(tr("Remove %1").arg(folder.path));
    // The path is copied; this handler only asks the selection to remove it, and the line goes
    // with the model's entry.
    connect(remove, &QPushButton::clicked, this, [this, path = folder.path] { m_selection.removeCustomFolder(path); });
    row->addWidget(remove);
    // The new line is filled by the same function that later updates it, so both show a folder the
    // same way.
    showAddedFolder(line, folder);
    return line;
}

void ManifestView::showAddedFolder(QWidget* line, const AddedFolder& folder)
{
    line->setProperty("folderPath", folder.path);
    // The children are found by the object names buildAddedFolder gives them; renaming either side
    // breaks the update.
    line->findChild<ElidedLabel*>(QStringLiteral("addedFolderName"))->setFullText(folder.path);
    line->findChild<QLabel*>(QStringLiteral("addedFolderSize"))
        ->setText(folder.size ? ByteText::of(*folder.size) : tr("Calculating…"));
}

void ManifestView::refreshSpace()
{
    using Severity = SpaceValidationResult::Severity;
    const std::optional<SpaceValidationResult>& result = m_selection.spaceVerdict();
    const QColor gray = SystemColors::text(palette(), Tone::secondary);
    const QColor secondary = SystemColors::text(palette(), Tone::secondary);
    // Every call first resets the texts to a plain state, then one branch sets icon, colors and
    // wording; a failed query takes precedence over any verdict.
    m_shortfallText->hide();
    m_spaceText->show();
    Typography::setColor(m_spaceText, secondary);

    // box stays an invalid color and severity empty when the query did not fail and there is no
    // verdict, which hides the box and leaves its fill as it was.
    QColor box;
    QString severity;
    if (m_selection.spaceQueryFailed()) {
        box = gray;
        severity = QStringLiteral("unavailable");
        m_spaceIcon->setSymbol(QStringLiteral("questionmark.circle"));
        m_spaceIcon->setColor(secondary);
        m_spaceText->setText(
            tr("Unable to check destination disk space. Verify you have enough space before continuing."));
    } else if (result) {
        const QString available = ByteText::of(result->availableBytes);
        // The requirement is the total above and the developer tools; it says so.
        QString required = ByteText::of(result->requiredBytes);
        // A negative requirement counts as zero and the tools part is capped at the requirement,
        // so the subtraction below cannot wrap: with 10 GB required and 3 GB of tools the text
        // reads 10 GB (7 GB + 3 GB of developer tools), and with 2 GB required and 5 GB of tools
        // the tools part becomes 2 GB and the rest zero.
        const quint64 requiredBytes = quint64(std::max<qint64>(result->requiredBytes, 0));
        const quint64 developerTools = std::min(m_selection.developerToolsSize(), requiredBytes);
        if (developerTools > 0) {
            required += QStringLiteral(" (") + ByteText::of(requiredBytes - developerTools) + QStringLiteral(" + ")
                        + ByteText::of(developerTools) + tr(" of developer tools") + QLatin1Char(')');
        }
        switch (result->severity) {
        case Severity::plenty:
            box = SystemColors::green();
            severity = QStringLiteral("plenty");
            m_spaceIcon->setSymbol(QStringLiteral("checkmark.circle.fill"));
            m_spaceText->setText(tr("Destination has ") + available + tr(" available. Migration requires ") + required
                                 + QStringLiteral("."));
            break;
        case Severity::tight:
            box = SystemColors::orange();
            severity = QStringLiteral("tight");
            m_spaceIcon->setSymbol(QStringLiteral("exclamationmark.circle.fill"));
            m_spaceText->setText(tr("Destination has ") + available + tr(" available. Migration requires ") + required
                                 + tr(". This will fit but leaves limited free space."));
            break;
        case Severity::insufficient:
            box = SystemColors::red();
            severity = QStringLiteral("insufficient");
            m_spaceIcon->setSymbol(QStringLiteral("xmark.circle.fill"));
            m_spaceText->setText(tr("Not enough space. Migration requires ") + required + tr(" but only ") + available
                                 + tr(" is available."));
            Typography::setColor(m_spaceText, SystemColors::red());
            // The shortfall line appears only when the verdict carries a shortfall figure.
            if (result->shortfallBytes) {
                m_shortfallText->setText(tr("Free up at least ") + ByteText::of(*result->shortfallBytes)
                                         + tr(" or deselect items above."));
                m_shortfallText->show();
            }
            break;
        // An unknown verdict still shows the box, in gray with a question mark, but without any
        // text.
        case Severity::unknown:
            box = gray;
            severity = QStringLiteral("unknown");
            m_spaceIcon->setSymbol(QStringLiteral("questionmark.circle"));
            m_spaceText->hide();
            break;
        }
        m_spaceIcon->setColor(box);
    }
    m_spaceBox->setProperty("severity", severity);
    m_spaceBox->setVisible(!severity.isEmpty());
    // The fill is the chosen color at 6% opacity; with no color chosen the box is hidden and its
    // fill left unchanged.
    if (box.isValid())
        m_spaceBox->setFill(SystemColors::withOpacity(box, 0.06));
}

void ManifestView::refreshNavigation()
{
    // Called after every shared refresh and every space change, since both can change whether the
    // step may be left.
    m_start->setEnabled(m_selection.canLeaveManifest());
}

} // namespace zuvo
