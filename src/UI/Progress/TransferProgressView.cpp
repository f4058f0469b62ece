/*
 * Shows this machine's side of a running transfer and starts that transfer the first time the
 * widget is shown. The constructor builds one fixed tree of labels, bars and boxes, then connects
 * to the controller. observeProgress attaches to the controller's current progress object through
 * a throwaway receiver, so a replaced progress object is followed. Every change funnels into
 * refresh, which recomputes all text, visibility and colour from the controller and progress
 * instead of applying deltas. refreshCategories keeps one row per category ID and rebuilds rows
 * only when the set of IDs changes, so the order of the state tests decides which state is shown.
 */
#include "UI/Progress/TransferProgressView.h"

#include "App/TransferController.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Platform/DurationFormatter.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Card.h"
#include "UI/Components/DisclosureGroup.h"
#include "UI/Components/Keyboard.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zuvo {

namespace {

// Bars run from 0 to 1000, so a fraction lands in tenths of a percent: 0.4567 becomes 456.
constexpr int kBarResolution = 1000;
// Only this many file errors get a line; the disclosure title still counts every error.
constexpr int kVisibleIssues = 5;

// Byte counts go to the formatter as signed numbers; a count beyond them shows as the largest.
qint64 signedBytes(quint64 bytes)
{
    // Clamping before the cast keeps huge counts from turning negative: 2^64−1 would wrap to −1,
    // but here it becomes 2^63−1.
    return qint64(std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max())));
}

QString fileText(quint64 bytes)
{
    return ByteCountFormatter::string(signedBytes(bytes));
}

QProgressBar* makeBar(int height)
{
    auto* bar = new QProgressBar;
    bar->setRange(0, kBarResolution);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    const QPalette& palette = bar->palette();
    // The first arg call fills %1 and %2 and the second fills %3. A radius of half the height
    // rounds the ends fully, so height 8 gives radius 4.
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: %3px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: %3px; }")
                           .arg(SystemColors::separator(palette).name(QColor::HexArgb),
                                SystemColors::accent(palette).name(QColor::HexArgb))
                           .arg(height / 2));
    return bar;
}

void setFraction(QProgressBar* bar, double fraction)
{
    // A NaN or infinite fraction shows an empty bar, and values outside 0..1 are pinned. The int
    // cast truncates, so 0.9999 gives 999 and the bar only fills at exactly 1.0.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    bar->setValue(int(clamped * kBarResolution));
}

// A filled circle whose colour tells a category's state.
class StatusDot : public QWidget {
public:
    StatusDot()
    {
        setObjectName(QStringLiteral("statusDot"));
        setFixedSize(6, 6);
    }

    void setStatus(CategoryProgress::Status status)
    {
        m_status = status;
        // Besides the stored value, the status is exposed as a string dynamic property on the
        // widget; update() schedules the repaint that reads m_status.
        setProperty("status", enumToString(status));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color());
        painter.drawEllipse(rect());
    }

private:
    QColor color() const
    {
        // The four enumerators each get a colour; a value outside them falls through to the
        // separator colour below.
        switch (m_status) {
        case CategoryProgress::Status::pending:
            return SystemColors::separator(palette());
        case CategoryProgress::Status::inProgress:
            return SystemColors::accent(palette());
        case CategoryProgress::Status::completed:
            return SystemColors::green();
        case CategoryProgress::Status::failed:
            return SystemColors::red();
        }
        return SystemColors::separator(palette());
    }

    CategoryProgress::Status m_status = CategoryProgress::Status::pending;
};

// One figure of the figures box: its label above its value.
QWidget* statItem(const QString& label, QLabel* value)
{
    auto* item = new QWidget;
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(Typography::label(label, TextStyle::caption, QFont::Normal, Tone::tertiary), 0,
                      Qt::AlignHCenter);
    value->setFont(Typography::font(TextStyle::callout));
    value->setWordWrap(false);
    column->addWidget(value, 0, Qt::AlignHCenter);
    return item;
}

