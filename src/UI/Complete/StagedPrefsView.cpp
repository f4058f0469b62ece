/*
 * Lists the preference bundles held back until their apps appear, kept in step with the
 * controller's staged-bundle model. The constructor builds a header with the restore mode, then an
 * empty state and a scrolling list of which only one is shown, and a footer with the Homebrew line
 * and Close. ModelRows builds a row through bundleRow and refills it through showBundle. bundleRow
 * only creates the widgets and names them; showBundle finds them again by those object names to
 * set their text, icon and state. Three controller signals all lead to refresh, which redoes the
 * mode line, the Homebrew line, the choice between empty and list, and every row.
 */
#include "UI/Complete/StagedPrefsView.h"

#include "App/TransferController.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Platform/RelativeDateFormatter.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Card.h"
#include "UI/Components/Divider.h"
#include "UI/Components/ModelRows.h"
#include "UI/Components/MarkedText.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/SymbolIcon.h"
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

// One sentence per restore mode. A value outside the three gives an empty mode line.
QString modeLine(PrefRestoreMode mode)
{
    switch (mode) {
    case PrefRestoreMode::immediate:
        return StagedPrefsView::tr("Restore mode: immediate \u2014 staging is disabled.");
    case PrefRestoreMode::staged:
        return StagedPrefsView::tr("Restore mode: staged \u2014 applies automatically when each app appears.");
    case PrefRestoreMode::manual:
        return StagedPrefsView::tr("Restore mode: manual \u2014 use the Apply button to restore each bundle.");
    }
    return {};
}

} // namespace

