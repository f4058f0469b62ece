/*
 * The screen shown once a migration ends: an icon and title, a card of summary figures, lists that
 * can be expanded, a notice for staged preference bundles, and a row of buttons that stays below
 * the scrolling content. The constructor builds every widget once and wires it up. After that,
 * refresh() alone decides what each widget shows and whether it is visible, reading the
 * controller's outcome, its account and its progress object. observeProgress() reconnects to each
 * new progress object the controller hands out, and every signal from it triggers a full refresh.
 * Showing the screen finishes the migration log and posts it; the buttons open the log sheet and
 * the staged-preferences sheet.
 */
#include "UI/Complete/CompleteView.h"

#include "App/TransferController.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Platform/DurationFormatter.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "UI/Complete/MigrationLogSheet.h"
#include "UI/Complete/StagedPrefsView.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Card.h"
#include "UI/Components/DisclosureGroup.h"
#include "UI/Components/Divider.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace zuvo {

namespace {

// Each list shows at most this many lines, while its title counts the whole list.
constexpr int kListedEntries = 5;
// The shared width of the summary card and every list, and the notice's widest, so that they line
// up in one column.
constexpr int kColumnWidth = 380;

// ByteCountFormatter takes a signed count, so the value is clamped to the largest qint64 first;
// without the clamp a count above it would turn negative in the cast.
QString byteText(quint64 bytes)
{
    return ByteCountFormatter::string(qint64(std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max()))));
}

// An account with no connection type shows "Network".
QString connectionName(const QString& named)
{
    return named.isEmpty() ? CompleteView::tr("Network") : named;
}

// The files already on the new computer that the source's replaced: the others it met there were
// kept, and count among the skipped. By the account's list where it lists them all; else by its
// counts, whose skipped files include the cloud placeholders.
qint64 replacedCount(const TransferAccount& account)
{
    // The list is used only when it holds exactly as many conflicts as the account says were
    // resolved. For example, 3 listed with conflictsResolved at 3 counts the ones marked
    // overwritten; 2 listed against 3 falls back to the counts.
    if (account.entries && account.entries->conflicts.size() == account.conflictsResolved) {
        return std::count_if(account.entries->conflicts.cbegin(), account.entries->conflicts.cend(),
                             [](const TransferAccount::Conflict& conflict) {
                                 return conflict.resolution == QLatin1String(ConflictOutcome::kOverwritten);
                             });
    }
    // For example, 10 resolved and 4 skipped gives 6. The clamp gives 0 when the skipped files,
    // placeholders among them, outnumber the resolved ones.
    return std::max<qint64>(0, account.conflictsResolved - account.filesSkipped);
}

// The first entries of a list, each with why.
QStringList entryLines(const QList<TransferAccount::Entry>& entries)
{
    QStringList lines;
    // At most kListedEntries lines, as "path: reason"; an empty list gives none.
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), kListedEntries); ++i)
        lines.append(entries.at(i).path + QStringLiteral(": ") + entries.at(i).reason);
    return lines;
}

} // namespace

