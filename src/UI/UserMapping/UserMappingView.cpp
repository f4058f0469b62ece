/*
 * Lays out the account-mapping screen: a header, then a scroll column with a scanning indicator,
 * the source and destination sections with their account cards, an arrow and a details column, and
 * finally a bottom bar whose Continue goes through `proceed`. The listing starts the first time
 * the screen is shown. After it finishes, and after each row click the controller accepts, a
 * destination safety check runs as a coroutine that holds the view only through a QPointer.
 * `refresh` runs on every `accountsChanged` and after each safety result. It toggles the sections
 * and waiting lines and rebuilds the arrow and details, while the account rows update in place.
 */
#include "UI/UserMapping/UserMappingView.h"

#include "App/AccountsController.h"
#include "UI/Components/BottomBar.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/BusyLine.h"
#include "UI/Components/Card.h"
#include "UI/Components/Divider.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/UserMapping/AccountRow.h"
#include "UI/UserMapping/ConflictWarningSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zuvo {

namespace {

QLabel* sectionLabel(const QString& text)
{
    // The caption is upper-cased here, so callers pass the label in normal case; the same string
    // also serves as the section's accessible name.
    QLabel* label = Typography::label(text.toUpper(), TextStyle::caption, QFont::DemiBold, Tone::secondary);
    return label;
}

// A row of a card: a small symbol beside a line of text.
QWidget* symbolLine(const QString& symbol, const QColor& color, QLabel* text, Qt::Alignment alignment, int spacing,
                    int symbolSize = 13)
{
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    // The symbol gets stretch 0 and is placed by `alignment` within the row, while the text gets
    // stretch 1 and takes the rest of the width.
    row->addWidget(new SymbolIcon(symbol, symbolSize, color), 0, alignment);
    text->setObjectName(QStringLiteral("lineText"));
    row->addWidget(text, 1);
    return line;
}

// What the screen waits for, in a line that is a stop for the keyboard.
QWidget* waitingLine(const QString& text, const char* name)
{
    auto* line = new BusyLine(text);
    line->setObjectName(QString::fromLatin1(name));
    // The caller gets the wrapper rather than the busy line, so showing or hiding the returned
    // widget takes the keyboard stop with it.
    return ReadingStop::around(line);
}

Card* tintedCard(const QColor& tint, double opacity, const char* name)
{
    auto* card = new Card;
    card->setObjectName(QString::fromLatin1(name));
    card->setFill(SystemColors::withOpacity(tint, opacity));
    card->setRadius(10);
    return card;
}

// A card's column of texts, each a stop for the keyboard whose ring takes part of the inset.
QVBoxLayout* readingColumn(Card* card, int spacing)
{
    // Each stop insets its content by the ring room, so taking that room off the card's margin
    // still leaves the text 14 pixels from the card's edge.
    constexpr int kInset = 14 - ReadingStop::kRingRoom;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    // Two neighbouring stops each bring their own ring room, so subtracting it twice keeps the
    // visible gap between texts at `spacing`. For example, with spacing 10 and a ring room of 2,
    // the layout spacing is 6 and the texts still sit 10 apart. std::max keeps the result from
    // going negative, as with the 0 passed for single-stop cards.
    column->setSpacing(std::max(0, spacing - 2 * ReadingStop::kRingRoom));
    return column;
}

QString bold(const QString& text)
{
    // A name is escaped before the tags go around it, so a username such as a<b> shows as typed in
    // the rich-text sentence instead of turning into markup.
    return QStringLiteral("<b>") + text.toHtmlEscaped() + QStringLiteral("</b>");
}

} // namespace

