/*
 * Builds the developer-tools sheet: a heading, an Audit/Migration Plan picker, a stacked area and
 * a button bar. The stack switches between a scanning page and a scroll column holding both tabs.
 * The tabs share that one column, and showTab() only toggles which one is visible. The stack
 * follows the controller's scanning state through its change signal. Each non-spontaneous show
 * resets the picker to the audit and asks the controller to load the developer tools.
 */
#include "UI/EngineeringTools/EngineeringToolsSheet.h"

#include "App/SelectionController.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/ScrollColumn.h"
#include "UI/Components/Typography.h"
#include "UI/EngineeringTools/AuditTab.h"
#include "UI/EngineeringTools/EngineeringToolsAudit.h"
#include "UI/EngineeringTools/MigrationPlanTab.h"
#include "UI/EngineeringTools/SegmentedPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// The width goes to Sheet's constructor; the height is applied separately through setSheetHeight.
constexpr int kSheetWidth = 720;
constexpr int kSheetHeight = 540;

// Page 0 of the stack: a large spinner and a one-line label, kept centred vertically by equal
// stretches above and below.
QWidget* scanningView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("scanningView"));
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new BusyIndicator(BusyIndicator::Size::large), 0, Qt::AlignHCenter);
    QLabel* label = Typography::label(EngineeringToolsSheet::tr("Scanning developer tools..."), TextStyle::body,
                                      QFont::Normal, Tone::secondary);
    label->setObjectName(QStringLiteral("scanningText"));
    label->setWordWrap(false);
    column->addWidget(ReadingStop::around(label), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

} // namespace

EngineeringToolsSheet::EngineeringToolsSheet(SelectionController& selection, QWidget* parent)
    : Sheet(kSheetWidth, parent)
    , m_selection(selection)
    , m_tabSwitch(new SegmentedPicker)
    , m_content(new QStackedWidget)
    , m_audit(new AuditTab(selection))
    , m_plan(new MigrationPlanTab(selection))
{
    setObjectName(QStringLiteral("engineeringToolsSheet"));
    setWindowTitle(tr("Developer Tools"));
    setSheetHeight(kSheetHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The title is read from the keyboard with the line below it; the ring takes part of the inset.
    auto* heading = new ReadingStop;
    heading->setObjectName(QStringLiteral("sheetHeading"));
    auto* header = new QVBoxLayout(heading);
    header->setContentsMargins(ReadingStop::ringRoom());
    header->setSpacing(8);
    QLabel* title = Typography::label(tr("Developer Tools"), TextStyle::title, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(title);
    QLabel* subtitle = Typography::label(tr("We found developer tools on your computer. Review what to migrate."),
                                         TextStyle::body, QFont::Normal, Tone::secondary);
    subtitle->setObjectName(QStringLiteral("sheetSubtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    header->addWidget(subtitle);
    auto* headerInset = new QVBoxLayout;
    // The ring room is subtracted from each side so the header's visible inset stays 40 at the
    // sides, 32 at the top and 16 at the bottom.
    headerInset->setContentsMargins(40 - ReadingStop::kRingRoom, 32 - ReadingStop::kRingRoom,
                                    40 - ReadingStop::kRingRoom, 16 - ReadingStop::kRingRoom);
    headerInset->addWidget(heading);
    column->addLayout(headerInset);

    m_tabSwitch->setObjectName(QStringLiteral("tabSwitch"));
    m_tabSwitch->setAccessibleName(tr("View"));
    // Segment order sets the indices: Audit is 0 and Migration Plan is 1. showTab and showEvent
    // rely on these.
    m_tabSwitch->addSegment(tr("Audit"), QStringLiteral("auditTabButton"));
    m_tabSwitch->addSegment(tr("Migration Plan"), QStringLiteral("planTabButton"));
    m_tabSwitch->setFixedWidth(260);
    connect(m_tabSwitch, &SegmentedPicker::currentChanged, this, &EngineeringToolsSheet::showTab);
    column->addWidget(m_tabSwitch, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* tabColumn = new QVBoxLayout;
    tabColumn->setContentsMargins(40, 0, 40, 8);
    // Both tabs share one column inside the scroll. The trailing stretch keeps whichever is
    // visible pinned to the top.
    tabColumn->addWidget(m_audit);
    tabColumn->addWidget(m_plan);
    tabColumn->addStretch(1);
    auto* scroll = new ScrollColumn(tabColumn);
    scroll->setObjectName(QStringLiteral("sheetScroll"));

    // Added in this order so index 0 is scanning and index 1 is the tabs, the mapping showScanning
    // uses.
    m_content->addWidget(scanningView());
    m_content->addWidget(scroll);
    column->addWidget(m_content, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(40, 20, 40, 20);
    bar->setSpacing(12);
    bar->addStretch(1);
    // A demonstration writes nothing on this computer.
    if (m_selection.homeFolder()) {
        QPushButton* exportButton = Buttons::bordered(tr("Export Report"), Buttons::Size::regular);
        exportButton->setObjectName(QStringLiteral("exportReportButton"));
        // A failed export shows nothing, like a successful one.
        connect(exportButton, &QPushButton::clicked, this,
                [this] { EngineeringToolsAudit::exportToDesktop(m_selection); });
        bar->addWidget(exportButton);
    }
    QPushButton* done = Buttons::prominent(tr("Done"));
    done->setObjectName(QStringLiteral("doneButton"));
    // As the default button, Done is triggered by Return.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(done);
    column->addLayout(bar);

    connect(&m_selection, &SelectionController::isScanningEngineeringToolsChanged, this,
            &EngineeringToolsSheet::showScanning);
    // The initial calls hide the plan and match the stack to the current scan state, since the
    // connected signal only fires on later changes.
    showTab(0);
    showScanning();
}

int EngineeringToolsSheet::selectedTab() const
{
    return m_tabSwitch->current();
}

void EngineeringToolsSheet::showEvent(QShowEvent* event)
{
    Sheet::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window.
    // They keep the current tab and do not reload.
    if (event->spontaneous())
        return;
    // Every presentation starts on the audit.
    m_tabSwitch->setCurrent(0);
    // Resetting the picker emits currentChanged, which goes through showTab. The load request that
    // follows is what drives the scanning signal and the stack.
    m_selection.loadEngineeringTools();
}

void EngineeringToolsSheet::showTab(int index)
{
    m_audit->setVisible(index == 0);
    // Any index other than 0 shows the plan.
    m_plan->setVisible(index != 0);
}

void EngineeringToolsSheet::showScanning()
{
    m_content->setCurrentIndex(m_selection.isScanningEngineeringTools() ? 0 : 1);
}

} // namespace zuvo