StagedPrefsView::StagedPrefsView(TransferController& transfer, QWidget* parent)
    : Sheet(560, parent)
    , m_transfer(transfer)
    , m_modeLine(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
    , m_homebrewIcon(new SymbolIcon(QStringLiteral("shippingbox.circle.fill"), 14, SystemColors::green()))
    , m_homebrew(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
{
    setObjectName(QStringLiteral("stagedPrefsSheet"));
    setWindowTitle(tr("Preferences waiting on apps"));
    // Gives the sheet a fixed height of 460, so the list scrolls inside it instead of the sheet
    // growing with the number of bundles.
    setSheetHeight(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // What the sheet says is read from the keyboard: its title with the mode, each bundle, the
    // line about Homebrew. The rings take part of the insets.
    constexpr int kRing = ReadingStop::kRingRoom;
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    // The left inset stays 20 because the icon there has no ring. Top, right and bottom give up
    // kRing, which the title's ReadingStop adds back through ringRoom, so its text still sits 20
    // from the edge.
    headerRow->setContentsMargins(20, 20 - kRing, 20 - kRing, 20 - kRing);
    // The spacing loses kRing for the same reason: the title's left ring makes up the rest of the
    // 12.
    headerRow->setSpacing(12 - kRing);
    headerRow->addWidget(new SymbolIcon(QStringLiteral("tray.full"), 24, SystemColors::blue()));
    auto* titleStop = new ReadingStop;
    titleStop->setObjectName(QStringLiteral("sheetTitle"));
    auto* titles = new QVBoxLayout(titleStop);
    titles->setContentsMargins(ReadingStop::ringRoom());
    titles->setSpacing(2);
    QLabel* title = Typography::label(tr("Preferences waiting on apps"), TextStyle::body, QFont::DemiBold);
    titles->addWidget(title);
    m_modeLine->setObjectName(QStringLiteral("modeLine"));
    titles->addWidget(m_modeLine);
    headerRow->addWidget(titleStop, 1);
    column->addWidget(header);
    column->addWidget(new Divider);

    m_empty = emptyState();
    column->addWidget(m_empty, 1);
    m_bundles = new QScrollArea;
    m_bundles->setObjectName(QStringLiteral("bundleScroll"));
    m_bundles->setFrameShape(QFrame::NoFrame);
    m_bundles->setWidgetResizable(true);
    m_bundles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the vertical bar always on, the rows keep the same width whether the list fits or
    // overflows.
    m_bundles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Neither the viewport nor the content fills its background, so the sheet's own background
    // shows behind the cards.
    m_bundles->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(16, 16, 16, 16);
    contentColumn->setSpacing(0);
    auto* rows = new QWidget;
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(8);
    contentColumn->addWidget(rows);
    // The stretch under the rows keeps a short list at the top instead of spreading it over the
    // height.
    contentColumn->addStretch(1);
    m_bundles->setWidget(content);
    column->addWidget(m_bundles, 1);
    // A bundle's row changes in place, and the others stay where they are when one goes.
    const ListModel<StagedPrefBundle>& bundles = m_transfer.stagedBundleModel();
    // Both callbacks read the model by index when ModelRows calls them. The first builds a new row
    // widget, and the second refills one already shown.
    m_bundleRows = new ModelRows(
        bundles, *rowColumn, [this, &bundles](int row) { return bundleRow(bundles.at(row)); },
        [this, &bundles](QWidget* row, int index) { showBundle(row, bundles.at(index)); }, {}, this);
    column->addWidget(new Divider);

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    // Only the left inset gives up kRing, since the Homebrew ReadingStop sits on the left and its
    // ring supplies the rest.
    footerRow->setContentsMargins(16 - kRing, 16, 16, 16);
    footerRow->setSpacing(6);
    m_homebrewLine = new ReadingStop;
    m_homebrewLine->setObjectName(QStringLiteral("homebrewStop"));
    auto* homebrewRow = new QHBoxLayout(m_homebrewLine);
    homebrewRow->setContentsMargins(ReadingStop::ringRoom());
    homebrewRow->setSpacing(6);
    m_homebrewIcon->setObjectName(QStringLiteral("homebrewIcon"));
    homebrewRow->addWidget(m_homebrewIcon);
    m_homebrew->setObjectName(QStringLiteral("homebrewLine"));
    m_homebrew->setTextFormat(Qt::RichText);
    homebrewRow->addWidget(m_homebrew, 1);
    footerRow->addWidget(m_homebrewLine, 1);
    footerRow->addStretch(0);
    QPushButton* close = Buttons::prominent(tr("Close"), Buttons::Size::regular);
    close->setObjectName(QStringLiteral("closeButton"));
    // Ctrl+Return closes the sheet from anywhere in it, as clicking Close does.
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footerRow->addWidget(close);
    column->addWidget(footer);

    // Any of the three changes reruns the whole refresh, since it is cheap and keeps all the parts
    // consistent.
    for (auto signal : {&TransferController::stagedBundlesChanged, &TransferController::restoreModeChanged,
                        &TransferController::homebrewDetectedAtChanged})
        connect(&m_transfer, signal, this, &StagedPrefsView::refresh);
    // Fills the sheet once from the controller's current state before any signal arrives.
    refresh();
}

void StagedPrefsView::refresh()
{
    m_modeLine->setText(modeLine(m_transfer.restoreMode()));

    const std::optional<QString>& brew = m_transfer.homebrewDetectedAt();
    // With no Homebrew path the icon and text are hidden together. The label keeps its last text,
    // which is not shown.
    m_homebrewLine->setVisible(brew.has_value());
    if (brew) {
        // The path comes from the disk: it is escaped, only the command is marked up.
        m_homebrew->setText(MarkedText::html(tr("Homebrew detected at %1 \u2014 run `brew bundle install` on your "
                                                "Brewfile to restore packages."))
                                .arg(brew->toHtmlEscaped()));
    }

    // An empty model shows the empty state and hides the list. Otherwise the list is shown and the
    // empty state hidden.
    const bool none = m_transfer.stagedBundleModel().isEmpty();
    m_empty->setVisible(none);
    m_bundles->setVisible(!none);
    // Each row reads the time anew: a bundle that expires while the sheet is open shows it.
    for (qsizetype row = 0; row < m_bundleRows->size(); ++row)
        showBundle(m_bundleRows->widget(int(row)), m_transfer.stagedBundleModel().at(int(row)));
}

QWidget* StagedPrefsView::emptyState() const
{
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(empty);
    // The spacing under the tray icon loses the ring room the text's ReadingStop adds above its
    // words.
    column->setSpacing(12 - ReadingStop::kRingRoom);
    column->addStretch(1);
    column->addWidget(new SymbolIcon(QStringLiteral("tray"), 36, SystemColors::text(palette(), Tone::tertiary)), 0,
                      Qt::AlignHCenter);
    auto* words = new ReadingStop;
    words->setObjectName(QStringLiteral("emptyStateText"));
    auto* lines = new QVBoxLayout(words);
    lines->setContentsMargins(ReadingStop::ringRoom());
    lines->setSpacing(12);
    QLabel* title = Typography::label(tr("No staged preferences"), TextStyle::body, QFont::DemiBold, Tone::secondary);
    title->setAlignment(Qt::AlignCenter);
    lines->addWidget(title);
    QLabel* text = Typography::label(
        tr("Restored prefs will appear here while zuvo waits for the matching apps to install."), TextStyle::callout,
        QFont::Normal, Tone::tertiary);
    text->setAlignment(Qt::AlignCenter);
    // Keeps the explanation to about 360 pixels wide so it wraps into a centred block rather than
    // spanning the sheet.
    Typography::fitWidth(text, 360);
    lines->addWidget(text, 0, Qt::AlignHCenter);
    column->addWidget(words, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

QWidget* StagedPrefsView::bundleRow(const StagedPrefBundle& bundle)
{
    auto* row = new Card;
    row->setObjectName(QStringLiteral("bundleRow"));
    row->setFill(palette().color(QPalette::Base));
    row->setStroke(SystemColors::separator(palette()), 1);
    row->setRadius(8);
    auto* line = new QHBoxLayout(row);
    // Vertical insets give up ReadingStop::kRingRoom, which the text stop's ring adds back.
    line->setContentsMargins(10, 10 - ReadingStop::kRingRoom, 10, 10 - ReadingStop::kRingRoom);
    line->setSpacing(12);

    auto* icon = new SymbolIcon(QStringLiteral("shippingbox"), 20);
    icon->setObjectName(QStringLiteral("bundleIcon"));
    auto* iconBox = new QWidget;
    // The fixed 28-pixel box keeps the text column aligned across rows when showBundle swaps
    // between the two symbols.
    iconBox->setFixedWidth(28);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(icon, 0, Qt::AlignCenter);
    line->addWidget(iconBox);

    // The name and what it holds are read as one; its ring takes part of the spacing.
    auto* textStop = new ReadingStop;
    textStop->setObjectName(QStringLiteral("bundleText"));
    auto* texts = new QVBoxLayout(textStop);
    texts->setContentsMargins(ReadingStop::ringRoom());
    texts->setSpacing(2);
    QLabel* name = Typography::label(QString(), TextStyle::callout, QFont::Medium);
    name->setObjectName(QStringLiteral("bundleName"));
    texts->addWidget(name);
    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    // Each caption starts empty and unwrapped. showBundle later finds it by the object name given
    // here.
    const auto caption = [](const char* objectName) {
        QLabel* label = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
        label->setWordWrap(false);
        label->setObjectName(QString::fromLatin1(objectName));
        return label;
    };
    info->addWidget(caption("bundleFiles"));
    // Both dots share the name "separator" and are never looked up, so their text is set here
    // once.
    QLabel* dot = caption("separator");
    dot->setText(QStringLiteral("\u00B7"));
    info->addWidget(dot);
    info->addWidget(caption("bundleSize"));
    dot = caption("separator");
    dot->setText(QStringLiteral("\u00B7"));
    info->addWidget(dot);
    info->addWidget(caption("bundleExpiry"));
    info->addStretch(1);
    texts->addLayout(info);
    line->addWidget(textStop, 1);

    // The bundle's id is copied out, so the button handlers hold the key itself and need not keep
    // a reference to the bundle.
    const QString key = bundle.id;
    QPushButton* apply = Buttons::bordered(tr("Apply"), Buttons::Size::regular);
    apply->setObjectName(QStringLiteral("applyButton"));
    connect(apply, &QPushButton::clicked, this, [this, key] { m_transfer.applyStagedPreferences(key); });
    line->addWidget(apply);
    QPushButton* discard = Buttons::bordered(tr("Discard"), Buttons::Size::regular);
    discard->setObjectName(QStringLiteral("discardButton"));
    connect(discard, &QPushButton::clicked, this, [this, key] { m_transfer.discardStagedPreferences(key); });
    line->addWidget(discard);
    // bundleRow only builds the structure, and showBundle gives it its first contents, the same
    // way later updates do.
    showBundle(row, bundle);
    return row;
}

void StagedPrefsView::showBundle(QWidget* row, const StagedPrefBundle& bundle) const
{
    // The time comes from the controller, so both the expired check and the relative expiry text
    // read one shared clock.
    const QDateTime now = m_transfer.now();
    // Expiry is strict: at exactly expiresAt the bundle still counts as live.
    const bool expired = now > bundle.expiresAt;
    row->setProperty("bundleKey", bundle.id);
    // Every lookup relies on the object names bundleRow gave, so the two functions must keep them
    // in step.
    auto* icon = row->findChild<SymbolIcon*>(QStringLiteral("bundleIcon"));
    // Bundles from MDM get the building symbol, and all others the box. The icon is orange once
    // expired and blue before that.
    icon->setSymbol(bundle.originatedFromMDM ? QStringLiteral("building.2.crop.circle")
                                             : QStringLiteral("shippingbox"));
    icon->setColor(expired ? SystemColors::orange() : SystemColors::blue());
    row->findChild<QLabel*>(QStringLiteral("bundleName"))->setText(bundle.displayName);
    // Sums the entry sizes into an unsigned 64-bit total. It is clamped below before the signed
    // formatter sees it.
    quint64 bytes = 0;
    for (const StagedPrefEntry& entry : bundle.entries)
        bytes += entry.size;
    row->findChild<QLabel*>(QStringLiteral("bundleFiles"))->setText(CountText::of(bundle.entries.size(), tr("file")));
    const quint64 shown = std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max()));
    row->findChild<QLabel*>(QStringLiteral("bundleSize"))->setText(ByteCountFormatter::string(qint64(shown)));
    auto* expiry = row->findChild<QLabel*>(QStringLiteral("bundleExpiry"));
    expiry->setText(expired ? tr("Expired \u2014 pending discard")
                            : tr("expires ") + RelativeDateFormatter::shortText(bundle.expiresAt, now));
    // The tone is set on every showing before any orange, so the label starts from secondary each
    // time it is shown.
    Typography::setTone(expiry, Tone::secondary);
    if (expired)
        Typography::setColor(expiry, SystemColors::orange());
    // Only Apply is disabled once a bundle has expired. Discard stays available.
    row->findChild<QPushButton*>(QStringLiteral("applyButton"))->setEnabled(!expired);
}

} // namespace zuvo
