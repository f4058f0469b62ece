#pragma once

#include "UI/Components/PathChooser.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zuvo {

class ReviewController;
class BusyIndicator;

// The source's "Review" step: the pre-flight report as a headline and cards (what moves, what
// can be regenerated, what is staged, what already exists on the destination with the conflict
// policy, what lives only in the cloud, the connection and its estimate), its export as a JSON
// file, and Start, which waits for the report and for the destination's answer about the files
// it already has. The report is scanned and checked against the destination when the step
// finds none.
class PreFlightSummaryView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool exporting READ isExporting)

public:
    explicit PreFlightSummaryView(ReviewController& review, QWidget* parent = nullptr);

    // How the export asks where to save; a file dialog unless given another.
    void setPathChooser(PathChooser chooser) { m_pathChooser = std::move(chooser); }
    bool isExporting() const { return m_exporting; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void exportJSON();
    // Writes the report where the user chose, through the review, and says how it went.
    static QCoro::Task<> exportTo(QPointer<PreFlightSummaryView> self, QString path);
    void setExporting(bool exporting);
    void refresh();
    void refreshFooter();

    ReviewController& m_review;
    PathChooser m_pathChooser;
    bool m_appeared = false;
    std::optional<QString> m_exportError;
    bool m_exporting = false;

    QStackedWidget* m_pages;
    QWidget* m_scanning;
    QVBoxLayout* m_reportColumn;
    QWidget* m_reportContent = nullptr;
    QPushButton* m_export;
    BusyIndicator* m_exportBusy;
    QPushButton* m_start = nullptr;
};

} // namespace zuvo
