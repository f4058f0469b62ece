/*
 * Shows the managed-mode screen: a header naming who manages the migration, a centred block for
 * the current state, and a footer with the contact note and the quit button. The constructor
 * builds all widgets once and keeps pointers to the ones that change. Three TransferController
 * signals then drive refreshHeader, refreshState and observeProgress, each also called once at the
 * end of the constructor so the screen is filled before any signal. The state's kind alone decides
 * the icon, colour, texts and which of the progress, contact note and quit button show, and the
 * first show starts managed mode.
 */
#include "UI/Managed/ManagedStatusView.h"

#include "App/TransferController.h"
#include "Platform/ByteCountFormatter.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/Divider.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace zuvo {

namespace {

using Kind = ManagedState::Kind;

// The title is fitted to the block's width less both insets, 460 − 2 × 28 = 404; the detail and
// the progress use the narrower 380.
constexpr int kStatusWidth = 460;
constexpr int kStatusInset = 28;
constexpr int kDetailWidth = 380;
// The bar's range; the fraction of the bytes moved is shown in these steps.
constexpr int kProgressSteps = 1000;

// A one-line label that shortens its text in the middle when it is too wide, so both the start
// and the end of a long file name stay readable. text() keeps the whole text.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // A width of 0 lets the layout give the label less room than its text needs; paintEvent then
    // elides to whatever width it got.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // Elided at paint time, so a resize elides the full text afresh; a long name becomes its
        // start, an ellipsis and its end.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        painter.drawText(contentsRect(), int(alignment()), shown);
    }
};

bool isFailure(Kind kind)
{
    // Five kinds count as failures; they share the warning icon, orange, and the contact note in
    // the footer.
    return kind == Kind::missingKeys || kind == Kind::attestationFailed || kind == Kind::sourceRejected
        || kind == Kind::partial || kind == Kind::failed;
}

QString symbolFor(Kind kind)
{
    // Checked in this order: complete, then failures, and the arrows for every kind still in
    // progress.
    if (kind == Kind::complete)
        return QStringLiteral("checkmark.circle.fill");
    if (isFailure(kind))
        return QStringLiteral("exclamationmark.triangle.fill");
    return QStringLiteral("arrow.triangle.2.circlepath");
}

QColor colorFor(Kind kind)
{
    if (kind == Kind::complete)
        return SystemColors::green();
    if (isFailure(kind))
        return SystemColors::orange();
    return SystemColors::blue();
}

// Where the progress bar stands: the bytes moved over the total, a total of 0 counting as 1,
// kept within the bar whatever the counters say.
int progressValue(quint64 bytesTransferred, quint64 totalBytes)
{
    // For example 250 of 1000 bytes gives 0.25 and the value 250; with a total of 0 the division
    // is by 1, and more bytes moved than the total stops at 1000.
    const double fraction = double(bytesTransferred) / double(std::max<quint64>(totalBytes, 1));
    return int(std::clamp(fraction, 0.0, 1.0) * kProgressSteps);
}

} // namespace

