#include "UI/Manifest/CompatibilityDetailSheet.h"

#include "App/SelectionController.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/Divider.h"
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
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(400);
    auto* content = new QWidget;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    content->setLayout(m_rows);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    connect(&m_selection, &SelectionController::applicationsChanged, this, &CompatibilityDetailSheet::refresh);
    refresh();
}

void CompatibilityDetailSheet::refresh()
{
    if (m_list) {
        m_list->hide();
        m_list->deleteLater();
    }
    m_list = new QWidget;
    auto* rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QList<AppCompatibilityEntry>& entries = m_selection.applications();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        rows->addWidget(buildRow(entries.at(i)));
        if (i + 1 < entries.size())
            rows->addWidget(new Divider);
    }
    rows->addStretch(1);
    m_rows->addWidget(m_list);
}

QWidget* CompatibilityDetailSheet::buildRow(const AppCompatibilityEntry& entry)
{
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
    texts->addWidget(Typography::label(entry.appName, TextStyle::callout, QFont::Medium));
    QString second = ByteText::of(entry.dataSize);
    if (entry.bundleID)
        second += QStringLiteral("  \u00B7  ") + *entry.bundleID;
    QLabel* detail = Typography::label(second, TextStyle::caption, QFont::Normal, Tone::tertiary);
    detail->setObjectName(QStringLiteral("appDetail"));
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    if (installed) {
        QLabel* status = Typography::label(tr("Installed"), TextStyle::caption);
        status->setObjectName(QStringLiteral("installedLabel"));
        status->setWordWrap(false);
        QPalette colours = status->palette();
        colours.setColor(QPalette::WindowText, SystemColors::green());
        status->setPalette(colours);
        row->addWidget(status);
    } else {
        row->addWidget(new CompatibilityChoiceButtons(m_selection, entry));
    }
    return line;
}

} // namespace zuvo
