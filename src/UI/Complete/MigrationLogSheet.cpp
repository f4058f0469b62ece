/*
 * Shows the migration log read-only in a sheet, below a fixed header whose Done button accepts the
 * dialog. The constructor builds that header once, then connects the controller's
 * migrationLogChanged to refresh and calls refresh itself. Each refresh deletes the one body
 * widget under the header and builds a new one from the controller's current log. The body is
 * either a centred "No log available" label, or a scroll area holding labelled entries, the files
 * a cancel kept, a divider and one line per category. The helpers in the anonymous namespace turn
 * the log's values into the words and lines shown.
 */
#include "UI/Complete/MigrationLogSheet.h"

#include "App/TransferController.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/DateFormatter.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "UI/Complete/CompleteView.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Divider.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace zuvo {

namespace {

QString dateText(const QDateTime& date)
{
    // Converts to local time before formatting, so the start and end read in this machine's time
    // zone rather than the zone they were recorded in.
    return DateFormatter::numericDateTime(date.toLocalTime());
}

// A machine by its host name, with its serial number where the log knows one: neither this
// machine's unreadable one ("Unknown") nor the peer's, which it never learns ("—").
QString machineText(const QString& hostname, const QString& serial)
{
    // An empty host name still gives a readable machine, the translated "Unknown"; the serial is
    // then appended or left off on its own rules.
    const QString name = hostname.isEmpty() ? MigrationLogSheet::tr("Unknown") : hostname;
    if (serial.isEmpty() || serial == QLatin1String("Unknown") || serial == QStringLiteral("\u2014"))
        return name;
    return name + QStringLiteral(" (") + serial + QLatin1Char(')');
}

// How the migration ended, as the completion screen says it.
QString statusText(MigrationLog::Status status)
{
    // Covers each status the switch names. A value outside them falls through to the empty string
    // below.
    switch (status) {
    case MigrationLog::Status::inProgress:
        return MigrationLogSheet::tr("In progress");
    case MigrationLog::Status::completed:
        return MigrationLogSheet::tr("Completed");
    case MigrationLog::Status::failed:
        return MigrationLogSheet::tr("Failed");
    case MigrationLog::Status::cancelled:
        return MigrationLogSheet::tr("Cancelled");
    }
    return {};
}

// What became of a category, in words rather than the record's names.
QString resultText(MigrationLog::CategoryResult::Status status)
{
    using Status = MigrationLog::CategoryResult::Status;
    // Maps the four category statuses to their words. Any other value falls through to an empty
    // string.
    switch (status) {
    case Status::success:
        return MigrationLogSheet::tr("Moved");
    case Status::partial:
        return MigrationLogSheet::tr("Partly moved");
    case Status::failed:
        return MigrationLogSheet::tr("Failed");
    case Status::skipped:
        return MigrationLogSheet::tr("Not moved");
    }
    return {};
}

// One labelled value: the label in a column of its own, the value selectable.
QWidget* logEntry(const QString& label, const QString& value, const char* name)
{
    auto* entry = new QWidget;
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* caption = Typography::label(label, TextStyle::callout, QFont::Medium);
    // The fixed 90-pixel caption width with no wrapping lines the values of every entry up in one
    // column, whatever the label's length.
    caption->setFixedWidth(90);
    caption->setWordWrap(false);
    row->addWidget(caption, 0, Qt::AlignTop);
    QLabel* text = Typography::label(value, TextStyle::callout, QFont::Normal, Tone::secondary);
    text->setObjectName(QString::fromLatin1(name));
    // Mouse selection only, so values can be copied out without the labels taking keyboard focus.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1, Qt::AlignTop);
    return entry;
}

QWidget* categoryLine(const MigrationLog::CategoryResult& result)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("categoryResult"));
    // Tags the line with the category's identifier as a dynamic property, beside the object name
    // it shares with every other category line.
    line->setProperty("categoryID", result.categoryID);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* name = Typography::label(result.categoryName, TextStyle::callout);
    name->setWordWrap(false);
    row->addWidget(name);
    row->addStretch(1);
    using Status = MigrationLog::CategoryResult::Status;
    // Nothing of it moved: a run that ended before it, or a cancel that took back what had. No
    // size to give, and no failure of its own.
    if (result.status == Status::skipped) {
        QLabel* status
            = Typography::label(resultText(result.status), TextStyle::callout, QFont::Normal, Tone::secondary);
        status->setObjectName(QStringLiteral("resultStatus"));
        status->setWordWrap(false);
        row->addWidget(status);
        return line;
    }
    // Clamps to qint64's maximum before the signed conversion. A size above 9223372036854775807
    // shows as that largest value instead of wrapping to a negative count.
    const quint64 size = std::min<quint64>(result.sizeBytes, quint64(std::numeric_limits<qint64>::max()));
    QLabel* bytes = Typography::label(ByteCountFormatter::string(qint64(size)), TextStyle::callout, QFont::Normal,
                                      Tone::secondary);
    bytes->setObjectName(QStringLiteral("resultSize"));
    bytes->setWordWrap(false);
    row->addWidget(bytes);
    QLabel* status = Typography::label(resultText(result.status), TextStyle::callout);
    status->setObjectName(QStringLiteral("resultStatus"));
    status->setWordWrap(false);
    // Only success and failure reach here, skipped having returned above. Success is green, while
    // partial and failed are both red.
    Typography::setColor(status, result.status == Status::success ? SystemColors::green() : SystemColors::red());
    row->addWidget(status);
    return line;
}

} // namespace

