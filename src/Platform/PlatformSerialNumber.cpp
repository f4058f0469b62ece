#include "Platform/PlatformSerialNumber.h"

#include <QFile>

namespace zuvo {

std::optional<QString> platformSerialNumber(const QString& source)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A firmware field is short; never read more than that from whatever the path holds.
    const QString serial = QString::fromUtf8(file.read(256)).trimmed();
    if (serial.isEmpty())
        return std::nullopt;
    return serial;
}

} // namespace zuvo
