#include "UI/Manifest/CompatibilityCard.h"

#include "App/SelectionController.h"
#include "UI/Components/BusyLine.h"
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
#include <QVBoxLayout>

namespace zuvo {

namespace compatibility {
namespace {

QLabel* badge(const QString& text, const QColor& color, const char* name)
{
    QLabel* label = Typography::label(text, TextStyle::caption);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(false);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 0.1); border-radius: 8px;"
                                        " padding: 2px 8px; }")
                             .arg(color.name())
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue()));
    return label;
}

} // namespace
} // namespace compatibility

CompatibilityCard::CompatibilityCard(SelectionController& selection, QWidget* parent)
    : ManifestCard(QStringLiteral("compatibilityCard"), parent)
    , m_selection(selection)
{
    connect(&m_selection, &SelectionController::applicationsChanged, this, &CompatibilityCard::refresh);
    connect(&m_selection, &SelectionController::isCheckingApplicationsChanged, this, &CompatibilityCard::refresh);
    refresh();
}

void CompatibilityCard::refresh()
{
    QVBoxLayout* column = replaceContent();
    const QList<AppCompatibilityEntry> missing = m_selection.missingApplications();

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolIcon(QStringLiteral("app.badge.checkmark"), 16, SystemColors::blue()));
    header->addWidget(Typography::label(tr("App Compatibility"), TextStyle::body, QFont::DemiBold));
    header->addStretch(1);
    if (!missing.isEmpty()) {
        header->addWidget(compatibility::badge(QString::number(missing.size()) + tr(" missing"),
                                               SystemColors::orange(), "missingBadge"));
    }
    column->addLayout(header);

    if (m_selection.isCheckingApplications()) {
        auto* line = new BusyLine(tr("Checking app compatibility..."));
        line->setObjectName(QStringLiteral("compatibilityScanning"));
        column->addWidget(line);
    } else if (missing.isEmpty()) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("allInstalled"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new SymbolIcon(QStringLiteral("checkmark.circle.fill"), 14, SystemColors::green()));
        row->addWidget(Typography::label(tr("All apps with data are installed on this computer."), TextStyle::callout,
                                         QFont::Normal, Tone::secondary),
                       1);
        column->addWidget(line);
    } else {
        column->addWidget(buildList());
        column->addWidget(buildActions());
    }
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
    const QList<AppCompatibilityEntry> missing = m_selection.missingApplications();
    for (const AppCompatibilityEntry& entry : missing) {
        rows->addWidget(buildMissingRow(entry));
        if (entry.id() != missing.last().id())
            rows->addWidget(new Divider(44));
    }
    return box;
}

QWidget* CompatibilityCard::buildMissingRow(const AppCompatibilityEntry& entry)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("missingAppRow"));
    line->setProperty("appID", entry.id());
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
    QLabel* name = Typography::label(entry.appName, TextStyle::callout, QFont::Medium);
    name->setObjectName(QStringLiteral("appName"));
    texts->addWidget(name);
    texts->addWidget(Typography::label(ByteText::of(entry.dataSize) + tr(" of app data on source computer"),
                                       TextStyle::caption, QFont::Normal, Tone::secondary));
    row->addLayout(texts, 1);
    row->addWidget(new CompatibilityChoiceButtons(m_selection, entry));
    return line;
}

QWidget* CompatibilityCard::buildActions()
{
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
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
    connect(details, &QPushButton::clicked, this, &CompatibilityCard::detailsRequested);
    row->addWidget(details);
    return actions;
}

} // namespace zuvo
