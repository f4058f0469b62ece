#pragma once

#include "EngineeringTools/EngineeringToolsEnvironment.h"
#include "EngineeringTools/EngineeringToolsInventory.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace zuvo {

// Finds the developer tools of the user on the source machine and keeps what it found for the
// screens. One per process, on the main thread. The probes run on the thread pool, since they
// run commands and walk whole folders; their results are stored on the main thread one field
// at a time, in a fixed order, each store a change observers see.
class EngineeringToolsDetector : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY scanningChanged)
    Q_PROPERTY(bool hasScanned READ hasScanned NOTIFY hasScannedChanged)

public:
    explicit EngineeringToolsDetector(EngineeringToolsEnvironment environment = EngineeringToolsEnvironment::system(),
                                      QObject* parent = nullptr);

    // The latest scan's result or the demo inventory; the empty inventory before either.
    const EngineeringToolsInventory& inventory() const { return m_inventory; }
    bool isScanning() const { return m_activeScans > 0; }
    // True for good once a scan has finished or a demo inventory was installed.
    bool hasScanned() const { return m_hasScanned; }

    // Probes `homeFolder` of `username`, replacing every field of the inventory except the
    // development folders, which are probed and replaced only when `includeDevDirectories`;
    // sensitive configuration is reported only when `scanSensitive`. Never fails. A scan
    // started while another runs is not refused; the detector stays scanning until both end.
    QCoro::Task<> scan(QString homeFolder, QString username, bool includeDevDirectories, bool scanSensitive);

    // Demo mode's fixed inventory, shown as if scanned.
    void setInventory(EngineeringToolsInventory inventory);
    void markScanned();
    // Back to the empty inventory, not scanned, for a home scanned anew: a scan that runs
    // meanwhile stores nothing more and no longer counts as scanning.
    void forget();

Q_SIGNALS:
    // Emitted on every write of the inventory, also of an equal value.
    void inventoryChanged();
    void scanningChanged();
    void hasScannedChanged();

private:
    template<typename Field, typename Value>
    void store(Field EngineeringToolsInventory::*field, Value value);

    EngineeringToolsEnvironment m_environment;
    EngineeringToolsInventory m_inventory;
    int m_activeScans = 0;
    bool m_hasScanned = false;
    // Rises with every forget(): a scan started before stores nothing more.
    quint64 m_generation = 0;
};

} // namespace zuvo
