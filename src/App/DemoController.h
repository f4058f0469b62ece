#pragma once

#include "App/StepController.h"
#include "ConnectionManager/DiscoveredPeer.h"
#include "Transfer/Files/MDMSafetyResult.h"
#include "Transfer/Model/TransferProgress.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

namespace zuvo {


// The demonstration: the whole wizard on made-up sources, accounts, categories, applications and
// developer tools, with a simulated transfer; nothing leaves this machine. The other stages ask
// it for their made-up parts while the session is in demo mode; it knows none of them.
class DemoController : public StepController {
    Q_OBJECT

public:
    static constexpr const char* kDemoPairingCode = "737373";
    static constexpr const char* kFallbackDemoPairingCode = "650318";
    static constexpr qint64 kDemoTotalFiles = 14'231;
    static constexpr int kDemoTicks = 60;
    static constexpr std::chrono::milliseconds kDemoTickInterval{200};
    static constexpr std::chrono::milliseconds kDemoFinalPause{500};

    explicit DemoController(Session& session, QObject* parent = nullptr);

    // Three made-up sources, all with the demo code.
    static const QList<DiscoveredPeer>& demoPeers();
    // The device-management check as a managed, encrypted machine would pass it.
    static MDMSafetyResult demoSafetyResult();

    // The welcome screen's demo entry: demo mode on, the made-up sources listed and Thunderbolt as
    // the link.
    void startDemoMode();
    // Selects every category and fills in made-up sizes and compatibility entries.
    void demoConfirmUserMapping();
    // Made-up accounts, one to send from and two to receive into, with a mapping between the
    // first of each.
    void demoLoadAccounts();
    // The made-up developer tools, as if scanned, and the plan built from them.
    void loadDemoEngineeringTools();
    // Fills `progress` as a twelve-second transfer would, then moves on to the completion.
    // Stops when the progress is cancelled or no longer transferring.
    void demoStartTransfer(std::shared_ptr<TransferProgress> progress);

private:
    struct DemoCategory {
        QString id;
        QString name;
        quint64 totalBytes = 0;
        qint64 fileCount = 0;
    };

    QList<DemoCategory> demoTransferCategories() const;
    static QCoro::Task<> runDemoTransfer(QPointer<DemoController> self, std::shared_ptr<TransferProgress> progress,
                                         QList<DemoCategory> categories, quint64 total, quint64 migration);

};

} // namespace zuvo
