#pragma once

#include <QWidget>

#include <optional>

namespace zuvo {

class ReviewController;
struct ConflictSummary;
struct PreFlightReport;

// The pre-flight report as the review shows it: the headline with the totals, then a card each
// for what moves, what can be regenerated, what is staged, what already exists on the
// destination (with the conflict policy; each file with both sides' size and time, those that
// differ first), which files would share one place there and land beside another, what lives
// only in the cloud and the connection, and last the message of a failed export.
class PreFlightReportCards : public QWidget {
    Q_OBJECT

public:
    PreFlightReportCards(ReviewController& review, const PreFlightReport& report,
                         const std::optional<QString>& exportError, QWidget* parent = nullptr);

private:
    QWidget* buildHeadline(const PreFlightReport& report);
    QWidget* buildMoving(const PreFlightReport& report);
    QWidget* buildRegenerable(const PreFlightReport& report);
    QWidget* buildStaged(const PreFlightReport& report);
    QWidget* buildConflicts(const PreFlightReport& report);
    QWidget* conflictRow(const ConflictSummary& conflict, bool differs);
    QWidget* buildSharedPlaces(const PreFlightReport& report);
    QWidget* buildCloudOnly(const PreFlightReport& report);
    QWidget* buildUnlisted(const PreFlightReport& report);
    QWidget* buildConnection(const PreFlightReport& report);
    QWidget* buildExportError(const QString& message);

    ReviewController& m_review;
};

} // namespace zuvo