// A hairline standing between two figures.
QWidget* verticalDivider()
{
    // Fixed at 1×24, with auto-fill painting the Window colour set to the separator, so the widget
    // reads as a thin line.
    auto* line = new QWidget;
    line->setFixedSize(1, 24);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, SystemColors::separator(colours));
    line->setPalette(colours);
    line->setAutoFillBackground(true);
    return line;
}

Card* filledBox(const QPalette& palette)
{
    auto* box = new Card;
    box->setFill(SystemColors::controlBackground(palette));
    box->setRadius(8);
    return box;
}

// A column 60 points in from either side of the screen.
QWidget* inset(QWidget* content)
{
    // The holder, not the content, goes into the column, so the 60‑point margins apply whatever
    // width the content asks for.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(60, 0, 60, 0);
    row->addWidget(content);
    return holder;
}

} // namespace

// m_categoryBox starts null and is filled in the body, because it is created there from palette().
// observeProgress runs last, so the first refresh sees every widget in place.
TransferProgressView::TransferProgressView(TransferController& transfer, QWidget* parent)
    : QWidget(parent)
    , m_transfer(transfer)
    , m_statusIcon(new SymbolIcon(QStringLiteral("hourglass"), 40))
    , m_header(Typography::label(QString(), TextStyle::title2, QFont::Medium))
    , m_waitingNote(Typography::label(tr("Its user needs to confirm the account that receives your files there. "
                                         "The transfer starts as soon as they do."),
                                      TextStyle::callout, QFont::Normal, Tone::secondary))
    , m_currentFile(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::tertiary))
    , m_currentCategory(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
    , m_overallBar(makeBar(8))
    , m_percent(new QLabel)
    , m_files(Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary))
    , m_appliedPolicy(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
    , m_transferred(new QLabel)
    , m_speed(new QLabel)
    , m_remaining(new QLabel)
    , m_categoryBox(nullptr)
    , m_categoryRows(new QVBoxLayout)
    , m_fileIssues(new DisclosureGroup(QString(), SystemColors::orange()))
    , m_buttonBar(new QWidget)
    , m_resume(Buttons::prominent(tr("Resume")))
    , m_cancel(Buttons::bordered(tr("Cancel Transfer")))
{
    setObjectName(QStringLiteral("transferProgressScreen"));
    // What appears while the transfer runs waits for the user to go to it: one stray Return
    // on a Cancel that took the focus by itself would end the migration.
    Keyboard::focusOnlyByUser(this);
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    // Content goes into the column this returns; the button bar is later added to screen itself,
    // outside this column.
    QVBoxLayout* column = ScrollColumn::centred(screen, QStringLiteral("progressScroll"));

    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    column->addWidget(m_statusIcon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_header->setObjectName(QStringLiteral("headerText"));
    m_header->setWordWrap(false);
    column->addWidget(m_header, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    m_waitingNote->setObjectName(QStringLiteral("waitingForUserNote"));
    m_waitingNote->setAlignment(Qt::AlignCenter);
    Typography::fitWidth(m_waitingNote, 400);
    column->addWidget(m_waitingNote, 0, Qt::AlignHCenter);

    m_currentFile->setObjectName(QStringLiteral("currentFile"));
    m_currentFile->setFont(Typography::font(TextStyle::caption, QFont::Normal, Typography::Design::monospaced));
    m_currentFile->setWordWrap(false);
    m_currentFile->setAlignment(Qt::AlignCenter);
    // A fixed width gives refresh a stable width to elide the path against, so the text does not
    // change the label's size.
    m_currentFile->setFixedWidth(400);
    column->addWidget(m_currentFile, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    m_currentCategory->setObjectName(QStringLiteral("currentCategory"));
    m_currentCategory->setWordWrap(false);
    column->addWidget(m_currentCategory, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    m_overallBar->setObjectName(QStringLiteral("overallBar"));
    m_overallBar->setFixedWidth(400);
    column->addWidget(m_overallBar, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* counts = new QHBoxLayout;
    counts->setSpacing(6);
    m_percent->setObjectName(QStringLiteral("percentText"));
    m_percent->setFont(Typography::font(TextStyle::callout, QFont::Medium));
    counts->addWidget(m_percent);
    // A middle dot separates the percentage from the file count.
    counts->addWidget(Typography::label(QStringLiteral("\u00B7"), TextStyle::callout, QFont::Normal, Tone::tertiary));
    m_files->setObjectName(QStringLiteral("filesText"));
    m_files->setWordWrap(false);
    counts->addWidget(m_files);
    column->addLayout(counts);
    column->setAlignment(counts, Qt::AlignHCenter);
    m_appliedPolicy->setObjectName(QStringLiteral("appliedPolicyNote"));
    m_appliedPolicy->setAlignment(Qt::AlignCenter);
    m_appliedPolicy->setContentsMargins(0, 4, 0, 0);
    // It stays hidden until refresh finds an applied policy note.
    m_appliedPolicy->hide();
    column->addWidget(m_appliedPolicy, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    Card* figures = filledBox(palette());
    figures->setObjectName(QStringLiteral("figuresBox"));
    auto* figureRow = new QHBoxLayout(figures);
    figureRow->setContentsMargins(14, 14, 14, 14);
    figureRow->setSpacing(24);
    m_transferred->setObjectName(QStringLiteral("transferredValue"));
    m_speed->setObjectName(QStringLiteral("speedValue"));
    m_remaining->setObjectName(QStringLiteral("remainingValue"));
    figureRow->addWidget(statItem(tr("Transferred"), m_transferred));
    figureRow->addWidget(verticalDivider());
    figureRow->addWidget(statItem(tr("Speed"), m_speed));
    figureRow->addWidget(verticalDivider());
    figureRow->addWidget(statItem(tr("Remaining"), m_remaining));
    column->addWidget(figures, 0, Qt::AlignHCenter);
    column->addSpacing(14);

    m_categoryBox = filledBox(palette());
    m_categoryBox->setObjectName(QStringLiteral("categoryBox"));
    m_categoryBox->setLayout(m_categoryRows);
    m_categoryRows->setContentsMargins(0, 6, 0, 6);
    m_categoryRows->setSpacing(0);
    // It stays hidden until refreshCategories has rows to put in it.
    m_categoryBox->hide();
    column->addWidget(inset(m_categoryBox));

    m_fileIssues->setObjectName(QStringLiteral("fileIssues"));
    m_fileIssues->setContentsMargins(0, 10, 0, 0);
    column->addWidget(inset(m_fileIssues));
    column->addStretch(1);

    m_buttonBar->setObjectName(QStringLiteral("buttonBar"));
    auto* buttons = new QHBoxLayout(m_buttonBar);
    buttons->setContentsMargins(40, 0, 40, 24);
    buttons->addStretch(1);
    m_resume->setObjectName(QStringLiteral("resumeButton"));
    buttons->addWidget(m_resume);
    m_cancel->setObjectName(QStringLiteral("cancelTransferButton"));
    // Appending keeps whatever style the bordered button already has and only adds a text colour,
    // red as textIn derives it for this palette.
    m_cancel->setStyleSheet(m_cancel->styleSheet()
                            + QStringLiteral("QPushButton { color: %1; }")
                                  .arg(SystemColors::textIn(SystemColors::red(), m_cancel->palette()).name()));
    buttons->addWidget(m_cancel);
    screen->addWidget(m_buttonBar);

    // The tasks run to their end, also when the screen has gone by then.
    connect(m_resume, &QPushButton::clicked, &m_transfer, [transfer = &m_transfer] { transfer->resumeTransfer(); });
    connect(m_cancel, &QPushButton::clicked, &m_transfer, [transfer = &m_transfer] { transfer->cancelTransfer(); });
    // When the controller swaps its progress object, observeProgress moves the connections to the
    // new one.
    connect(&m_transfer, &TransferController::transferProgressChanged, this, &TransferProgressView::observeProgress);
    // Role and the controller's waiting and cancel flags feed the header, the waiting predicates
    // and the buttons, so each change triggers a full refresh.
    connect(&m_transfer, &StepController::deviceRoleChanged, this, &TransferProgressView::refresh);
    connect(&m_transfer, &TransferController::destinationAwaitsUserChanged, this, &TransferProgressView::refresh);
    connect(&m_transfer, &TransferController::isCancelOfferedChanged, this, &TransferProgressView::refresh);
    // This is the initial attachment and the first refresh.
    observeProgress();
}

void TransferProgressView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event comes each time the widget is shown again. The flag lets startTransfer run only
    // on this view's first appearance.
    if (m_appeared)
        return;
    m_appeared = true;
    m_transfer.startTransfer();
}

void TransferProgressView::observeProgress()
{
    // The connections go with the object that receives them, when the progress is replaced.
    delete m_progressWatch;
    // On the first call m_progressWatch is null and the delete does nothing. The new receiver is a
    // child of this view, so it also dies with the view.
    m_progressWatch = new QObject(this);
    const TransferProgress* progress = &m_transfer.transferProgress();
    // The braced list deduces a single element type, so every signal listed must have the same
    // member-function type.
    for (auto signal : {&TransferProgress::totalBytesChanged, &TransferProgress::bytesTransferredChanged,
                        &TransferProgress::currentFileChanged, &TransferProgress::currentCategoryNameChanged,
                        &TransferProgress::totalFilesChanged, &TransferProgress::filesCompletedChanged,
                        &TransferProgress::completeChanged, &TransferProgress::cancelledChanged,
                        &TransferProgress::pausedChanged, &TransferProgress::verifyingChanged,
                        &TransferProgress::categoryProgressChanged, &TransferProgress::fileErrorsChanged,
                        &TransferProgress::appliedConflictPolicyChanged})
        connect(progress, signal, m_progressWatch, [this] { refresh(); });
    refresh();
}

bool TransferProgressView::isDestinationWaiting() const
{
    const TransferProgress& progress = m_transfer.transferProgress();
    // A destination counts as waiting while no total is known and the transfer is neither complete
    // nor cancelled. A transfer whose total stays 0 keeps this state until it completes or is
    // cancelled.
    return m_transfer.deviceRole() == DeviceRole::destination && progress.totalBytes() == 0 && !progress.isComplete()
        && !progress.isCancelled();
}

bool TransferProgressView::isWaitingForDestinationUser() const
{
    const TransferProgress& progress = m_transfer.transferProgress();
    // This applies only on the source, and only while the controller reports that the
    // destination's user has not yet confirmed.
    return m_transfer.deviceRole() == DeviceRole::source && m_transfer.destinationAwaitsUser()
        && !progress.isComplete() && !progress.isCancelled();
}

QString TransferProgressView::headerText() const
{
    const TransferProgress& progress = m_transfer.transferProgress();
    // Until the other computer has answered the cancel.
    if (progress.isCancelled())
        return tr("Cancelling\u2026");
    // Cancelled wins over everything. Each waiting state applies to only one role, so they never
    // compete, and verifying is tested before paused.
    if (isDestinationWaiting())
        return tr("Waiting for the Source Computer");
    if (isWaitingForDestinationUser())
        return tr("Waiting for the Other Computer");
    if (progress.isVerifying())
        return tr("Verifying Files\u2026");
    if (progress.isPaused())
        return tr("Transfer Paused");
    // Once no special state applies, only the role picks the wording.
    if (m_transfer.deviceRole() == DeviceRole::destination)
        return tr("Receiving Your Data");
    return tr("Transferring Your Data");
}

QString TransferProgressView::statusIcon() const
{
    const TransferProgress& progress = m_transfer.transferProgress();
    // Paused is tested before verifying here, unlike the header: a paused verification shows
    // the pause.
    if (isDestinationWaiting() || isWaitingForDestinationUser())
        return QStringLiteral("hourglass");
    if (progress.isPaused())
        return QStringLiteral("pause.circle.fill");
    if (progress.isVerifying())
        return QStringLiteral("checkmark.shield");
    return QStringLiteral("arrow.up.arrow.down.circle.fill");
}

QColor TransferProgressView::statusColor() const
{
    // Orange follows the paused flag alone, even in waiting states that show the hourglass.
    return m_transfer.transferProgress().isPaused() ? SystemColors::orange() : SystemColors::accent(palette());
}

void TransferProgressView::refresh()
{
    const TransferProgress& progress = m_transfer.transferProgress();

    m_statusIcon->setSymbol(statusIcon());
    m_statusIcon->setColor(statusColor());
    m_header->setText(headerText());
    // The window title mirrors whatever header refresh has just chosen.
    setWindowTitle(m_header->text());
    m_waitingNote->setVisible(isWaitingForDestinationUser());

    const QString file = progress.currentFile();
    m_currentFile->setVisible(!file.isEmpty());
    // The path is elided in the middle to the label's fixed width, and the tooltip keeps the full
    // path. An empty path hides the label.
    m_currentFile->setText(m_currentFile->fontMetrics().elidedText(file, Qt::ElideMiddle, m_currentFile->width()));
    m_currentFile->setToolTip(file);
    m_currentCategory->setVisible(!progress.currentCategoryName().isEmpty());
    m_currentCategory->setText(progress.currentCategoryName());

    const double overall = progress.overallProgress();
    setFraction(m_overallBar, overall);
    // The percentage is truncated, not rounded: 0.999 shows 99% and 0.5 shows 50%. A NaN or
    // infinite value shows 0%.
    m_percent->setText(QString::number(std::isfinite(overall) ? qint64(std::trunc(overall * 100)) : 0)
                       + QLatin1Char('%'));
    // The text is the completed count, a slash, then CountText's rendering of the total with the
    // noun "file".
    m_files->setText(QString::number(progress.filesCompleted()) + QLatin1Char('/')
                     + CountText::of(progress.totalFiles(), tr("file")));
    const std::optional<QString> applied = m_transfer.appliedPolicyNote();
    m_appliedPolicy->setVisible(applied.has_value());
    // The text is set even when there is no note; the label is then hidden and holds only the
    // prefix.
    m_appliedPolicy->setText(tr("Existing files: ") + applied.value_or(QString()));

    m_transferred->setText(fileText(progress.bytesTransferred()) + QStringLiteral(" / ")
                           + fileText(progress.totalBytes()));
    const double speed = progress.speedBytesPerSecond();
    // Speed is truncated to whole bytes and formatted with only the MB and GB unit flags; a NaN or
    // infinite speed shows as 0.
    m_speed->setText(ByteCountFormatter::string(std::isfinite(speed) ? qint64(std::trunc(speed)) : 0,
                                                ByteCountFormatter::MB | ByteCountFormatter::GB)
                     + QStringLiteral("/s"));
    std::optional<QString> remaining;
    // No estimate, or an estimate that formats to an empty string, leaves remaining empty or
    // blank, which shows "Calculating…" below.
    if (const std::optional<double> seconds = progress.estimatedTimeRemaining()) {
        remaining = DurationFormatter::abbreviated(*seconds,
                                                   DurationFormatter::Hours | DurationFormatter::Minutes
                                                       | DurationFormatter::Seconds,
                                                   2);
    }
    // Nothing is estimated while this side waits for the other: no data has moved to measure.
    if (isDestinationWaiting() || isWaitingForDestinationUser())
        m_remaining->setText(QStringLiteral("\u2014"));
    else
        m_remaining->setText(remaining && !remaining->isEmpty() ? *remaining : tr("Calculating\u2026"));

    // Rows are refreshed on every progress change, but rebuilt only when the category IDs change.
    refreshCategories(progress);

    const QList<FileError>& errors = progress.fileErrors();
    m_fileIssues->setVisible(!errors.isEmpty());
    // The title counts all errors, while the lines below stop at kVisibleIssues: 12 errors give a
    // 12-file title over 5 lines.
    m_fileIssues->setTitle(CountText::of(errors.size(), tr("file")) + tr(" had issues"));
    QStringList lines;
    for (qsizetype i = 0; i < std::min<qsizetype>(errors.size(), kVisibleIssues); ++i)
        lines.append(m_transfer.namedHere(errors.at(i).filePath) + QStringLiteral(": ") + errors.at(i).error);
    m_fileIssues->setLines(lines);

    // The bar shows when cancel is offered or the transfer is paused, and hides once cancelled,
    // while the header reads "Cancelling…".
    m_buttonBar->setVisible((m_transfer.isCancelOffered() || progress.isPaused()) && !progress.isCancelled());
    // While the destination waits for the source there is no transfer yet, only the wait to end.
    m_cancel->setText(isDestinationWaiting() ? tr("Cancel") : tr("Cancel Transfer"));
    m_resume->setVisible(progress.isPaused());
}

void TransferProgressView::refreshCategories(const TransferProgress& progress)
{
    // The pointers are into the progress object's container, so they are valid only for this call.
    std::vector<const CategoryProgress*> sorted;
    for (const auto& [id, entry] : progress.categoryProgress())
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const CategoryProgress* a, const CategoryProgress* b) { return a->categoryID < b->categoryID; });

    // The rows stay while the categories do, so a transfer that moves on only updates them.
    bool sameCategories = sorted.size() == m_rows.size();
    for (const CategoryProgress* entry : sorted)
        sameCategories = sameCategories && m_rows.count(entry->categoryID) != 0;
    if (!sameCategories) {
        // Deleting a row widget also deletes the dot, labels and bar inside it and takes it out of
        // the layout.
        for (auto& [id, row] : m_rows)
            delete row.row;
        m_rows.clear();
        for (const CategoryProgress* entry : sorted) {
            CategoryRow row = makeCategoryRow();
            row.row->setProperty("categoryID", entry->categoryID);
            m_categoryRows->addWidget(row.row);
            // m_rows keeps copies of the widget pointers. The widgets themselves belong to
            // m_categoryBox through its layout.
            m_rows.emplace(entry->categoryID, row);
        }
        // Before the categories are known there is nothing to frame.
        m_categoryBox->setVisible(!m_rows.empty());
    }

    for (const CategoryProgress* entry : sorted) {
        // at() always finds the row here, because the check above guarantees every sorted ID has
        // one, or the rows were just rebuilt.
        CategoryRow& row = m_rows.at(entry->categoryID);
        // The cast holds because makeCategoryRow always creates the dot as a StatusDot.
        static_cast<StatusDot*>(row.dot)->setStatus(entry->status);
        row.name->setText(entry->categoryName);
        // The file count hides for categories with no files.
        row.files->setVisible(entry->totalFiles >= 1);
        row.files->setText(QString::number(entry->filesCompleted) + QLatin1Char('/')
                           + QString::number(entry->totalFiles));
        // A zero total shows an empty bar instead of dividing by zero; 250 of 1000 bytes gives
        // 0.25, drawn as 250.
        setFraction(row.bar, entry->totalBytes == 0 ? 0.0 : double(entry->bytesTransferred) / double(entry->totalBytes));
        row.bytes->setText(fileText(entry->bytesTransferred));
    }
}

// The row widget comes back without a parent; refreshCategories gives it one by adding it to
// m_categoryRows.
TransferProgressView::CategoryRow TransferProgressView::makeCategoryRow()
{
    CategoryRow row;
    row.row = new QWidget;
    row.row->setObjectName(QStringLiteral("categoryRow"));
    auto* line = new QHBoxLayout(row.row);
    line->setContentsMargins(12, 5, 12, 5);
    line->setSpacing(10);
    row.dot = new StatusDot;
    line->addWidget(row.dot, 0, Qt::AlignVCenter);
    row.name = Typography::label(QString(), TextStyle::callout);
    row.name->setObjectName(QStringLiteral("categoryName"));
    row.name->setWordWrap(false);
    // The name takes stretch 1, so it absorbs the spare width while the fixed-width bar and byte
    // label stay aligned from row to row.
    line->addWidget(row.name, 1);
    row.files = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::tertiary);
    row.files->setObjectName(QStringLiteral("categoryFiles"));
    row.files->setWordWrap(false);
    line->addWidget(row.files);
    row.bar = makeBar(6);
    row.bar->setObjectName(QStringLiteral("categoryBar"));
    row.bar->setFixedWidth(80);
    line->addWidget(row.bar, 0, Qt::AlignVCenter);
    row.bytes = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::tertiary);
    row.bytes->setObjectName(QStringLiteral("categoryBytes"));
    row.bytes->setWordWrap(false);
    row.bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.bytes->setFixedWidth(70);
    line->addWidget(row.bytes);
    return row;
}

} // namespace zuvo
