#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <map>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zuvo {

class TransferController;
class Card;
class DisclosureGroup;
class SymbolIcon;
class TransferProgress;

// The transfer step on both machines. Coming on screen it starts this side's transfer (once per
// transfer), then shows the progress as it comes: what state the transfer is in, the overall
// bar with its percentage and file count, the bytes moved, the speed and the time left, one line
// per category and the files that had problems. "Resume" shows while paused; "Cancel Transfer"
// while paused and, for good, from half a minute after the transfer started; on the destination
// waiting for the source it is "Cancel", which ends the wait.
class TransferProgressView : public QWidget {
    Q_OBJECT

public:
    explicit TransferProgressView(TransferController& transfer, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct CategoryRow {
        QWidget* row = nullptr;
        QWidget* dot = nullptr;
        QLabel* name = nullptr;
        QLabel* files = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* bytes = nullptr;
    };

    void observeProgress();
    void refresh();
    void refreshCategories(const TransferProgress& progress);
    CategoryRow makeCategoryRow();

    bool isDestinationWaiting() const;
    // The source waits for the destination's user to start that side of the transfer.
    bool isWaitingForDestinationUser() const;
    QString headerText() const;
    QString statusIcon() const;
    QColor statusColor() const;

    TransferController& m_transfer;
    bool m_appeared = false;
    // The receiver of the progress object's signals; replaced with the progress object.
    QObject* m_progressWatch = nullptr;

    SymbolIcon* m_statusIcon;
    QLabel* m_header;
    QLabel* m_waitingNote;
    QLabel* m_currentFile;
    QLabel* m_currentCategory;
    QProgressBar* m_overallBar;
    QLabel* m_percent;
    QLabel* m_files;
    // The conflict policy the destination applied, when it is not the one chosen here.
    QLabel* m_appliedPolicy;
    QLabel* m_transferred;
    QLabel* m_speed;
    QLabel* m_remaining;
    Card* m_categoryBox;
    QVBoxLayout* m_categoryRows;
    std::map<QString, CategoryRow> m_rows;
    DisclosureGroup* m_fileIssues;
    QWidget* m_buttonBar;
    QPushButton* m_resume;
    QPushButton* m_cancel;
};

} // namespace zuvo
