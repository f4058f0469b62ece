/*
 * Shows the review step as two pages in a stack: a scanning page while the review's scan runs or
 * no report exists yet, and a scrolling column that holds freshly built report cards. Each of the
 * listed review signals, and each change of the export state, goes through refresh, which swaps
 * the cards and then updates the footer's Export and Start buttons. Export asks the path chooser
 * for a file, then awaits the review's write in a coroutine and keeps its error for the next cards
 * to show. The review's preparation starts on the first show only.
 */
#include "UI/Preflight/PreFlightSummaryView.h"

#include "App/ReviewController.h"
#include "UI/Components/BottomBar.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Typography.h"
#include "UI/Preflight/PreFlightReportCards.h"
#include "UI/Preflight/StepHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zuvo {

// The busy indicator is a child of the Export button, so its spinner can sit inside the button's
// face.
PreFlightSummaryView::PreFlightSummaryView(ReviewController& review, QWidget* parent)
    : QWidget(parent)
    , m_review(review)
    , m_pages(new QStackedWidget)
    , m_scanning(new QWidget)
    , m_reportColumn(new QVBoxLayout)
    , m_export(Buttons::bordered(tr("Export Summary…")))
    , m_exportBusy(new BusyIndicator(BusyIndicator::Size::small, m_export))
{
    setObjectName(QStringLiteral("reviewScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 32, 0, 0);
    column->setSpacing(0);

    column->addWidget(new StepHeader(tr("Review your migration"),
                                     tr("Here's what zuvo will move, skip, and stage. Confirm to begin.")));
    setWindowTitle(tr("Review your migration"));
    column->addSpacing(18);

    m_scanning->setObjectName(QStringLiteral("reviewScanning"));
    auto* scanning = new QVBoxLayout(m_scanning);
    scanning->setSpacing(12);
    // The stretches above and below centre the indicator and its text vertically on the page.
    scanning->addStretch(1);
    scanning->addWidget(new BusyIndicator(BusyIndicator::Size::large), 0, Qt::AlignHCenter);
    QLabel* scanningText = Typography::label(tr("Scanning your computer…"), TextStyle::body, QFont::Normal, Tone::secondary);
    scanningText->setAlignment(Qt::AlignCenter);
    scanning->addWidget(scanningText);
    scanning->addStretch(1);
    // The scanning page is index 0 and the scroll page index 1; refresh picks pages by these
    // numbers.
    m_pages->addWidget(m_scanning);

    m_reportColumn->setContentsMargins(40, 0, 40, 24);
    m_reportColumn->setSpacing(0);
    auto* scroll = new ScrollColumn(m_reportColumn);
    scroll->setObjectName(QStringLiteral("reviewScroll"));
    m_pages->addWidget(scroll);
    column->addWidget(m_pages, 1);

    auto* footer = new BottomBar(tr("Start Migration"));
    footer->layout()->setContentsMargins(40, 18, 40, 18);
    connect(footer->backButton(), &QPushButton::clicked, &m_review, &StepController::goBack);
    m_start = footer->primaryButton();
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setMinimumWidth(80);
    // A layout on the button itself centres the spinner; refreshFooter clears the text and icon
    // while exporting, so only the spinner shows.
    auto* exportFace = new QHBoxLayout(m_export);
    exportFace->setContentsMargins(0, 0, 0, 0);
    exportFace->addWidget(m_exportBusy, 0, Qt::AlignCenter);
    m_exportBusy->hide();
    connect(m_export, &QPushButton::clicked, this, &PreFlightSummaryView::exportJSON);
    footer->addAction(m_export);
    // A demonstration writes nothing on this computer.
    if (!m_review.homeFolder())
        m_export->hide();
    m_start->setObjectName(QStringLiteral("startButton"));
    m_start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The click checks canStartTransfer again rather than relying only on the enabled state set by
    // the last refreshFooter.
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_review.canStartTransfer())
            m_review.goToNext();
    });
    column->addWidget(footer);

    // The initializer list needs all six member pointers to have one type, so these signals share
    // one signature; any of them rebuilds the whole report and the footer.
    for (auto signal : {&ReviewController::preFlightReportChanged, &ReviewController::preFlightScanRunningChanged,
                        &ReviewController::destinationConflictCheckChanged,
                        &ReviewController::destinationAwaitsUserChanged,
                        &ReviewController::destinationUncheckedFilesChanged,
                        &ReviewController::destinationRefusalChanged})
        connect(&m_review, signal, this, &PreFlightSummaryView::refresh);
    // Builds the first state before any signal arrives, which is the scanning page while no report
    // exists.
    refresh();
}

void PreFlightSummaryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Guards so that prepareReview runs on the first show only, not each time the step is shown
    // again.
    if (m_appeared)
        return;
    m_appeared = true;
    // The report and the destination's answer arrive through the review's signals.
    m_review.prepareReview();
}

void PreFlightSummaryView::exportJSON()
{
    // Ignores the click with no report or while an export runs; setExporting(true) disables the
    // button until the chooser or the write ends.
    if (!m_review.preFlightReport() || m_exporting)
        return;
    setExporting(true);
    PathChooser::Request request;
    request.kind = PathChooser::Request::Kind::saveFile;
    request.title = tr("Export pre-flight summary");
    request.folder = m_review.homeFolder().value_or(QString());
    request.proposedName = m_review.proposedExportName();
    request.nameFilters = {tr("JSON (*.json)")};
    request.defaultSuffix = QStringLiteral("json");
    // The callback holds a QPointer, so a view destroyed before the chooser answers is not
    // touched.
    m_pathChooser.choose(this, request, [self = QPointer<PreFlightSummaryView>(this)](std::optional<QString> path) {
        if (!self)
            return;
        // A cancelled choice leaves the last message as it was.
        if (path)
            exportTo(self, *path);
        else
            self->setExporting(false);
    });
}

// Static and given a QPointer instead of this, because the view may be destroyed while the write
// is awaited; self is checked again after the co_await.
QCoro::Task<> PreFlightSummaryView::exportTo(QPointer<PreFlightSummaryView> self, QString path)
{
    QCoro::Task<std::optional<QString>> writing = self->m_review.exportReport(std::move(path));
    std::optional<QString> error = co_await std::move(writing);
    if (!self)
        co_return;
    // A nullopt result clears an earlier error; the message reaches the screen through the refresh
    // that setExporting runs.
    self->m_exportError = std::move(error);
    self->setExporting(false);
}

void PreFlightSummaryView::setExporting(bool exporting)
{
    m_exporting = exporting;
    refresh();
}

void PreFlightSummaryView::refresh()
{
    const std::optional<PreFlightReport>& report = m_review.preFlightReport();
    // A missing report counts as scanning even when no scan runs, so *report below is read only
    // when it holds a value.
    const bool scanning = m_review.preFlightScanRunning() || !report;
    m_pages->setCurrentIndex(scanning ? 0 : 1);
    // The old cards are hidden at once so they never show beside the new ones before the event
    // loop deletes them.
    if (m_reportContent) {
        m_reportContent->hide();
        m_reportContent->deleteLater();
        m_reportContent = nullptr;
    }
    if (!scanning) {
        // New cards every refresh, built from the report and the last export error.
        m_reportContent = new PreFlightReportCards(m_review, *report, m_exportError);
        m_reportColumn->addWidget(m_reportContent);
    }
    refreshFooter();
}

void PreFlightSummaryView::refreshFooter()
{
    // Export is enabled only while a report exists and no export runs.
    m_export->setEnabled(m_review.preFlightReport() && !m_exporting);
    // An empty text and icon while exporting leave the button's face to the busy indicator.
    m_export->setText(m_exporting ? QString() : tr("Export Summary…"));
    m_export->setIcon(m_exporting ? QIcon()
                                  : QIcon(SymbolIcon::pixmap(QStringLiteral("square.and.arrow.up"), 14,
                                                             palette().color(QPalette::ButtonText), devicePixelRatioF())));
    m_exportBusy->setVisible(m_exporting);
    m_start->setEnabled(m_review.canStartTransfer());
}

} // namespace zuvo
