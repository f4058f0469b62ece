#pragma once

#include <QString>

namespace zuvo {

// What the machine's power supplies say about mains power, read from the kernel's power-supply
// class. Batteries of peripherals (a mouse, a headset) are no supply of the machine and are left
// out.
class PowerSupply {
public:
    static constexpr const char* kDefaultRoot = "/sys/class/power_supply";

    // Tests point `root` at a fixture folder laid out like the kernel's.
    explicit PowerSupply(QString root = QString::fromLatin1(kDefaultRoot));

    // True when any supply reports mains power: an adapter that is online, or a battery or UPS
    // that is charging, full or held at its charge limit. Also true when the machine lists no
    // supply or the list cannot be read: a machine that says nothing is taken to be plugged in.
    bool isOnACPower() const;

private:
    QString m_root;
};

} // namespace zuvo