MigrationLogSheet::MigrationLogSheet(TransferController& transfer, QWidget* parent)
    : Sheet(500, parent)
    , m_transfer(transfer)
    , m_content(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("migrationLogSheet"));
    setWindowTitle(tr("Migration Log"));
    // The 20-pixel side margins also enter the room computed in refresh, which subtracts them from
    // the sheet's width.
    m_content->setContentsMargins(20, 20, 20, 20);
    m_content->setSpacing(16);

    auto* header = new QHBoxLayout;
    QLabel* title = Typography::label(tr("Migration Log"), TextStyle::title2, QFont::Medium);
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch(1);
    QPushButton* done = Buttons::prominent(tr("Done"), Buttons::Size::regular);
    done->setObjectName(QStringLiteral("doneButton"));
    // As the default button, Done is pressed by Return while the sheet has focus.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    m_content->addLayout(header);

    // Connected before the first refresh, so every later change of the log rebuilds the body in
    // place under the header.
    connect(&m_transfer, &TransferController::migrationLogChanged, this, &MigrationLogSheet::refresh);
    refresh();
}

void MigrationLogSheet::refresh()
{
    // Deleting the previous body also takes it out of m_content. On the first call m_body is still
    // nullptr, and deleting it does nothing.
    delete m_body;
    const std::optional<MigrationLog>& log = m_transfer.migrationLog();
    if (!log) {
        QLabel* none = Typography::label(tr("No log available"), TextStyle::body, QFont::Normal, Tone::secondary);
        none->setObjectName(QStringLiteral("noLogText"));
        none->setAlignment(Qt::AlignCenter);
        m_body = none;
        m_content->addWidget(m_body);
        // Both branches end with fitHeight, only once the new body sits in the layout.
        fitHeight();
        return;
    }

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("logScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* entries = new QWidget;
    auto* column = new QVBoxLayout(entries);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    column->addWidget(logEntry(tr("ID"), log->id, "logIDValue"));
    column->addWidget(
        logEntry(tr("Source"), machineText(log->sourceHostname, log->sourceSerialNumber), "logSourceValue"));
    column->addWidget(logEntry(tr("Destination"),
                               machineText(log->destinationHostname, log->destinationSerialNumber),
                               "logDestinationValue"));
    column->addWidget(logEntry(tr("Started"), dateText(log->timestampStart), "logStartedValue"));
    // The end time is optional. A log without one, such as one still in progress, shows no
    // "Completed" entry at all.
    if (log->timestampEnd)
        column->addWidget(logEntry(tr("Completed"), dateText(*log->timestampEnd), "logCompletedValue"));
    column->addWidget(logEntry(tr("Status"), statusText(log->overallStatus), "logStatusValue"));
    column->addWidget(logEntry(tr("Connection"), log->connectionType, "logConnectionValue"));
    // What a cancel kept, each file by name with why.
    QStringList kept;
    for (const MigrationLog::ConflictLogEntry& conflict : log->conflictsResolved) {
        // Only conflicts resolved as kept are listed. Each gives "path: reason", with the reason
        // taken from keptReason, so the log and the completion screen word it the same way.
        if (conflict.resolution == QLatin1String(ConflictOutcome::kKept))
            kept.append(conflict.relativePath + QStringLiteral(": ") + CompleteView::keptReason(conflict.reason));
    }
    // Without any kept file there is no "Kept" entry. Otherwise the files share one entry, one per
    // line.
    if (!kept.isEmpty())
        column->addWidget(logEntry(tr("Kept"), kept.join(QLatin1Char('\n')), "logKeptValue"));
    column->addWidget(new Divider);
    for (const MigrationLog::CategoryResult& result : log->categoriesTransferred)
        column->addWidget(categoryLine(result));
    column->addStretch(1);
    scroll->setWidget(entries);
    // Its height at the width it has, wrapped values included: a scroll bar only when the log is
    // really longer than the room.
    const int room = width() - m_content->contentsMargins().left() - m_content->contentsMargins().right();
    // Caps the scroll area at kMaxLogHeight. For example, entries needing 500 pixels at the room
    // width get 350 and a scroll bar, while entries needing 200 get exactly 200 and none. A width
    // of 500 gives a room of 500 − 20 − 20 = 460.
    scroll->setFixedHeight(std::min(kMaxLogHeight, entries->hasHeightForWidth() ? entries->heightForWidth(room)
                                                                                : entries->sizeHint().height()));
    m_body = scroll;
    m_content->addWidget(m_body);
    fitHeight();
}

} // namespace zuvo