// The widgets made here are placed in layouts below, which parents them to this screen.
CompleteView::CompleteView(TransferController& transfer, QWidget* parent)
    : QWidget(parent)
    , m_transfer(transfer)
    , m_icon(new SymbolIcon(QStringLiteral("checkmark.circle.fill"), 56))
    , m_title(Typography::label(QString(), TextStyle::largeTitle, QFont::DemiBold))
    , m_status(Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary))
    , m_summary(new Card)
    , m_mismatches(new DisclosureGroup(QStringLiteral("exclamationmark.shield.fill"), SystemColors::orange()))
    , m_issues(new DisclosureGroup(QStringLiteral("exclamationmark.circle.fill"), SystemColors::orange()))
    , m_notMovedList(new DisclosureGroup(QStringLiteral("info.circle.fill")))
    , m_keptList(new DisclosureGroup(QStringLiteral("info.circle.fill")))
    , m_notesList(new DisclosureGroup(QStringLiteral("info.circle.fill")))
    , m_stagedNotice(Buttons::bordered(QString(), Buttons::Size::regular))
{
    setObjectName(QStringLiteral("completeScreen"));
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    // The content goes into the column this returns; the button row added to `screen` further down
    // stays outside it and stays put.
    QVBoxLayout* column = ScrollColumn::centred(screen, QStringLiteral("completeScroll"));

    m_icon->setObjectName(QStringLiteral("headerIcon"));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    // The headline's margins add ReadingStop's ring room, so taking it off here keeps the gap to
    // the visible text at 16.
    column->addSpacing(16 - ReadingStop::kRingRoom);
    // The title is read with the sentence below it, as one stop of the keyboard.
    auto* headline = new ReadingStop;
    headline->setObjectName(QStringLiteral("completionHeadline"));
    auto* lines = new QVBoxLayout(headline);
    lines->setContentsMargins(ReadingStop::ringRoom());
    lines->setSpacing(6);
    m_title->setObjectName(QStringLiteral("completionTitle"));
    // The title stays on one line; only the status sentence wraps.
    m_title->setWordWrap(false);
    lines->addWidget(m_title, 0, Qt::AlignHCenter);
    m_status->setObjectName(QStringLiteral("statusMessage"));
    m_status->setAlignment(Qt::AlignCenter);
    lines->addWidget(m_status, 0, Qt::AlignHCenter);
    column->addWidget(headline, 0, Qt::AlignHCenter);
    column->addSpacing(20 - ReadingStop::kRingRoom);

    // The cast reaches Card's own setters for fill, stroke and radius.
    auto* summary = static_cast<Card*>(m_summary);
    summary->setObjectName(QStringLiteral("summaryBox"));
    // The colours come from the palette once, at construction.
    summary->setFill(SystemColors::controlBackground(palette()));
    summary->setStroke(SystemColors::separator(palette()), 1);
    summary->setRadius(8);
    summary->setFixedWidth(kColumnWidth);
    auto* rows = new QVBoxLayout(summary);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(0);
    // The layout set on the card just above must exist before the first addSummaryRow, which reads
    // it. The order of these calls is the order of the rows, and the first row is the only one
    // without a divider.
    m_bytes = addSummaryRow(tr("Data transferred"), "dataTransferredValue");
    m_files = addSummaryRow(tr("Files"), "filesValue");
    m_duration = addSummaryRow(tr("Duration"), "durationValue");
    m_skipped = addSummaryRow(tr("Skipped"), "skippedValue");
    m_failed = addSummaryRow(tr("Failed"), "failedValue");
    m_notMoved = addSummaryRow(tr("Not moved"), "notMovedValue");
    m_placeholders = addSummaryRow(tr("Cloud placeholders skipped"), "placeholdersValue");
    m_verification = addSummaryRow(tr("Verification"), "verificationValue");
    m_conflicts = addSummaryRow(tr("Conflicts resolved"), "conflictsValue");
    m_appliedPolicy = addSummaryRow(tr("Existing files"), "appliedPolicyValue");
    m_source = addSummaryRow(tr("Source"), "sourceValue");
    m_destination = addSummaryRow(tr("Destination"), "destinationValue");
    m_connection = addSummaryRow(tr("Connection"), "connectionValue");
    m_userFolders = addSummaryRow(tr("User folders"), "userFoldersValue");
    column->addWidget(summary, 0, Qt::AlignHCenter);

    // Each list and the notice carry the space above them, so that a hidden one takes none.
    m_mismatches->setObjectName(QStringLiteral("mismatchList"));
    m_mismatches->setFixedWidth(kColumnWidth);
    // The first list sits 10 below the card; the lists after it add 6.
    m_mismatches->setContentsMargins(0, 10, 0, 0);
    column->addWidget(m_mismatches, 0, Qt::AlignHCenter);
    m_issues->setObjectName(QStringLiteral("issueList"));
    m_issues->setFixedWidth(kColumnWidth);
    m_issues->setContentsMargins(0, 6, 0, 0);
    column->addWidget(m_issues, 0, Qt::AlignHCenter);
    m_notMovedList->setObjectName(QStringLiteral("notMovedList"));
    m_notMovedList->setFixedWidth(kColumnWidth);
    m_notMovedList->setContentsMargins(0, 6, 0, 0);
    column->addWidget(m_notMovedList, 0, Qt::AlignHCenter);
    m_keptList->setObjectName(QStringLiteral("keptList"));
    m_keptList->setFixedWidth(kColumnWidth);
    m_keptList->setContentsMargins(0, 6, 0, 0);
    column->addWidget(m_keptList, 0, Qt::AlignHCenter);
    m_notesList->setObjectName(QStringLiteral("notesList"));
    m_notesList->setFixedWidth(kColumnWidth);
    m_notesList->setContentsMargins(0, 6, 0, 0);
    column->addWidget(m_notesList, 0, Qt::AlignHCenter);

    m_stagedNotice->setObjectName(QStringLiteral("stagedNotice"));
    m_stagedNotice->setIcon(SymbolIcon::icon(QStringLiteral("tray.full")));
    m_stagedNotice->setFont(Typography::font(TextStyle::callout));
    m_stagedNotice->setMaximumWidth(kColumnWidth);
    // This notice and the Staged Preferences button open the same sheet.
    connect(m_stagedNotice, &QPushButton::clicked, this, &CompleteView::openStagedPrefs);
    auto* notice = new QWidget;
    notice->setObjectName(QStringLiteral("stagedNoticeHolder"));
    auto* noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(0, 12, 0, 0);
    noticeRow->addWidget(m_stagedNotice);
    // refresh() hides the holder rather than the button, so its 12-pixel top margin goes too.
    m_noticeHolder = notice;
    column->addWidget(notice, 0, Qt::AlignHCenter);
    // The stretch keeps the content at the top when it is shorter than the view.
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // Room between the buttons and content that scrolls behind them.
    buttons->setContentsMargins(0, 16, 0, 24);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    QPushButton* viewLog = Buttons::bordered(tr("View Log"));
    viewLog->setObjectName(QStringLiteral("viewLogButton"));
    connect(viewLog, &QPushButton::clicked, this, &CompleteView::openLog);
    buttons->addWidget(viewLog);
    QPushButton* staged = Buttons::bordered(tr("Staged Preferences"));
    staged->setObjectName(QStringLiteral("stagedPrefsButton"));
    connect(staged, &QPushButton::clicked, this, &CompleteView::openStagedPrefs);
    buttons->addWidget(staged);
    QPushButton* newMigration = Buttons::bordered(tr("New Migration"));
    newMigration->setObjectName(QStringLiteral("newMigrationButton"));
    connect(newMigration, &QPushButton::clicked, &m_transfer, &StepController::startNewMigration);
    buttons->addWidget(newMigration);
    QPushButton* quit = Buttons::prominent(tr("Quit zuvo"));
    quit->setObjectName(QStringLiteral("quitButton"));
    // Ctrl+Return quits from the keyboard.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    // Queued, so the quit runs from the event loop after the click has been handled.
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    buttons->addWidget(quit);
    buttons->addStretch(1);
    screen->addLayout(buttons);

    // A new progress object needs its signals connected again; the other changes only need the
    // screen redrawn.
    connect(&m_transfer, &TransferController::transferProgressChanged, this, &CompleteView::observeProgress);
    connect(&m_transfer, &TransferController::peerChanged, this, &CompleteView::refresh);
    connect(&m_transfer, &TransferController::linkChanged, this, &CompleteView::refresh);
    connect(&m_transfer, &TransferController::stagedBundlesChanged, this, &CompleteView::refresh);
    // Connects to the current progress object and fills the screen for the first time.
    observeProgress();
}