ManagedStatusView::ManagedStatusView(TransferController& transfer, QWidget* parent)
    : QWidget(parent)
    , m_transfer(transfer)
{
    setObjectName(QStringLiteral("managedStatusScreen"));
    setBackgroundRole(QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(new Divider);
    // The two equal stretches centre the status block between the dividers.
    column->addStretch(1);
    column->addWidget(buildStatus(), 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(new Divider);
    column->addWidget(buildFooter());

    connect(&m_transfer, &TransferController::managedDeploymentChanged, this, &ManagedStatusView::refreshHeader);
    connect(&m_transfer, &TransferController::managedStateChanged, this, &ManagedStatusView::refreshState);
    connect(&m_transfer, &TransferController::transferProgressChanged, this, &ManagedStatusView::observeProgress);

    // Called once here so the screen shows the current header, state and progress before any of
    // these signals fire.
    refreshHeader();
    refreshState();
    observeProgress();
}

QWidget* ManagedStatusView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(14);
    row->addWidget(new SymbolIcon(QStringLiteral("lock.shield"), 30, SystemColors::blue()), 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    // Created empty; refreshHeader fills both lines.
    m_headline = Typography::label(QString(), TextStyle::title3, QFont::DemiBold);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_principal = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
    m_principal->setObjectName(QStringLiteral("principal"));
    names->addWidget(m_headline);
    names->addWidget(m_principal);
    row->addLayout(names, 1);
    return header;
}

QWidget* ManagedStatusView::buildStatus()
{
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("statusBlock"));
    status->setMaximumWidth(kStatusWidth);
    auto* column = new QVBoxLayout(status);
    column->setContentsMargins(kStatusInset, kStatusInset, kStatusInset, kStatusInset);
    column->setSpacing(16);

    // Made without a symbol; refreshState sets symbol and colour.
    m_stateIcon = new SymbolIcon(QString(), 60);
    m_stateIcon->setObjectName(QStringLiteral("stateIcon"));
    column->addWidget(m_stateIcon, 0, Qt::AlignHCenter);

    m_title = Typography::label(QString(), TextStyle::title2, QFont::DemiBold);
    m_title->setObjectName(QStringLiteral("stateTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);

    m_detail = Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary);
    m_detail->setObjectName(QStringLiteral("stateDetail"));
    m_detail->setAlignment(Qt::AlignCenter);
    column->addWidget(m_detail, 0, Qt::AlignHCenter);

    m_progressSection = new QWidget;
    m_progressSection->setObjectName(QStringLiteral("progressSection"));
    // Fixed at 380 so the bar does not change width with the length of the file name.
    m_progressSection->setFixedWidth(kDetailWidth);
    auto* progress = new QVBoxLayout(m_progressSection);
    progress->setContentsMargins(0, 8, 0, 0);
    progress->setSpacing(8);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, kProgressSteps);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    progress->addWidget(m_progressBar);

    auto* fileRow = new QHBoxLayout;
    fileRow->setSpacing(8);
    m_currentFile = new MiddleElidedLabel;
    m_currentFile->setObjectName(QStringLiteral("currentFile"));
    // Plain text, so a file name is never read as markup.
    m_currentFile->setTextFormat(Qt::PlainText);
    m_currentFile->setFont(Typography::font(TextStyle::caption));
    m_currentFile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fileRow->addWidget(m_currentFile, 1);
    m_bytesTransferred = Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
    m_bytesTransferred->setObjectName(QStringLiteral("bytesTransferred"));
    // One line, so a growing count does not wrap beside the file name.
    m_bytesTransferred->setWordWrap(false);
    fileRow->addWidget(m_bytesTransferred);
    progress->addLayout(fileRow);
    column->addWidget(m_progressSection, 0, Qt::AlignHCenter);
    return status;
}

QWidget* ManagedStatusView::buildFooter()
{
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);

    // Static text: there is nothing to click, only someone to ask.
    m_contactIT = new QWidget;
    m_contactIT->setObjectName(QStringLiteral("contactIT"));
    auto* contact = new QHBoxLayout(m_contactIT);
    contact->setContentsMargins(0, 0, 0, 0);
    contact->setSpacing(6);
    contact->addWidget(new SymbolIcon(QStringLiteral("envelope"), 14, SystemColors::orange()));
    QLabel* contactText = Typography::label(tr("Contact IT"), TextStyle::callout);
    contactText->setWordWrap(false);
    Typography::setColor(contactText, SystemColors::orange());
    contact->addWidget(contactText);
    row->addWidget(m_contactIT);

    auto* quit = Buttons::prominent(tr("Quit zuvo"), Buttons::Size::regular);
    quit->setObjectName(QStringLiteral("quitButton"));
    connect(quit, &QPushButton::clicked, this, &ManagedStatusView::quitRequested);
    // Its room is kept while it is hidden, so the screen does not shift when the migration ends.
    QSizePolicy keepRoom = quit->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    quit->setSizePolicy(keepRoom);
    m_quitButton = quit;
    row->addWidget(m_quitButton);
    // Ctrl+Return, which Qt maps to Command+Return on macOS; enabled only while the migration is
    // complete, like the button.
    m_quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(m_quitShortcut, &QShortcut::activated, this, &ManagedStatusView::quitRequested);

    row->addStretch(1);
    QLabel* brand = Typography::label(tr("zuvo"), TextStyle::caption2, QFont::Normal, Tone::tertiary);
    brand->setObjectName(QStringLiteral("footerBrand"));
    brand->setWordWrap(false);
    row->addWidget(brand);
    return footer;
}

void ManagedStatusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_wasShown)
        return;
    m_wasShown = true;
    // Runs for the rest of the process; the coordinator is made once however often this shows.
    m_transfer.bootstrapManagedModeIfNeeded();
}

const ManagedStatusView::State& ManagedStatusView::currentState() const
{
    return m_transfer.managedState();
}

void ManagedStatusView::observeProgress()
{
    // Drops the connections to the progress object watched until now, so one that was replaced
    // stops refreshing this view.
    for (const QMetaObject::Connection& watch : std::as_const(m_progressWatches))
        disconnect(watch);
    // Read through the transfer's controller each time: the engine brings a progress of its own.
    const TransferProgress& progress = m_transfer.transferProgress();
    m_progressWatches = {
        connect(&progress, &TransferProgress::totalBytesChanged, this, &ManagedStatusView::refreshProgress),
        connect(&progress, &TransferProgress::bytesTransferredChanged, this, &ManagedStatusView::refreshProgress),
        connect(&progress, &TransferProgress::currentFileChanged, this, &ManagedStatusView::refreshProgress),
    };
    // Refreshes at once, as the new progress may already hold counts.
    refreshProgress();
}

