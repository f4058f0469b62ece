/*
 * Shows the pairing step in one of three faces: the source's code to read out, the destination's
 * boxes to type it in, or an ended session with Try Again. All state is read from the
 * PairingController, and every signal it sends leads to refresh(). refresh() picks the face from
 * `m_isExpired` and the device role, shows that face, moves the focus onto it and redraws each
 * face's widgets. Typing goes to a hidden line edit. handleInput() keeps only numeric characters,
 * mirrors them in `m_enteredDigits` and the boxes, and hands the controller a code only once it is
 * complete.
 */
#include "UI/Components/PairingCodeView.h"

#include "App/PairingController.h"
#include "UI/Components/Avatar.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/BusyIndicator.h"
#include "UI/Components/CodeBoxRow.h"
#include "UI/Components/CountdownRing.h"
#include "UI/Components/Keyboard.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// The number of boxes sets how many digits a complete code has, both on the source and the
// destination.
constexpr int kCodeLength = CodeBoxRow::kBoxCount;

// A character as the reader sees it counts as a digit when it starts with a code point of
// Unicode's numeric kind (digits of any script, numerals, fractions).
bool isNumeric(const QString& grapheme)
{
    // An empty grapheme has no first code point and does not count as numeric.
    const QList<uint> codePoints = grapheme.toUcs4();
    return !codePoints.isEmpty() && QChar::isNumber(char32_t(codePoints.first()));
}

// The first `limit` numeric characters of `text`, each as the reader sees it.
QStringList numericCharacters(const QString& text, int limit)
{
    QStringList kept;
    // Walking by grapheme keeps a digit together with any combining mark after it, so one box
    // holds what the reader sees as one character.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The loop stops once `limit` digits are kept, so extra typing past a full code is dropped.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1 && kept.size() < limit;
         end = graphemes.toNextBoundary()) {
        const QString grapheme = text.mid(start, end - start);
        start = end;
        if (isNumeric(grapheme))
            kept.append(grapheme);
    }
    return kept;
}

// Splits into graphemes without filtering: the source shows its code as it comes, one character
// per box.
QStringList characters(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

// The peer as "<user>'s <host>", or its host name alone when that already names its owner
// ("Maya's Laptop") or no user is known.
QString peerName(const DiscoveredPeer& peer)
{
    if (peer.username.isEmpty())
        return peer.hostname;
    // Both the straight and the typographic apostrophe are checked.
    for (const QChar apostrophe : {QChar(u'\''), QChar(u'\u2019')}) {
        // The test is case-insensitive and needs "s " after the apostrophe. With user "Maya",
        // "maya's Laptop" is shown as is, while "Mayas Laptop" becomes "Maya's Mayas Laptop".
        if (peer.hostname.startsWith(peer.username + apostrophe + QLatin1String("s "), Qt::CaseInsensitive))
            return peer.hostname;
    }
    return PairingCodeView::tr("%1's %2").arg(peer.username, peer.hostname);
}

struct TransportFace {
    const char* name;
    const char* symbol;
};

TransportFace transportFace(const std::optional<ConnectionType>& transport)
{
    // With no known link, a generic network label and globe are shown.
    if (!transport)
        return {"Network", "globe"};
    switch (*transport) {
    case ConnectionType::thunderbolt:
        return {"Thunderbolt", "bolt.fill"};
    case ConnectionType::ethernet:
        return {"Ethernet", "cable.connector"};
    case ConnectionType::wifi:
        return {"Wi-Fi", "wifi"};
    }
    // Reached only for a value outside the listed cases.
    return {"Wi-Fi", "wifi"};
}

// A vertical layout on `owner` with no margins. The faces centre their items through each
// addWidget's alignment.
QVBoxLayout* centredColumn(QWidget* owner, int spacing)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// No error means the session goes on.
bool endsSession(const std::optional<ConnectionError>& error)
{
    return error && error->endsPairingSession();
}

// A `maxWidth` of 0 leaves the label's width to the layout.
QLabel* centredText(const QString& text, TextStyle style, QFont::Weight weight, Tone tone, int maxWidth = 0)
{
    QLabel* label = Typography::label(text, style, weight, tone);
    label->setAlignment(Qt::AlignCenter);
    if (maxWidth > 0)
        Typography::fitWidth(label, maxWidth);
    return label;
}

} // namespace

