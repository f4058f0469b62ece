#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace zuvo {

// Holds a dialog's window while the dialog is up, as a window-modal dialog would, but without
// making it modal: the window system blocks every close of a window under a modal one, so its
// close button would do nothing. Here the window takes no input and hands its activation to the
// dialog; a close of the window closes the dialog first, as Cancel, and the window closes only
// once the dialog did. Owned by the dialog.
class WindowHold : public QObject {
    Q_OBJECT

public:
    explicit WindowHold(QDialog& dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHolding(bool holding);
    bool isOfWindow(QObject* object) const;
    void handOver();

    QDialog& m_dialog;
    QPointer<QWidget> m_window;
    bool m_holding = false;
};

} // namespace zuvo
