#pragma once

#include "App/StepController.h"
#include "ConfigurationProfile/TimeOfDay.h"
#include "Transfer/Model/ResumeState.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace zuvo {

// The first step: what the profile says about this migration before it starts (who manages it,
// when it may run, whether a demonstration is offered), the way in, with or without a
// demonstration, and the checkpoints of unfinished transfers this machine keeps.
class WelcomeController : public StepController {
    Q_OBJECT

public:
    explicit WelcomeController(Session& session, QObject* parent = nullptr);

    // How long the organisation's logo may take to arrive.
    static constexpr std::chrono::seconds kLogoTimeout{15};

    // The organisation that manages this machine, and its logo; none without a profile naming one.
    const std::optional<QString>& brandingName() const;
    const std::optional<QUrl>& brandingLogoURL() const;
    // The logo as loaded: null until it has arrived, and for good when it could not be had or is
    // no picture. Loading while it is fetched.
    const QImage& brandingLogo() const { return m_brandingLogo; }
    bool isBrandingLogoLoading() const { return m_brandingLogoLoading; }
    // Fetches the logo off the main thread, once: a later call while it loads or after it has
    // arrived does nothing, and one after a failure tries again.
    QCoro::Task<> loadBrandingLogo();
    // Whether the profile's migration window is open now, and its hours when it names both ends.
    bool isWithinMigrationWindow() const;
    const std::optional<TimeOfDay>& migrationWindowStart() const;
    const std::optional<TimeOfDay>& migrationWindowEnd() const;
    // Whether the profile offers a demonstration.
    bool isDemonstrationOffered() const;

    // On to the role of a real migration; with `demonstration`, a demonstration in a session of
    // its own instead (see Session::askForDemonstration), this one staying where it is.
    void getStarted(bool demonstration);

    // The checkpoints of transfers this machine received part of and did not finish, most
    // recent first, as last looked for; none before.
    const QList<ResumeState>& unfinishedTransfers() const { return m_unfinishedTransfers; }
    bool isLookingForUnfinishedTransfers() const { return m_lookingForUnfinishedTransfers; }
    // Reads them off the main thread; unfinishedTransfersFound() tells when they are read, also
    // when the list is the same as before. The temporary files of a transfer killed before it
    // saved a checkpoint, of which nothing can be resumed, are removed meanwhile.
    QCoro::Task<> lookForUnfinishedTransfers();
    // Forgets one: its checkpoint goes, and so do its journal and the partly received files it
    // had not finished; the files already received stay. Runs on after the caller lets go.
    QCoro::Task<> discardUnfinishedTransfer(QString transferID);

Q_SIGNALS:
    void brandingLogoChanged();
    void isBrandingLogoLoadingChanged();
    void unfinishedTransfersFound();
    void isLookingForUnfinishedTransfersChanged();

private:
    void setBrandingLogoLoading(bool loading);
    void setLookingForUnfinishedTransfers(bool looking);

    QImage m_brandingLogo;
    bool m_brandingLogoLoading = false;
    QList<ResumeState> m_unfinishedTransfers;
    bool m_lookingForUnfinishedTransfers = false;
};

} // namespace zuvo
