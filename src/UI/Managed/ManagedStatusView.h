#pragma once

#include "App/ManagedState.h"

#include <QList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QShortcut;

namespace zuvo {

class TransferController;
class SymbolIcon;

// The window's whole content when the profile runs the migration unattended: who manages it,
// the coordinator's state with its icon, title and detail, the progress while data arrives, and
// a footer that sends the user to IT after a failure or offers to quit after success. Nothing
// here steers the migration; coming on screen is what starts it.
class ManagedStatusView : public QWidget {
    Q_OBJECT

public:
    using State = ManagedState;

    explicit ManagedStatusView(TransferController& transfer, QWidget* parent = nullptr);

    // The coordinator's state, or validating while there is no coordinator yet.
    const State& currentState() const;

Q_SIGNALS:
    // The user asked to quit once the migration completed; the program's entry ends it.
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildStatus();
    QWidget* buildFooter();

    void observeProgress();
    void refreshHeader();
    void refreshState();
    void refreshProgress();

    static QString titleFor(const State& state);
    static QString detailFor(const State& state);

    TransferController& m_transfer;
    QList<QMetaObject::Connection> m_progressWatches;
    bool m_wasShown = false;

    QLabel* m_headline = nullptr;
    QLabel* m_principal = nullptr;
    SymbolIcon* m_stateIcon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QWidget* m_progressSection = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_currentFile = nullptr;
    QLabel* m_bytesTransferred = nullptr;
    QWidget* m_contactIT = nullptr;
    QWidget* m_quitButton = nullptr;
    QShortcut* m_quitShortcut = nullptr;
};

} // namespace zuvo