void CompleteView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the screen is shown; the log is finished and posted once all the same.
    postLogIfConfigured(&m_transfer);
}

// completeMigrationLog runs before the post is awaited. The caller does not await the returned
// task.
QCoro::Task<> CompleteView::postLogIfConfigured(QPointer<TransferController> transfer)
{
    transfer->completeMigrationLog();
    co_await transfer->postMigrationLog();
}

CompleteView::SummaryRow CompleteView::addSummaryRow(const QString& label, const char* name)
{
    // The card's layout, set in the constructor.
    auto* rows = static_cast<QVBoxLayout*>(m_summary->layout());
    SummaryRow row;
    // A divider is placed only above a row that has one before it.
    if (!m_rows.isEmpty()) {
        row.divider = new Divider;
        rows->addWidget(row.divider);
    }
    // Each figure is read from the keyboard with its caption; the ring takes the row's inset.
    row.row = new ReadingStop;
    row.row->setObjectName(QStringLiteral("summaryRow"));
    auto* line = new QHBoxLayout(row.row);
    // The side insets leave room for the focus ring; 6 above and below.
    line->setContentsMargins(ReadingStop::kRingRoom, 6, ReadingStop::kRingRoom, 6);
    line->setSpacing(12);
    QLabel* caption = Typography::label(label, TextStyle::callout, QFont::Normal, Tone::secondary);
    caption->setWordWrap(false);
    line->addWidget(caption);
    // A long value (renamed folders, a host's name) ends in an ellipsis rather than running under
    // its caption; the whole of it is its tool tip and its accessible name.
    row.value = new ElidedLabel;
    row.value->setFont(Typography::font(TextStyle::callout));
    row.value->setObjectName(QString::fromLatin1(name));
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Stretch 1 gives the value all the width the caption leaves, right-aligned against the card's
    // edge.
    line->addWidget(row.value, 1);
    rows->addWidget(row.row);
    // Kept so that the next row knows it needs a divider.
    m_rows.append(row);
    return row;
}