// `m_enteredDigits` always holds one entry per box, with an empty string for each box not yet
// filled.
PairingCodeView::PairingCodeView(PairingController& pairing, QWidget* parent)
    : QWidget(parent)
    , m_pairing(pairing)
    , m_enteredDigits(kCodeLength, QString())
    , m_transportIcon(new SymbolIcon(QStringLiteral("wifi"), 12))
    , m_transportLabel(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
    , m_peerBlock(new QWidget)
    , m_peerAvatar(new Avatar(48, Typography::font(TextStyle::title2, QFont::DemiBold)))
    , m_peerText(Typography::label(QString(), TextStyle::callout, QFont::Normal, Tone::secondary))
{
    setObjectName(QStringLiteral("pairingScreen"));
    // The faces are built first because they create `m_pairing`-dependent parts and the rings and
    // fields that setCountdown() and refresh() use below.
    m_sourceFace = buildSourceFace();
    m_destinationFace = buildDestinationFace();
    m_expiredFace = buildExpiredFace();
    QVBoxLayout* column = centredColumn(this, 0);
    column->addStretch(1);

    auto* transportRow = new QHBoxLayout;
    transportRow->setSpacing(4);
    transportRow->addStretch(1);
    m_transportIcon->setObjectName(QStringLiteral("transportIcon"));
    Typography::setTone(m_transportIcon, Tone::secondary);
    transportRow->addWidget(m_transportIcon);
    m_transportLabel->setObjectName(QStringLiteral("transportLabel"));
    m_transportLabel->setWordWrap(false);
    transportRow->addWidget(m_transportLabel);
    transportRow->addStretch(1);
    column->addLayout(transportRow);
    column->addSpacing(16);

    QVBoxLayout* peer = centredColumn(m_peerBlock, 8);
    peer->setContentsMargins(0, 0, 0, 28);
    m_peerAvatar->setObjectName(QStringLiteral("peerAvatar"));
    // The avatar is tinted from the accent colour: a faint fill at 12% opacity with the full
    // colour in front.
    m_peerAvatar->setColors(SystemColors::withOpacity(SystemColors::accent(palette()), 0.12),
                            SystemColors::accent(palette()));
    peer->addWidget(m_peerAvatar, 0, Qt::AlignHCenter);
    m_peerText->setObjectName(QStringLiteral("peerText"));
    m_peerText->setAlignment(Qt::AlignCenter);
    peer->addWidget(m_peerText);
    column->addWidget(m_peerBlock);

    column->addWidget(m_sourceFace);
    column->addWidget(m_destinationFace);
    column->addWidget(m_expiredFace);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addStretch(1);
    footer->addWidget(new SymbolIcon(QStringLiteral("checkmark.shield.fill"), 14, SystemColors::green()));
    QLabel* assurance = Typography::label(tr("This code ensures you're connecting to the right computer."),
                                          TextStyle::caption, QFont::Normal, Tone::tertiary);
    assurance->setWordWrap(false);
    footer->addWidget(assurance);
    footer->addStretch(1);
    column->addLayout(footer);
    column->addSpacing(28);

    // Every listed change only redraws; the face itself changes through the device role or the
    // expired flag.
    for (auto signal : {&PairingController::selectedPeerChanged, &PairingController::codeToShowChanged,
                        &PairingController::isPairingInProgressChanged, &PairingController::linkChanged,
                        &PairingController::incomingPeerAddressesChanged,
                        &PairingController::failedAttemptAddressesChanged, &PairingController::destinationLeftChanged,
                        &PairingController::isCodeRenewedChanged})
        connect(&m_pairing, signal, this, &PairingCodeView::refresh);
    connect(&m_pairing, &StepController::deviceRoleChanged, this, &PairingCodeView::refresh);
    // Each new error shows again, even if the previous one was dismissed by typing.
    connect(&m_pairing, &PairingController::pairingErrorChanged, this, [this] {
        m_errorDismissed = false;
        // A session that ran out of time or attempts, or that the other computer ended or left,
        // is over here too; not while this side waits for the source's new code.
        if (endsSession(m_pairing.pairingError()) && !m_pairing.awaitsNewCode())
            setExpired(true);
        // The source shows its live code again once a destination has come back for it.
        else if (!m_pairing.pairingError() && m_pairing.deviceRole() == DeviceRole::source
                 && !m_pairing.isSessionExpired())
            setExpired(false);
        // Compared before refresh(), because clearing the entry must come first so the boxes are
        // drawn empty.
        const bool mismatch = m_pairing.pairingError() == ConnectionError::pairingMismatch();
        // A wrong code goes, so that the right one can be typed straight in.
        if (mismatch)
            clearEntry();
        refresh();
        // The focus goes back to the field after refresh() has shown the destination face again.
        if (mismatch)
            focusCodeField();
    });
    connect(&m_pairing, &PairingController::awaitsNewCodeChanged, this, &PairingCodeView::refresh);
    connect(&m_pairing, &PairingController::secondsRemainingChanged, this,
            [this] { setCountdown(m_pairing.secondsRemaining()); });
    // The countdown can read zero just before the session is marked expired; the mark itself
    // then turns the face.
    connect(&m_pairing, &PairingController::isSessionExpiredChanged, this, [this] {
        if (m_pairing.isSessionExpired())
            setExpired(true);
    });

    // Ctrl+Return submits from anywhere on the screen, but only on the destination face and only
    // while Connect is enabled, so it takes the same path as the button.
    auto* connectShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(connectShortcut, &QShortcut::activated, this, [this] {
        if (face() == Face::destination && m_connect->isEnabled())
            submitCode();
    });

    // A session that is already over shows as such, never as a code with no time left.
    if (endsSession(m_pairing.pairingError()) || m_pairing.isSessionExpired())
        m_isExpired = true;
    // Recorded before the first refresh() so that it sees no change of face and emits no
    // faceChanged().
    m_shownFace = face();
    setCountdown(m_pairing.secondsRemaining());
    refresh();
}

PairingCodeView::~PairingCodeView() = default;

QWidget* PairingCodeView::buildSourceFace()
{
    auto* face = new QWidget;
    face->setObjectName(QStringLiteral("sourceFace"));
    QVBoxLayout* column = centredColumn(face, 24);
    column->addWidget(centredText(tr("Enter This Code on the Other Computer"), TextStyle::title2, QFont::Medium,
                                  Tone::primary));
    // The source face shows the controller's code, or dashes while there is none.
    m_displayDigits = new CodeBoxRow;
    m_displayDigits->setObjectName(QStringLiteral("displayDigits"));
    column->addWidget(m_displayDigits, 0, Qt::AlignHCenter);
    m_sourceRing = new CountdownRing;
    column->addWidget(m_sourceRing, 0, Qt::AlignHCenter);
    column->addWidget(centredText(tr("Read this code to the person at the other computer."), TextStyle::callout,
                                  QFont::Normal, Tone::secondary, 320),
                      0, Qt::AlignHCenter);
    // The lines that name addresses take the column's width and wrap within it, however many
    // addresses they come to name; a width fitted to an earlier, shorter text would cut them.
    m_connectedPeer = centredText(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
    m_connectedPeer->setObjectName(QStringLiteral("connectedPeer"));
    column->addWidget(m_connectedPeer);
    // Whoever's wrong codes used up the attempts is named, so that a blocked pairing has a why.
    m_failedAttempts = centredText(QString(), TextStyle::caption, QFont::Normal, Tone::secondary);
    m_failedAttempts->setObjectName(QStringLiteral("failedAttempts"));
    column->addWidget(m_failedAttempts);
    // A code that replaced the one read earlier, and a destination that left, are said: the
    // person at the other computer types what is shown now.
    m_sourceNote = centredText(QString(), TextStyle::callout, QFont::Normal, Tone::primary);
    m_sourceNote->setObjectName(QStringLiteral("sourceNote"));
    column->addWidget(m_sourceNote);
    // A demonstration's other computer is made up and types nothing; the user goes on as if it had.
    if (m_pairing.isPeerMadeUp()) {
        QLabel* hint = centredText(tr("In this demonstration no other computer types the code."),
                                   TextStyle::callout, QFont::Medium, Tone::primary);
        hint->setObjectName(QStringLiteral("demonstrationHint"));
        column->addWidget(hint);
        QPushButton* next = Buttons::bordered(tr("Continue as if It Had"), Buttons::Size::regular);
        next->setObjectName(QStringLiteral("demonstrationContinueButton"));
        // The button hands the other side's part to the controller instead of waiting for a real
        // peer.
        connect(next, &QPushButton::clicked, &m_pairing, &PairingController::actForPeer);
        column->addWidget(next, 0, Qt::AlignHCenter);
    }
    QPushButton* cancelButton = Buttons::plain(tr("Cancel"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Each face has its own Cancel registered for Escape. Keyboard acts only on a visible one, so
    // Escape goes to the face being shown.
    Keyboard::escapeClicks(cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, &PairingCodeView::cancel);
    column->addWidget(cancelButton, 0, Qt::AlignHCenter);
    return face;
}

QWidget* PairingCodeView::buildDestinationFace()
{
    auto* face = new QWidget;
    face->setObjectName(QStringLiteral("destinationFace"));
    QVBoxLayout* column = centredColumn(face, 24);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(centredText(tr("Enter the Code from the Source Computer"), TextStyle::title2, QFont::Medium,
                                   Tone::primary));
    heading->addWidget(centredText(tr("Type the 6-digit code shown on the other computer."), TextStyle::callout,
                                   QFont::Normal, Tone::secondary));
    // A demonstration's other computer is made up and shows nothing; the code is told here.
    if (m_pairing.isPeerMadeUp() && m_pairing.pairingCode()) {
        QLabel* hint = centredText(tr("In this demonstration the code is %1.").arg(*m_pairing.pairingCode()),
                                   TextStyle::callout, QFont::Medium, Tone::primary);
        hint->setObjectName(QStringLiteral("demonstrationCodeHint"));
        heading->addWidget(hint);
    }
    column->addLayout(heading);

    // The keys go to a field that cannot be seen; the boxes show what it holds.
    auto* entry = new QWidget;
    // A grid with one cell stacks the 1×1 field and the boxes in the same place, so the field
    // takes the keys while the boxes are what the user sees.
    auto* stack = new QGridLayout(entry);
    stack->setContentsMargins(0, 0, 0, 0);
    m_codeField = new QLineEdit;
    m_codeField->setObjectName(QStringLiteral("codeField"));
    m_codeField->setAccessibleName(tr("Pairing code, 6 digits"));
    m_codeField->setFixedSize(1, 1);
    m_codeField->setFrame(false);
    // Text, selection and frame are transparent, so nothing of the field shows through the boxes.
    m_codeField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: transparent;"
                                              " selection-background-color: transparent; border: none; }"));
    stack->addWidget(m_codeField, 0, 0, Qt::AlignCenter);
    m_inputDigits = new CodeBoxRow;
    m_inputDigits->setObjectName(QStringLiteral("inputDigits"));
    stack->addWidget(m_inputDigits, 0, 0, Qt::AlignCenter);
    // Clicking the boxes gives the keys to the hidden field, which has almost no area of its own
    // to click.
    connect(m_inputDigits, &CodeBoxRow::clicked, m_codeField, [this] { focusCodeField(); });
    // The next box shows its caret only while the keys go to it.
    m_codeField->installEventFilter(this);
    connect(m_codeField, &QLineEdit::textEdited, this, &PairingCodeView::handleInput);
    // Return in the field submits only a full code; a partial one does nothing.
    connect(m_codeField, &QLineEdit::returnPressed, this, [this] {
        if (isCodeComplete())
            submitCode();
    });
    column->addWidget(entry, 0, Qt::AlignHCenter);

    m_errorRow = new QWidget;
    m_errorRow->setObjectName(QStringLiteral("codeErrorRow"));
    auto* errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorLine->addStretch(1);
    errorLine->addWidget(new SymbolIcon(QStringLiteral("xmark.circle.fill"), 14, SystemColors::red()));
    m_errorText = Typography::label(QString(), TextStyle::callout);
    m_errorText->setObjectName(QStringLiteral("codeErrorText"));
    Typography::setColor(m_errorText, SystemColors::red());
    errorLine->addWidget(m_errorText);
    errorLine->addStretch(1);
    column->addWidget(m_errorRow);
    // After three wrong codes only the source's user makes a new one.
    m_newCodeNote = centredText(tr("The other computer takes a code again once Try Again is pressed on it: type "
                                   "the new code it then shows."),
                                TextStyle::callout, QFont::Normal, Tone::secondary, 420);
    m_newCodeNote->setObjectName(QStringLiteral("newCodeNote"));
    column->addWidget(m_newCodeNote, 0, Qt::AlignHCenter);

    m_destinationRing = new CountdownRing;
    column->addWidget(m_destinationRing, 0, Qt::AlignHCenter);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    actions->addStretch(1);
    QPushButton* cancelButton = Buttons::plain(tr("Cancel"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    Keyboard::escapeClicks(cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, &PairingCodeView::cancel);
    actions->addWidget(cancelButton);
    m_connect = Buttons::prominent(tr("Connect"));
    m_connect->setObjectName(QStringLiteral("connectButton"));
    // Return elsewhere on the screen clicks Connect only while it is enabled, which needs a
    // complete code and no attempt already running.
    Keyboard::returnClicks(m_connect);
    m_connect->setToolTip(tr("Connect (Ctrl+Return)"));
    connect(m_connect, &QPushButton::clicked, this, &PairingCodeView::submitCode);
    actions->addWidget(m_connect);
    m_busy = new BusyIndicator;
    m_busy->setObjectName(QStringLiteral("pairingBusy"));
    actions->addWidget(m_busy);
    actions->addStretch(1);
    column->addLayout(actions);
    return face;
}

QWidget* PairingCodeView::buildExpiredFace()
{
    auto* face = new QWidget;
    face->setObjectName(QStringLiteral("expiredFace"));
    QVBoxLayout* column = centredColumn(face, 20);
    column->addWidget(new SymbolIcon(QStringLiteral("clock.badge.exclamationmark"), 40, SystemColors::orange()), 0,
                      Qt::AlignHCenter);
    m_endTitle = centredText(QString(), TextStyle::title2, QFont::Medium, Tone::primary);
    m_endTitle->setObjectName(QStringLiteral("sessionEndTitle"));
    column->addWidget(m_endTitle);
    m_endText = centredText(QString(), TextStyle::callout, QFont::Normal, Tone::secondary);
    m_endText->setObjectName(QStringLiteral("sessionEndText"));
    column->addWidget(m_endText);
    m_tryAgain = Buttons::prominent(tr("Try Again"));
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    Keyboard::returnClicks(m_tryAgain);
    connect(m_tryAgain, &QPushButton::clicked, this, &PairingCodeView::retry);
    column->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    QPushButton* cancelButton = Buttons::plain(tr("Cancel"));
    cancelButton->setObjectName(QStringLiteral("expiredCancelButton"));
    Keyboard::escapeClicks(cancelButton);
    // Cancelling an ended session is reported as a timeout, unlike the other Cancels, which report
    // the user's cancel.
    connect(cancelButton, &QPushButton::clicked, this,
            [this] { m_pairing.cancelPairing(DisconnectionReason::pairingTimeout); });
    column->addWidget(cancelButton, 0, Qt::AlignHCenter);
    return face;
}

PairingCodeView::Face PairingCodeView::face() const
{
    // The expired flag wins over the role: an ended session shows the same face on both sides.
    if (m_isExpired)
        return Face::expired;
    return m_pairing.deviceRole() == DeviceRole::source ? Face::source : Face::destination;
}

QString PairingCodeView::faceName() const
{
    switch (face()) {
    case Face::source:
        return QStringLiteral("source");
    case Face::destination:
        return QStringLiteral("destination");
    case Face::expired:
        return QStringLiteral("expired");
    }
    return {};
}

QString PairingCodeView::pairingCode() const
{
    if (const std::optional<QString>& code = m_pairing.codeToShow())
        return *code;
    // One dash per box while the controller has no code to show.
    return QString(kCodeLength, QLatin1Char('-'));
}

bool PairingCodeView::codeError() const
{
    // Only a mismatch marks the boxes as wrong, and only until the user types again.
    return !m_errorDismissed && m_pairing.pairingError() == ConnectionError::pairingMismatch();
}

void PairingCodeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show moves the focus; later shows keep whatever focus the user left.
    if (m_wasShown)
        return;
    m_wasShown = true;
    // Not once the pairing went on: a screen that has gone keeps no focus from the next one.
    // Nor once the user moved the focus to another control of the screen meanwhile.
    QTimer::singleShot(100, m_codeField, [this] {
        const QWidget* focused = window()->focusWidget();
        // The focus moves only when the field is still shown and the window's focus is nowhere,
        // outside this view, or already on the field. A control inside the view that the user
        // chose keeps it.
        if (m_codeField->isVisible() && (!focused || !isAncestorOf(focused) || focused == m_codeField))
            focusCodeField();
    });
}

bool PairingCodeView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the field's focus changes are handled here; everything else takes the normal path.
    if (watched != m_codeField || (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut))
        return QWidget::eventFilter(watched, event);
    // A field reached with Tab selects its text, which the boxes do not show: the next digit
    // would replace the code typed so far instead of following it.
    static_cast<QObject*>(m_codeField)->event(event);
    if (event->type() == QEvent::FocusIn) {
        m_codeField->deselect();
        m_codeField->end(false);
    }
    // The caret box depends on whether the field has the focus, so the boxes are redrawn on each
    // gain and loss.
    refreshDestinationFace();
    return true;
}

bool PairingCodeView::takesKeys() const
{
    // The window's focus widget is used rather than hasFocus(), so the answer holds even while the
    // window is inactive.
    return window()->focusWidget() == m_codeField;
}

void PairingCodeView::focusCodeField()
{
    m_codeField->setFocus();
    // A window that is not active tells the field nothing of it.
    refreshDestinationFace();
}

void PairingCodeView::handleInput(const QString& text)
{
    // Any edit hides the previous attempt's error.
    m_errorDismissed = true;
    const QStringList kept = numericCharacters(text, kCodeLength);
    for (int index = 0; index < kCodeLength; ++index)
        m_enteredDigits[index] = index < kept.size() ? kept[index] : QString();
    const QString code = m_enteredDigits.join(QString());
    // Writing the filtered digits back drops rejected characters from the field, so the field and
    // the boxes always hold the same code.
    m_codeField->setText(code);
    // The controller gets a code only when every box is filled, and is told there is none
    // otherwise.
    m_pairing.enterCode(kept.size() == kCodeLength ? std::optional<QString>(code) : std::nullopt);
    refresh();
}

bool PairingCodeView::isCodeComplete() const
{
    for (const QString& digit : m_enteredDigits) {
        if (digit.isEmpty())
            return false;
    }
    return true;
}

void PairingCodeView::submitCode()
{
    // An incomplete code is never sent, whichever way it is submitted.
    if (!isCodeComplete())
        return;
    // Proving the code to the source (or, in a demonstration, comparing it) ends with the account
    // mapping or with an error shown here.
    m_pairing.submitPairingCode(m_enteredDigits.join(QString()));
    // The same error again is news too: an attempt's outcome shows until the next edit.
    m_errorDismissed = false;
    refresh();
}

void PairingCodeView::retry()
{
    // Leaves the expired face before the controller restarts, and clears the entry and its error
    // so the new session starts with empty boxes.
    setExpired(false);
    m_errorDismissed = true;
    clearEntry();
    m_pairing.retryPairing();
    // The controller's seconds may already have changed with the retry, so the rings are set again
    // here.
    setCountdown(m_pairing.secondsRemaining());
    refresh();
}

void PairingCodeView::clearEntry()
{
    // Also tells the controller there is no code, so an old full code is not kept there.
    m_enteredDigits = QStringList(kCodeLength, QString());
    m_codeField->clear();
    m_pairing.enterCode(std::nullopt);
}

void PairingCodeView::cancel()
{
    m_pairing.cancelPairing(DisconnectionReason::userCancelled);
}

void PairingCodeView::setCountdown(double seconds)
{
    m_countdown = seconds;
    m_sourceRing->setSeconds(seconds);
    m_destinationRing->setSeconds(seconds);
}

void PairingCodeView::setExpired(bool expired)
{
    // An unchanged value causes no redraw.
    if (m_isExpired == expired)
        return;
    m_isExpired = expired;
    refresh();
}

QWidget* PairingCodeView::faceWidget(Face face) const
{
    switch (face) {
    case Face::source:
        return m_sourceFace;
    case Face::destination:
        return m_destinationFace;
    case Face::expired:
        return m_expiredFace;
    }
    // Reached only for a value outside the listed faces.
    return m_destinationFace;
}

void PairingCodeView::refresh()
{
    const Face current = face();
    // A new face takes the focus the screen had onto its first control, the boxes to type in or
    // Try Again, before the face that had it goes: no control that went is then put back.
    faceWidget(current)->setVisible(true);
    // The focus moves only when it was inside this view; focus elsewhere in the window is left
    // alone. The source face has no control chosen here.
    if (current != m_shownFace && isAncestorOf(QApplication::focusWidget())) {
        if (current == Face::destination)
            m_codeField->setFocus();
        else if (current == Face::expired)
            m_tryAgain->setFocus();
    }
    for (const Face other : {Face::source, Face::destination, Face::expired}) {
        if (other != current)
            faceWidget(other)->setVisible(false);
    }
    refreshHeader();
    refreshSourceFace();
    refreshDestinationFace();
    refreshEndFace();
    // faceChanged() fires once per real change, after every face has been redrawn.
    if (current != m_shownFace) {
        m_shownFace = current;
        Q_EMIT faceChanged();
    }
}

void PairingCodeView::refreshHeader()
{
    const TransportFace shown = transportFace(m_pairing.link());
    m_transportIcon->setSymbol(QString::fromLatin1(shown.symbol));
    m_transportLabel->setText(tr("Connected via %1").arg(QString::fromLatin1(shown.name)));

    const std::optional<DiscoveredPeer>& peer = m_pairing.selectedPeer();
    // Without a selected peer, the avatar and "Connecting to" line are hidden and keep their old
    // text.
    m_peerBlock->setVisible(peer.has_value());
    if (peer) {
        m_peerAvatar->setName(peer->username);
        m_peerText->setText(tr("Connecting to %1").arg(peerName(*peer)));
    }
}

void PairingCodeView::refreshSourceFace()
{
    // The shown code is cut to the number of boxes, and a box left over shows a dash.
    m_displayDigits->setTexts(characters(pairingCode()).mid(0, kCodeLength), QStringLiteral("-"));
    const QStringList& addresses = m_pairing.incomingPeerAddresses();
    m_connectedPeer->setVisible(!addresses.isEmpty());
    // Only the first incoming address is named.
    if (!addresses.isEmpty())
        m_connectedPeer->setText(tr("Connected to the computer at %1").arg(addresses.first()));
    const QStringList& failed = m_pairing.failedAttemptAddresses();
    m_failedAttempts->setVisible(!failed.isEmpty());
    if (!failed.isEmpty())
        m_failedAttempts->setText(tr("Attempts from %1 failed").arg(QLocale().createSeparatedList(failed)));

    QStringList notes;
    if (const std::optional<ConnectionError>& left = m_pairing.destinationLeft()) {
        // A lost connection and a session the other side ended get different wording; both say the
        // same code still works.
        notes.append(*left == ConnectionError::peerLost()
                         ? tr("The connection to the other computer was lost.")
                         : tr("The other computer ended the session."));
        notes.append(tr("This code still works when it connects again."));
    }
    if (m_pairing.isCodeRenewed())
        notes.append(tr("This is a new code: the one shown before no longer works."));
    m_sourceNote->setVisible(!notes.isEmpty());
    // The text is set even when empty, so an old note does not come back when the label is shown
    // again.
    m_sourceNote->setText(notes.join(QLatin1Char(' ')));
}

void PairingCodeView::refreshEndFace()
{
    const std::optional<ConnectionError>& error = m_pairing.pairingError();
    // Compared as optionals, so no error falls through to the last branch.
    if (error == ConnectionError::pairingAttemptsUsed()) {
        m_endTitle->setText(tr("Too Many Attempts"));
        m_endText->setText(tr("Three codes that did not match were tried, so the pairing window has closed."));
    } else if (error == ConnectionError::peerEndedSession()) {
        m_endTitle->setText(tr("Session Ended"));
        m_endText->setText(tr("The other computer ended the session."));
    } else if (error == ConnectionError::peerLost()) {
        m_endTitle->setText(tr("Connection Lost"));
        m_endText->setText(tr("The other computer can no longer be reached. Make sure zuvo is open on it."));
    } else {
        m_endTitle->setText(tr("Session Expired"));
        m_endText->setText(tr("The pairing window has closed."));
    }
}

void PairingCodeView::refreshDestinationFace()
{
    m_inputDigits->setTexts(m_enteredDigits, QStringLiteral(" "));
    int filled = 0;
    // handleInput() packs digits from the first box, so this counts the digits typed and points at
    // the next empty box.
    while (filled < kCodeLength && !m_enteredDigits[filled].isEmpty())
        ++filled;
    const bool complete = isCodeComplete();
    // No caret while the code is complete or the field does not take the keys.
    m_inputDigits->setActiveIndex(complete || !takesKeys() ? -1 : filled);
    m_inputDigits->setError(codeError());

    const std::optional<ConnectionError>& error = m_pairing.pairingError();
    // Any error shows, not only a mismatch, until an edit or retry dismisses it.
    const bool showError = error && !m_errorDismissed;
    m_errorRow->setVisible(showError);
    const bool awaitsNewCode = m_pairing.awaitsNewCode();
    if (showError) {
        if (*error == ConnectionError::pairingMismatch())
            m_errorText->setText(tr("Code doesn't match. Check the source computer and try again."));
        else if (awaitsNewCode && *error == ConnectionError::pairingAttemptsUsed())
            m_errorText->setText(tr("The other computer still takes no code: press Try Again on it first."));
        else
            m_errorText->setText(error->description());
        // Long error descriptions wrap within 480 pixels instead of widening the face.
        Typography::fitWidth(m_errorText, 480);
    }
    // The note on a new code replaces the error line; the two never show together.
    m_newCodeNote->setVisible(awaitsNewCode && !showError);
    // No window runs there to count down.
    m_destinationRing->setVisible(!awaitsNewCode);

    const bool inProgress = m_pairing.isPairingInProgress();
    // Connect waits for a full code and for any running attempt to end, while the busy indicator
    // shows that attempt.
    m_connect->setEnabled(complete && !inProgress);
    m_busy->setVisible(inProgress);
}

} // namespace zuvo
