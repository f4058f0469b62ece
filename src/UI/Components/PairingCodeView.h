#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zuvo {

class PairingController;
class Avatar;
class BusyIndicator;
class CodeBoxRow;
class CountdownRing;
class SymbolIcon;

// The pairing step on both machines. The source shows the code of its session and counts down
// the pairing window; the destination takes the code its user types, proves it to the source and
// moves on when the source accepted it. Both sides show the end of a session alike, in words that
// say why, and offer to try again: its window closed or its attempts are used up, or, on the
// destination, the source ended the session or went away while it waited (a window that closes on
// the source brings a new code by itself, shown, and said to be new, when its user tries again or
// a destination comes back). A destination that leaves the source is said there beside the code,
// which stays live. Wrong codes and failed connections are shown here and the step stays; a wrong
// code is cleared from the boxes, ready for the next one.
class PairingCodeView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString face READ faceName NOTIFY faceChanged)
    Q_PROPERTY(QStringList enteredDigits READ enteredDigits)
    Q_PROPERTY(bool codeError READ codeError)

public:
    enum class Face {
        source,
        destination,
        expired,
    };

    explicit PairingCodeView(PairingController& pairing, QWidget* parent = nullptr);
    ~PairingCodeView() override;

    Face face() const;
    QString faceName() const;
    // The code the source shows: the one chosen for this migration, else the pairing session's,
    // else six dashes.
    QString pairingCode() const;
    const QStringList& enteredDigits() const { return m_enteredDigits; }
    // Whether the boxes show the look of a code the source did not accept.
    bool codeError() const;
    double countdown() const { return m_countdown; }

Q_SIGNALS:
    void faceChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildSourceFace();
    QWidget* buildDestinationFace();
    QWidget* buildExpiredFace();

    // The hidden field's whole text after an edit: its first six numeric characters fill the
    // boxes, and six of them are submitted after a short wait.
    void handleInput(const QString& text);
    void submitCode();
    void retry();
    // Empties the boxes and drops a pending submission.
    void clearEntry();
    void cancel();

    bool isCodeComplete() const;
    // The keys go to the boxes: the field that takes them has the window's focus.
    bool takesKeys() const;
    void focusCodeField();
    void setCountdown(double seconds);
    void setExpired(bool expired);
    QWidget* faceWidget(Face face) const;
    void refresh();
    void refreshHeader();
    void refreshSourceFace();
    void refreshDestinationFace();
    void refreshEndFace();

    PairingController& m_pairing;

    double m_countdown = 60;
    bool m_isExpired = false;
    QStringList m_enteredDigits;
    // The error of the last attempt is shown until the next edit.
    bool m_errorDismissed = false;
    Face m_shownFace = Face::destination;

    SymbolIcon* m_transportIcon;
    QLabel* m_transportLabel;
    QWidget* m_peerBlock;
    Avatar* m_peerAvatar;
    QLabel* m_peerText;
    QWidget* m_sourceFace = nullptr;
    QWidget* m_destinationFace = nullptr;
    QWidget* m_expiredFace = nullptr;
    bool m_wasShown = false;

    CodeBoxRow* m_displayDigits = nullptr;
    CountdownRing* m_sourceRing = nullptr;
    QLabel* m_connectedPeer = nullptr;
    QLabel* m_failedAttempts = nullptr;
    QLabel* m_sourceNote = nullptr;

    QLineEdit* m_codeField = nullptr;
    CodeBoxRow* m_inputDigits = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QLabel* m_newCodeNote = nullptr;
    CountdownRing* m_destinationRing = nullptr;
    QPushButton* m_connect = nullptr;
    BusyIndicator* m_busy = nullptr;

    // The face of a session that is over: why.
    QLabel* m_endTitle = nullptr;
    QLabel* m_endText = nullptr;
    QPushButton* m_tryAgain = nullptr;
};

} // namespace zuvo
