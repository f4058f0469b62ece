/*
 * Decides whether the machine runs on mains power from the kernel's power-supply folders.
 * isOnACPower lists each supply's folder, reads its attribute files through readAttribute, and
 * returns true at the first supply that shows mains power.
 */
#include "Platform/PowerSupply.h"

#include <QDir>
#include <QFile>

namespace zuvo {

namespace {

QByteArray readAttribute(const QString& supply, const char* name)
{
    QFile file(supply + QLatin1Char('/') + QLatin1String(name));
    // A missing or unreadable attribute reads as empty, which no comparison below matches.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(256).trimmed();
}

} // namespace

PowerSupply::PowerSupply(QString root)
    : m_root(std::move(root))
{
}

bool PowerSupply::isOnACPower() const
{
    const QDir root(m_root);
    if (!root.exists())
        return true;
    // The entries are links to the devices; the folders behind them hold one file per attribute.
    const QStringList supplies = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    bool anySupply = false;
    for (const QString& name : supplies) {
        const QString supply = root.filePath(name);
        const QByteArray type = readAttribute(supply, "type");
        // A supply with no type is skipped, and so is a peripheral's, whose scope is "Device".
        if (type.isEmpty() || readAttribute(supply, "scope") == "Device")
            continue;
        anySupply = true;
        if (type == "Battery" || type == "UPS") {
            const QByteArray status = readAttribute(supply, "status");
            if (status == "Charging" || status == "Full" || status == "Not charging")
                return true;
        } else if (readAttribute(supply, "online") == "1") {
            return true;
        }
    }
    // True when no counted supply was found at all.
    return !anySupply;
}

} // namespace zuvo