UserMappingView::UserMappingView(AccountsController& accounts, QWidget* parent)
    : QWidget(parent)
    , m_accounts(accounts)
    , m_content(new QVBoxLayout)
    , m_continue(nullptr)
{
    setObjectName(QStringLiteral("userMappingScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 32, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    QLabel* title = Typography::label(tr("Where Should Your Data Go?"), TextStyle::largeTitle, QFont::DemiBold);
    // The window title reuses the heading's translated text, so the two always match.
    setWindowTitle(title->text());
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(title);
    QLabel* subtitle = Typography::label(
        tr("Confirm which account on the new computer will receive your files and settings."), TextStyle::body,
        QFont::Normal, Tone::secondary);
    subtitle->setAlignment(Qt::AlignCenter);
    Typography::fitWidth(subtitle, 500);
    header->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addLayout(header);
    column->addSpacing(24);

    m_content->setContentsMargins(40, 0, 40, 0);
    m_content->setSpacing(20);
    m_scanning = buildScanningView();
    m_content->addWidget(m_scanning);
    m_sourceSection = buildSourceSection();
    m_content->addWidget(m_sourceSection);
    // The holders are empty layouts kept between and after the two sections. This lets `refresh`
    // drop in a new arrow and new details without reordering m_content.
    m_arrowHolder = new QVBoxLayout;
    m_arrowHolder->setContentsMargins(0, 0, 0, 0);
    m_content->addLayout(m_arrowHolder);
    m_destinationSection = buildDestinationSection();
    m_content->addWidget(m_destinationSection);
    m_detailsHolder = new QVBoxLayout;
    m_detailsHolder->setContentsMargins(0, 0, 0, 12);
    m_content->addLayout(m_detailsHolder);
    // The trailing stretch keeps the sections at the top when they are shorter than the scroll
    // area.
    m_content->addStretch(1);
    auto* scroll = new ScrollColumn(m_content);
    scroll->setObjectName(QStringLiteral("mappingScroll"));
    column->addWidget(scroll, 1);

    auto* bar = new BottomBar(tr("Continue"));
    bar->setContentsMargins(40, 20, 40, 20);
    // Back goes straight to the controller, with no check on this screen.
    connect(bar->backButton(), &QPushButton::clicked, &m_accounts, &StepController::goBack);
    m_continue = bar->primaryButton();
    m_continue->setObjectName(QStringLiteral("continueButton"));
    connect(m_continue, &QPushButton::clicked, this, &UserMappingView::proceed);
    column->addWidget(bar);

    // Every build helper has run by this point, which matters because `refresh` dereferences the
    // scanning view, the sections, the cards and the waiting lines. The first call sets their
    // visibility from what the controller already holds.
    connect(&m_accounts, &AccountsController::accountsChanged, this, &UserMappingView::refresh);
    refresh();
}

void UserMappingView::showEvent(QShowEvent* event)
{
    // Each show calls `onAppear`, and `onAppear` keeps the listing to the first show.
    QWidget::showEvent(event);
    onAppear();
}

void UserMappingView::onAppear()
{
    // m_hasScanned is never reset, so later shows of the same view neither list again nor start a
    // check.
    if (m_hasScanned)
        return;
    m_hasScanned = true;
    // The task is started and not awaited, and it reaches the view only through the QPointer made
    // from `this`.
    listThenCheck(this, m_accounts);
}

QCoro::Task<> UserMappingView::listThenCheck(QPointer<UserMappingView> self, AccountsController& accounts)
{
    // The listing runs to its end even when the screen has gone; its results live in the
    // controller.
    co_await accounts.listAccounts();
    // The receiving account is checked whether the obvious choice was made now or a choice made
    // before the listing ended was kept.
    if (self && accounts.proposedMapping())
        self->runSafetyCheck();
}

void UserMappingView::selectSource(const UserAccount& account)
{
    // A check runs only when the controller accepts the choice; a refused click leaves the shown
    // safety result as it was.
    if (m_accounts.chooseSourceAccount(account))
        runSafetyCheck();
}

void UserMappingView::selectDestination(const UserAccount& account)
{
    if (m_accounts.chooseDestinationAccount(account))
        runSafetyCheck();
}

void UserMappingView::runSafetyCheck()
{
    // The check is started without being awaited, so a row click returns at once while the check
    // runs.
    checkSafety(this, m_accounts);
}

QCoro::Task<> UserMappingView::checkSafety(QPointer<UserMappingView> self, AccountsController& accounts)
{
    const std::optional<MDMSafetyResult> result = co_await accounts.checkDestinationSafety();
    // Nothing when a newer check has started; an earlier result stays until this one arrives.
    if (self && result)
        self->setSafetyResult(*result);
}

void UserMappingView::setSafetyResult(const MDMSafetyResult& result)
{
    // The stored result is replaced but never cleared, so the safety card keeps showing the last
    // result, even for an earlier pair, until a newer one arrives.
    m_safetyResult = result;
    refresh();
}

void UserMappingView::proceed()
{
    // With no destination chosen, Continue does nothing here; `refresh` also sets whether the
    // button is enabled, from the controller.
    if (!m_accounts.selectedDestinationAccount())
        return;
    // What the sheet says is the source's policy as it stands; what the user accepts, holds.
    m_accounts.promiseConflictPolicy(std::nullopt);
    // Files that could not be looked at are neither there nor missing: the sheet says so.
    const bool unchecked = !m_accounts.destinationHasExistingFiles() && m_accounts.destinationFilesUnchecked();
    // With neither known files nor unread ones, the mapping is confirmed at once and no sheet
    // appears.
    if (!m_accounts.destinationHasExistingFiles() && !unchecked) {
        m_accounts.confirmUserMapping();
        return;
    }
    auto* sheet = new ConflictWarningSheet(m_accounts.conflictPolicyInForce(), unchecked, this);
    // The sheet is the context of the policy connection, so that connection ends when the sheet is
    // deleted on close.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // What it says is what the source's policy will do, also when the source changes it.
    connect(&m_accounts, &AccountsController::conflictPolicyInForceChanged, sheet,
            [this, sheet] { sheet->setPolicy(m_accounts.conflictPolicyInForce()); });
    // The policy is read again at acceptance, so a change made while the sheet was open is the one
    // that gets promised.
    connect(sheet, &QDialog::accepted, &m_accounts, [this] {
        m_accounts.promiseConflictPolicy(m_accounts.conflictPolicyInForce());
        m_accounts.confirmUserMapping();
    });
    // open() shows the sheet window-modal and returns at once, so everything that follows Continue
    // happens in the accepted handler.
    sheet->open();
}

void UserMappingView::refresh()
{
    // While the listing runs, only the scanning view shows; both sections stay hidden.
    const bool listing = m_accounts.isListingAccounts();
    m_scanning->setVisible(listing);
    m_sourceSection->setVisible(!listing);
    m_destinationSection->setVisible(!listing);
    // A card with an empty model is hidden, which leaves the section's label and perhaps its
    // waiting line.
    m_sourceCard->setVisible(!m_accounts.sourceAccountModel().isEmpty());
    m_destinationCard->setVisible(!m_accounts.destinationAccountModel().isEmpty());
    // The other computer's side waits for its word; nothing here stands for it meanwhile.
    const bool awaiting = m_accounts.awaitsPeerAccounts();
    m_sourceWaiting->setVisible(m_accounts.awaitsSourceAccount());
    // The destination's waiting line appears only on the source device while peer accounts are
    // awaited; the source's line follows its own controller flag.
    m_destinationWaiting->setVisible(awaiting && m_accounts.deviceRole() == DeviceRole::source);
    // The lists change row by row; what follows them is drawn anew. Deleted later, since a
    // control of it may be the one being clicked.
    for (QWidget* old : {m_arrow, m_details}) {
        // deleteLater frees the widget only once control is back in the event loop. Hiding it
        // first keeps the old and new arrow or details from showing together until then.
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    m_arrow = nullptr;
    m_details = nullptr;
    // While the listing runs, nothing is rebuilt, so m_arrow and m_details stay null until a later
    // refresh.
    if (!listing) {
        m_arrow = buildArrow();
        m_arrowHolder->addWidget(m_arrow);
        m_details = new QWidget;
        m_details->setObjectName(QStringLiteral("mappingDetails"));
        auto* column = new QVBoxLayout(m_details);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(20);
        const std::optional<UserMapping>& mapping = m_accounts.proposedMapping();
        // The summary needs a mapping and is left out while peer accounts are awaited, the same
        // condition that governs the arrow's hint.
        if (mapping && !awaiting)
            column->addWidget(buildSummary(*mapping));
        // The safety card uses the last stored result, which may come from the pair checked before
        // the current one.
        if (m_safetyResult)
            column->addWidget(buildSafety(*m_safetyResult));
        if (m_accounts.selectionHasNetworkHome())
            column->addWidget(buildNetworkHomeWarning());
        m_detailsHolder->addWidget(m_details);
    }
    // Continue's enabled state is taken from the controller on every refresh; nothing else in this
    // view changes it.
    m_continue->setEnabled(m_accounts.canConfirmUserMapping());
}

QWidget* UserMappingView::buildScanningView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("scanningView"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addWidget(new BusyIndicator(BusyIndicator::Size::large), 0, Qt::AlignHCenter);
    QLabel* text = Typography::label(tr("Looking at the accounts on this computer..."), TextStyle::callout, QFont::Normal,
                                     Tone::secondary);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    return view;
}

Card* UserMappingView::buildAccountCard(const ListModel<AccountChoice>& accounts,
                                        void (UserMappingView::*onSelect)(const UserAccount&))
{
    auto* card = new Card;
    // The colours are read from the palette once, when the card is built.
    card->setFill(palette().color(QPalette::Base));
    card->setStroke(SystemColors::withOpacity(palette().color(QPalette::WindowText), 0.1), 1);
    card->setRadius(12);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // A row changes in place with its account and the choice, so it keeps the focus.
    new ModelRows(
        accounts, *rows,
        [this, &accounts, onSelect](int index) {
            // The callables make a row for an index, bring an existing row up to date from its
            // index, and make the divider between rows. `accounts` is captured by reference, so
            // the model must outlive the card. The updater's static_cast relies on every row
            // having come from this factory.
            auto* row = new AccountRow(accounts.at(index));
            connect(row, &AccountRow::clicked, this, [this, row, onSelect] {
                // The row's current choice is read at click time, not the one it was built with,
                // since setChoice may have replaced it. A row that cannot be chosen ignores the
                // click.
                if (row->choice().isChoosable)
                    (this->*onSelect)(row->choice().account);
            });
            return row;
        },
        [&accounts](QWidget* row, int index) { static_cast<AccountRow*>(row)->setChoice(accounts.at(index)); },
        [] { return new Divider(60); }, card);
    return card;
}

QWidget* UserMappingView::buildSourceSection()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("sourceSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QString label = tr("Moving data from");
    section->setAccessibleName(label);
    column->addWidget(sectionLabel(label));
    m_sourceWaiting = waitingLine(tr("Waiting for the other computer to tell which account it moves…"),
                                  "sourceAccountsAwaited");
    // The waiting line and the card are both always built, and `refresh` decides which of them
    // shows.
    column->addWidget(m_sourceWaiting);
    // Without an account the label stands alone.
    m_sourceCard = buildAccountCard(m_accounts.sourceAccountModel(), &UserMappingView::selectSource);
    column->addWidget(m_sourceCard);
    return section;
}

QWidget* UserMappingView::buildDestinationSection()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("destinationSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QString label = tr("Into this account on the new computer");
    section->setAccessibleName(label);
    column->addWidget(sectionLabel(label));
    m_destinationWaiting = waitingLine(tr("Waiting for the new computer to tell its accounts…"),
                                       "destinationAccountsAwaited");
    column->addWidget(m_destinationWaiting);
    // The other computer's accounts, as it told them, with its choice: only it chooses.
    m_destinationCard = buildAccountCard(m_accounts.destinationAccountModel(), &UserMappingView::selectDestination);
    column->addWidget(m_destinationCard);
    return section;
}

QWidget* UserMappingView::buildArrow()
{
    auto* arrow = new QWidget;
    arrow->setObjectName(QStringLiteral("mappingArrow"));
    auto* column = new QVBoxLayout(arrow);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    column->addWidget(new SymbolIcon(QStringLiteral("arrow.down"), 20, SystemColors::blue()), 0, Qt::AlignHCenter);
    const std::optional<UserMapping>& mapping = m_accounts.proposedMapping();
    // The hint is shown when the two home folder paths differ and peer accounts are not awaited;
    // `buildSummary`'s rewrite line uses the same home-folder test.
    if (mapping && !m_accounts.awaitsPeerAccounts() && mapping->sourceHomeFolder != mapping->destinationHomeFolder) {
        QLabel* hint = Typography::label(tr("Usernames differ \u2014 paths will be updated automatically"),
                                         TextStyle::caption);
        hint->setObjectName(QStringLiteral("pathsHint"));
        hint->setAlignment(Qt::AlignCenter);
        Typography::setColor(hint, SystemColors::blue());
        column->addWidget(hint);
    }
    return arrow;
}

QWidget* UserMappingView::buildSummary(const UserMapping& mapping)
{
    // Equal usernames get the short green card and return early, so neither the managed line nor
    // the rewrite line is shown then, even if the home folders differ.
    if (mapping.sourceUsername == mapping.destinationUsername) {
        Card* card = tintedCard(SystemColors::green(), 0.05, "sameUserSummary");
        QLabel* same = Typography::label(
            tr("Same username on both computers \u2014 your files will go right where they belong."),
            TextStyle::callout, QFont::Normal, Tone::secondary);
        readingColumn(card, 0)->addWidget(ReadingStop::around(
            symbolLine(QStringLiteral("checkmark.circle.fill"), SystemColors::green(), same, Qt::AlignVCenter, 8, 16)));
        return card;
    }

    Card* card = tintedCard(SystemColors::blue(), 0.04, "differentUserSummary");
    card->setStroke(SystemColors::withOpacity(SystemColors::blue(), 0.15), 1);
    QVBoxLayout* column = readingColumn(card, 10);

    // The heading is read with the sentence it introduces.
    auto* introduction = new ReadingStop;
    // The heading and the sentence share one stop, so they are reached together. Its layout takes
    // the ring room as its margins, the room `readingColumn` took off the card's inset.
    introduction->setObjectName(QStringLiteral("mappingIntroduction"));
    auto* lines = new QVBoxLayout(introduction);
    lines->setContentsMargins(ReadingStop::ringRoom());
    lines->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolIcon(QStringLiteral("arrow.right.arrow.left"), 16, SystemColors::blue()));
    header->addWidget(Typography::label(tr("Here's what will happen"), TextStyle::callout, QFont::DemiBold), 1);
    lines->addLayout(header);
    column->addWidget(introduction);

    // The receiving account is this computer's, unless the other computer told its own.
    const bool receivesHere = m_accounts.choosesDestinationHere();
    // The names are the only markup-free part: they are escaped, then set in bold.
    QLabel* sentence = Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary);
    sentence->setObjectName(QStringLiteral("mappingSentence"));
    sentence->setTextFormat(Qt::RichText);
    // Both names are filled in by a single two-argument arg call, so a username that itself
    // contains %2 is not replaced a second time.
    sentence->setText((receivesHere ? tr("Your files, settings, and app data from the %1 account will be placed into "
                                         "the %2 account on this computer.")
                                    : tr("Your files, settings, and app data from the %1 account will be placed into "
                                         "the %2 account on the new computer."))
                          .arg(bold(mapping.sourceUsername), bold(mapping.destinationUsername)));
    lines->addWidget(sentence);

    // The managed line appears only for a device-managed destination, and its wording follows
    // `receivesHere` just as the sentence does.
    if (mapping.destinationIsMDMManaged) {
        QLabel* managed = Typography::label(
            receivesHere ? tr("This computer is set up by your IT department. The migration won't change your setup "
                              "or any settings managed by IT.")
                         : tr("The new computer is set up by your IT department. The migration won't change your "
                              "setup or any settings managed by IT."),
            TextStyle::caption, QFont::Normal, Tone::secondary);
        // Qt::AlignTop keeps the shield beside the first line when the caption wraps to several
        // lines.
        QWidget* line = symbolLine(QStringLiteral("lock.shield.fill"), SystemColors::green(), managed, Qt::AlignTop, 8);
        line->setObjectName(QStringLiteral("managedLine"));
        column->addWidget(ReadingStop::around(line));
    }
    if (mapping.sourceHomeFolder != mapping.destinationHomeFolder) {
        QLabel* rewrite = Typography::label(
            tr("Since the usernames are different, zuvo will automatically update any app settings that reference "
               "the old username so everything works on the new computer."),
            TextStyle::caption, QFont::Normal, Tone::secondary);
        QWidget* line = symbolLine(QStringLiteral("wand.and.stars"), SystemColors::blue(), rewrite, Qt::AlignTop, 8);
        line->setObjectName(QStringLiteral("rewriteLine"));
        column->addWidget(ReadingStop::around(line));
    }
    return card;
}

QWidget* UserMappingView::buildSafety(const MDMSafetyResult& result)
{
    Card* card = tintedCard(SystemColors::green(), 0.03, "safetyCard");
    QVBoxLayout* column = readingColumn(card, 8);
    // The encryption line appears only when disk encryption is on. Then there is one orange line
    // per warning. A result with neither still adds an empty tinted card.
    if (result.isFileVaultEnabled) {
        QLabel* encrypted = Typography::label(
            tr("This computer uses disk encryption \u2014 your migrated data will be protected automatically."),
            TextStyle::caption, QFont::Normal, Tone::secondary);
        QWidget* line = symbolLine(QStringLiteral("lock.fill"), SystemColors::green(), encrypted, Qt::AlignVCenter, 6);
        line->setObjectName(QStringLiteral("encryptionLine"));
        column->addWidget(ReadingStop::around(line));
    }
    for (const QString& warning : result.warnings) {
        QLabel* text = Typography::label(warning, TextStyle::caption, QFont::Normal, Tone::secondary);
        QWidget* line = symbolLine(QStringLiteral("exclamationmark.triangle.fill"), SystemColors::orange(), text,
                                   Qt::AlignTop, 6);
        line->setObjectName(QStringLiteral("safetyWarning"));
        column->addWidget(ReadingStop::around(line));
    }
    return card;
}

QWidget* UserMappingView::buildNetworkHomeWarning()
{
    Card* card = tintedCard(SystemColors::red(), 0.05, "networkHomeWarning");
    auto* warning = new ReadingStop;
    warning->setObjectName(QStringLiteral("networkHomeText"));
    // The stop is added to the column before its own layout is filled. It is a single stop holding
    // the symbol, the heading and the explanation.
    readingColumn(card, 0)->addWidget(warning);
    auto* row = new QHBoxLayout(warning);
    row->setContentsMargins(ReadingStop::ringRoom());
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("xmark.octagon.fill"), 20, SystemColors::red()));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    // The heading and the explanation stack 2 pixels apart, to the right of the 20-pixel symbol.
    lines->addWidget(Typography::label(tr("Network Home Folder Detected"), TextStyle::callout, QFont::Medium));
    lines->addWidget(Typography::label(tr("Migrations between network home folders aren't supported yet. Both computers "
                                          "need to use local accounts."),
                                       TextStyle::caption, QFont::Normal, Tone::secondary));
    row->addLayout(lines, 1);
    return card;
}

} // namespace zuvo