void CompleteView::showSummaryRow(const SummaryRow& row, bool shown, const QString& value)
{
    // A row and its divider hide together, so a hidden row leaves no stray line.
    row.row->setVisible(shown);
    // The rows that always show come first, so a row that shows always has one above it.
    if (row.divider)
        row.divider->setVisible(shown);
    row.value->setFullText(value);
}

void CompleteView::observeProgress()
{
    // Deleting the previous watcher breaks every connection made through it, so an old progress
    // object no longer triggers refreshes.
    delete m_progressWatch;
    m_progressWatch = new QObject(this);
    const TransferProgress* progress = &m_transfer.transferProgress();
    // Any of these changes redraws the whole screen; refresh() rereads everything rather than the
    // one value that changed.
    for (auto signal : {&TransferProgress::cancelledChanged, &TransferProgress::errorChanged,
                        &TransferProgress::resumableChanged, &TransferProgress::refusedChanged,
                        &TransferProgress::verificationMismatchesChanged,
                        &TransferProgress::mismatchCountChanged, &TransferProgress::fileErrorsChanged,
                        &TransferProgress::categoryIssuesChanged, &TransferProgress::notesChanged,
                        &TransferProgress::notMovedChanged,
                        &TransferProgress::bytesTransferredChanged, &TransferProgress::filesCompletedChanged,
                        &TransferProgress::totalFilesChanged, &TransferProgress::startedAtChanged,
                        &TransferProgress::completedAtChanged, &TransferProgress::iCloudStubsSkippedChanged,
                        &TransferProgress::iCloudStubsBytesSkippedChanged,
                        &TransferProgress::verificationFilesCheckedChanged,
                        &TransferProgress::verificationFilesSkippedChanged, &TransferProgress::conflictsResolvedChanged,
                        &TransferProgress::agreedAccountChanged, &TransferProgress::appliedConflictPolicyChanged})
        connect(progress, signal, m_progressWatch, [this] { refresh(); });
    // Fills the screen from the new progress object straight away.
    refresh();
}

