#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zuvo {

class ReviewController;

// The source's "Pre-flight Check" step: each time it is shown it sizes the manifest the
// transfer would send and runs the readiness checks; it lists what blocks the migration, what
// deserves a warning and what passed, and lets the user choose the conflict policy and the
// bandwidth cap unless the profile fixes them. Start moves on to the review only while no
// blocker stands and no check runs. Each of its lines is a stop of the keyboard's order in the
// order they read, and the screen opens on the first of them.
class PreflightView : public QWidget {
    Q_OBJECT

public:
    // How a row of the check list reads.
    enum class CheckState {
        ok,
        warning,
        blocker,
    };

    explicit PreflightView(ReviewController& review, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshChecklist(QVBoxLayout* column);
    QWidget* row(CheckState state, const QString& text);
    QWidget* conflictPolicySection();
    QWidget* bandwidthSection();
    void showBandwidthChoice();

    ReviewController& m_review;
    bool m_appeared = false;
    QVBoxLayout* m_content;
    QWidget* m_sections = nullptr;
    QComboBox* m_bandwidth = nullptr;
    QPushButton* m_start = nullptr;
};

} // namespace zuvo
