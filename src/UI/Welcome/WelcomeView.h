#pragma once

#include <QWidget>

class QPushButton;

namespace zuvo {

class WelcomeController;

// The first step: greets the user under the organisation's branding, says when the profile's
// migration window is closed, starts the wizard (or, with Alt held, a demonstration) and offers
// the checkpoints of unfinished transfers it finds.
class WelcomeView : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeView(WelcomeController& welcome, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildMigrationWindowWarning();
    void getStarted();
    void previewDemo();
    void offerUnfinishedTransfers();

    WelcomeController& m_welcome;
    QPushButton* m_getStarted;
    bool m_wasShown = false;
};

} // namespace zuvo
