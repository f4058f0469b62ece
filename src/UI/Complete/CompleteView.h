#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace zuvo {

class TransferController;
class DisclosureGroup;
class ElidedLabel;
class SymbolIcon;

// The last step on both machines. Shown, it finishes the migration log and posts it where the
// profile says (once per migration, however often it is shown). It tells how the migration
// went: a symbol and title, one sentence, the figures of the transfer, the files that failed
// verification or had problems, what was not moved and why, what a cancel kept because it was
// changed after it arrived, what is only worth knowing, and the preference bundles still waiting
// for their applications; it opens the log and the staged preferences, starts a new migration
// or quits. Both machines show the account they settled, list for list. What it says is reached
// by Tab in the order it reads: the title with its sentence, each figure, each listed line.
class CompleteView : public QWidget {
    Q_OBJECT

public:
    explicit CompleteView(TransferController& transfer, QWidget* parent = nullptr);

    // Why a file this migration placed stayed when it was cancelled, said when the other computer
    // told no reason of its own.
    static QString keptAsChangedReason();
    // Why a cancel kept a file, as the screen and the log name it: the reason told, if any.
    static QString keptReason(const std::optional<QString>& told);

    bool isShowingLog() const { return m_showLog; }
    bool isShowingStagedPrefs() const { return m_showStagedPrefs; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct SummaryRow {
        QWidget* divider = nullptr;
        QWidget* row = nullptr;
        ElidedLabel* value = nullptr;
    };

    static QCoro::Task<> postLogIfConfigured(QPointer<TransferController> transfer);
    void observeProgress();
    void refresh();
    SummaryRow addSummaryRow(const QString& label, const char* name);
    void showSummaryRow(const SummaryRow& row, bool shown, const QString& value);
    void openLog();
    void openStagedPrefs();

    TransferController& m_transfer;
    bool m_showLog = false;
    bool m_showStagedPrefs = false;
    QObject* m_progressWatch = nullptr;

    SymbolIcon* m_icon;
    QLabel* m_title;
    QLabel* m_status;
    QWidget* m_summary;
    QList<SummaryRow> m_rows;
    SummaryRow m_bytes;
    SummaryRow m_files;
    SummaryRow m_duration;
    SummaryRow m_skipped;
    SummaryRow m_failed;
    SummaryRow m_notMoved;
    SummaryRow m_placeholders;
    SummaryRow m_verification;
    SummaryRow m_conflicts;
    // The conflict policy the destination applied, when it is not the one chosen here.
    SummaryRow m_appliedPolicy;
    SummaryRow m_source;
    SummaryRow m_destination;
    SummaryRow m_connection;
    SummaryRow m_userFolders;
    DisclosureGroup* m_mismatches;
    DisclosureGroup* m_issues;
    DisclosureGroup* m_notMovedList;
    DisclosureGroup* m_keptList;
    DisclosureGroup* m_notesList;
    QPushButton* m_stagedNotice;
    QWidget* m_noticeHolder = nullptr;
};

} // namespace zuvo
