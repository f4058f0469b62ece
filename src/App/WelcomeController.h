#pragma once

#include "App/StepController.h"
#include "ConfigurationProfile/TimeOfDay.h"
#include "Transfer/Model/ResumeState.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace zuvo {

// The first step: what the profile says about this migration before it starts (who manages it,
// when it may run, whether a demonstration is offered), the way in, with or without a
// demonstration, and the checkpoints of unfinished transfers this machine keeps.
class WelcomeController : public StepController {
    Q_OBJECT

public:
    explicit WelcomeController(Session& session, QObject* parent = nullptr);

    // The organisation that manages this machine, and its logo; none without a profile naming one.
    const std::optional<QString>& brandingName() const;
    const std::optional<QUrl>& brandingLogoURL() const;
    // Whether the profile's migration window is open now, and its hours when it names both ends.
    bool isWithinMigrationWindow() const;
    const std::optional<TimeOfDay>& migrationWindowStart() const;
    const std::optional<TimeOfDay>& migrationWindowEnd() const;
    // Whether the profile offers a demonstration.
    bool isDemonstrationOffered() const;

    // On to the role: a real migration, or, with `demonstration`, the demonstration on its
    // made-up sources.
    void getStarted(bool demonstration);

    // The checkpoints of transfers this machine received part of and did not finish.
    QList<ResumeState> unfinishedTransfers() const;
    // Forgets one: its checkpoint goes, and so do its journal and the temporary files of files
    // it had not finished; the files already received stay. Runs on after the caller lets go.
    QCoro::Task<> discardUnfinishedTransfer(QString transferID);
};

} // namespace zuvo