void CompleteView::refresh()
{
    const TransferProgress& progress = m_transfer.transferProgress();
    const MigrationOutcome outcome = m_transfer.migrationOutcome();

    // Green check on success, orange triangle otherwise.
    m_icon->setSymbol(outcome.wasSuccessful ? QStringLiteral("checkmark.circle.fill")
                                            : QStringLiteral("exclamationmark.triangle.fill"));
    m_icon->setColor(outcome.wasSuccessful ? SystemColors::green() : SystemColors::orange());
    // The outcome's sentence picks the title. Any other sentence gives "Migration Complete" on
    // success and "Migration Finished with Issues" otherwise.
    if (outcome.sentence == MigrationOutcome::Sentence::cancelled)
        m_title->setText(tr("Migration Cancelled"));
    else if (outcome.sentence == MigrationOutcome::Sentence::nothingTransferred)
        m_title->setText(tr("Migration Failed"));
    else if (outcome.sentence == MigrationOutcome::Sentence::connectionLost)
        m_title->setText(tr("Migration Interrupted"));
    else if (outcome.sentence == MigrationOutcome::Sentence::refused)
        m_title->setText(tr("Migration Refused"));
    else
        m_title->setText(outcome.wasSuccessful ? tr("Migration Complete") : tr("Migration Finished with Issues"));
    // The window title follows the headline.
    setWindowTitle(m_title->text());
    m_status->setText(outcome.statusMessage());
    Typography::fitWidth(m_status, 400);

    // The figures and lists both machines show alike.
    const TransferAccount account = m_transfer.migrationAccount();
    // An account without entries counts as having empty lists, which keeps every list hidden.
    const TransferAccount::Entries entries = account.entries.value_or(TransferAccount::Entries());
    showSummaryRow(m_bytes, true, byteText(account.bytesTransferred));
    showSummaryRow(m_files, true,
                   QString::number(account.filesCompleted) + tr(" of ") + QString::number(account.totalFiles));
    // The duration row shows only when the account has a duration and the formatter returns text
    // for it.
    std::optional<QString> duration;
    if (const std::optional<double> seconds = account.duration()) {
        duration = DurationFormatter::abbreviated(
            *seconds, DurationFormatter::Hours | DurationFormatter::Minutes | DurationFormatter::Seconds, 2);
    }
    // Files, bytes and connection always show; the other rows only when they have something to
    // say.
    showSummaryRow(m_duration, duration && !duration->isEmpty(), duration.value_or(QString()));
    showSummaryRow(m_skipped, account.filesSkipped > 0, QString::number(account.filesSkipped));
    showSummaryRow(m_failed, account.filesFailed > 0, QString::number(account.filesFailed));
    showSummaryRow(m_notMoved, account.notMoved > 0, QString::number(account.notMoved));
    // The placeholder figures come from the progress object, not the account. For example, 3 stubs
    // of 2 MB read "3 (2 MB)".
    showSummaryRow(m_placeholders, progress.iCloudStubsSkipped() >= 1,
                   QString::number(progress.iCloudStubsSkipped()) + QStringLiteral(" (")
                       + byteText(progress.iCloudStubsBytesSkipped()) + QLatin1Char(')'));
    const qint64 checked = progress.verificationFilesChecked();
    const qint64 skipped = progress.verificationFilesSkipped();
    // For example, 40 checked and 2 skipped reads "40 verified · 2 skipped (>500 MB)". With
    // nothing skipped, CountText counts the checked files. With neither, the row hides.
    showSummaryRow(m_verification, checked >= 1 || skipped >= 1,
                   skipped <= 0 ? CountText::of(checked, tr("file")) + tr(" verified")
                                : QString::number(checked) + tr(" verified \u00B7 ") + QString::number(skipped)
                                      + tr(" skipped (>500 MB)"));
    // Counted by replacedCount: from the conflict list when it is complete, else from the counts.
    const qint64 replaced = replacedCount(account);
    showSummaryRow(m_conflicts, replaced > 0, QString::number(replaced));
    const std::optional<QString> applied = m_transfer.appliedPolicyNote();
    showSummaryRow(m_appliedPolicy, applied.has_value(), applied.value_or(QString()));
    showSummaryRow(m_source, !account.sourceHostname.isEmpty(), account.sourceHostname);
    showSummaryRow(m_destination, !account.destinationHostname.isEmpty(), account.destinationHostname);
    showSummaryRow(m_connection, true, connectionName(account.connectionType));
    const QStringList landings = m_transfer.userFolderLandings();
    showSummaryRow(m_userFolders, !landings.isEmpty(), landings.join(QStringLiteral(", ")));

    // The destination names the files the source found different, as the source does.
    const QStringList& mismatches = entries.verificationMismatches;
    // Visibility and title follow the outcome's mismatch count, while the lines come from the
    // account's list, so the title can count more than the five lines listed.
    m_mismatches->setVisible(outcome.mismatchCount > 0);
    m_mismatches->setTitle(
        CountText::of(outcome.mismatchCount, tr("verification mismatch"), tr("verification mismatches")));
    m_mismatches->setLines(mismatches.mid(0, kListedEntries));

    // Each count is its list's: the lines are the first of the list the title counts. The files
    // that failed come first, then what of a category did not come out as it should.
    const QList<TransferAccount::Entry> issues = entries.fileIssues + entries.categoryIssues;
    m_issues->setVisible(!issues.isEmpty());
    m_issues->setTitle(entries.categoryIssues.isEmpty() ? CountText::of(issues.size(), tr("file issue"))
                                                        : CountText::of(issues.size(), tr("issue")));
    m_issues->setLines(entryLines(issues));
    m_notMovedList->setVisible(!entries.notMoved.isEmpty());
    m_notMovedList->setTitle(CountText::of(entries.notMoved.size(), tr("entry"), tr("entries")) + tr(" not moved"));
    m_notMovedList->setLines(entryLines(entries.notMoved));
    // The files a cancel kept, each by name with why.
    QStringList kept;
    for (const TransferAccount::Conflict& conflict : entries.conflicts) {
        if (conflict.resolution == QLatin1String(ConflictOutcome::kKept))
            kept.append(conflict.relativePath + QStringLiteral(": ") + keptReason(conflict.reason));
    }
    m_keptList->setVisible(!kept.isEmpty());
    m_keptList->setTitle(CountText::of(kept.size(), tr("file")) + tr(" kept by the cancel"));
    m_keptList->setLines(kept.mid(0, kListedEntries));
    m_notesList->setVisible(!entries.notes.isEmpty());
    m_notesList->setTitle(CountText::of(entries.notes.size(), tr("note")));
    m_notesList->setLines(entryLines(entries.notes));

    // The notice shows only while at least one bundle is staged.
    const qsizetype staged = m_transfer.stagedBundles().size();
    m_noticeHolder->setVisible(staged > 0);
    m_stagedNotice->setText(CountText::of(staged, tr("preference bundle")) + tr(" waiting on apps"));
}

// The reason shown for a kept file when the conflict gives none.
QString CompleteView::keptAsChangedReason()
{
    return tr("changed on the new computer after it arrived, so it was kept");
}

// A missing or empty reason both fall back to keptAsChangedReason().
QString CompleteView::keptReason(const std::optional<QString>& told)
{
    return told && !told->isEmpty() ? *told : keptAsChangedReason();
}

void CompleteView::openLog()
{
    // m_showLog stays true while the sheet is open; the finished signal resets it.
    m_showLog = true;
    auto* sheet = new MigrationLogSheet(m_transfer, this);
    // The sheet deletes itself on close. open() shows it window-modal and returns at once, so this
    // method does not wait for it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_showLog = false; });
    sheet->open();
}

void CompleteView::openStagedPrefs()
{
    // m_showStagedPrefs stays true while the sheet is open; the finished signal resets it.
    m_showStagedPrefs = true;
    auto* sheet = new StagedPrefsView(m_transfer, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_showStagedPrefs = false; });
    sheet->open();
}

} // namespace zuvo