void ManagedStatusView::refreshHeader()
{
    // Taken by value, and read again at each deployment change.
    const ManagedDeploymentConfig config = m_transfer.managedDeployment();
    const QString branding = config.brandingName.value_or(QString());
    // An absent or an empty branding name both give the plain headline.
    m_headline->setText(branding.isEmpty() ? tr("Managed Migration") : tr("Managed by %1").arg(branding));
    // Shown as the profile holds it, also when it is blank.
    m_principal->setText(config.userPrincipal.value_or(QString()));
    m_principal->setVisible(config.userPrincipal.has_value());
}

void ManagedStatusView::refreshState()
{
    const State& state = currentState();
    m_stateIcon->setSymbol(symbolFor(state.kind));
    m_stateIcon->setColor(colorFor(state.kind));
    m_title->setText(titleFor(state));
    Typography::fitWidth(m_title, kStatusWidth - 2 * kStatusInset);
    m_detail->setText(detailFor(state));
    Typography::fitWidth(m_detail, kDetailWidth);
    // The progress only while transferring, the contact note only on failures, and the quit button
    // and its shortcut only when complete; the button keeps its room while hidden.
    m_progressSection->setVisible(state.kind == Kind::transferring);
    m_contactIT->setVisible(isFailure(state.kind));
    m_quitButton->setVisible(state.kind == Kind::complete);
    m_quitShortcut->setEnabled(state.kind == Kind::complete);
}

void ManagedStatusView::refreshProgress()
{
    const TransferProgress& progress = m_transfer.transferProgress();
    m_progressBar->setValue(progressValue(progress.bytesTransferred(), progress.totalBytes()));
    // An empty current file shows Preparing… until the first name arrives.
    m_currentFile->setText(progress.currentFile().isEmpty() ? tr("Preparing\u2026") : progress.currentFile());
    // The counter is unsigned; it is cast to qint64 for the formatter.
    m_bytesTransferred->setText(ByteCountFormatter::string(qint64(progress.bytesTransferred())));
}

QString ManagedStatusView::titleFor(const State& state)
{
    // Only attestating, pairing and ready name the peer, from state.peerName.
    switch (state.kind) {
    case Kind::validating:
        return tr("Preparing");
    case Kind::awaitingPeer:
        return tr("Looking for source computer");
    case Kind::attestating:
        return tr("Verifying %1").arg(state.peerName);
    case Kind::pairing:
        return tr("Pairing with %1").arg(state.peerName);
    case Kind::ready:
        return tr("Connected to %1").arg(state.peerName);
    case Kind::transferring:
        return tr("Migrating");
    case Kind::complete:
        return tr("Migration complete");
    case Kind::partial:
        return tr("Migration incomplete");
    case Kind::missingKeys:
        return tr("Configuration incomplete");
    case Kind::attestationFailed:
        return tr("Device not enrolled");
    case Kind::sourceRejected:
        return tr("Source not allowed");
    case Kind::failed:
        return tr("Migration failed");
    }
    // Reached only for a kind outside those listed, giving an empty title.
    return {};
}

QString ManagedStatusView::detailFor(const State& state)
{
    switch (state.kind) {
    case Kind::validating:
        return tr("Reading your organisation's configuration.");
    case Kind::awaitingPeer:
        return tr("Plug in your old computer (Thunderbolt) or put both computers on the same network and launch zuvo there.");
    case Kind::attestating:
        return tr("Checking that the other computer is permitted to send data.");
    case Kind::pairing:
        return tr("Establishing a secure connection.");
    case Kind::ready:
        return tr("Ready to transfer.");
    case Kind::transferring:
        return tr("Receiving your data. This screen updates as files arrive.");
    case Kind::complete:
        return tr("Your data has been transferred. You can quit zuvo now.");
    case Kind::missingKeys:
        // The missing keys follow on a new line, joined by commas: keys a and b give "a, b".
        return tr("The configuration profile is missing required keys:") + QLatin1Char('\n')
            + state.keys.join(QStringLiteral(", "));
    case Kind::attestationFailed:
        // The reason follows the fixed sentence on its own line, so both are shown.
        return tr("zuvo can't run in managed mode on a device that isn't enrolled in device management.") + QLatin1Char('\n')
            + state.reason;
    case Kind::sourceRejected:
        return tr("The other computer isn't enrolled with your organisation.") + QLatin1Char('\n') + state.reason;
    // Partial and failed show the reason alone, with no sentence of their own.
    case Kind::partial:
    case Kind::failed:
        return state.reason;
    }
    // As in titleFor, an unlisted kind gives an empty text.
    return {};
}

} // namespace zuvo
