#pragma once

#include <QString>
#include <QtGlobal>

namespace zuvo {

// Byte counts as people read file sizes: decimal units (1 kB = 1000 bytes), the unit name
// appended, kilobytes whole, megabytes with one decimal and larger units with two, trailing
// zeros dropped ("0 KB", "512 bytes", "2 KB", "1.5 MB", "2 GB", "1.23 TB").
class ByteCountFormatter {
public:
    enum Unit : unsigned {
        Bytes = 1u << 0,
        KB = 1u << 1,
        MB = 1u << 2,
        GB = 1u << 3,
        TB = 1u << 4,
        PB = 1u << 5,
        EB = 1u << 6,
        AllUnits = 0x7fu,
    };

    static QString string(qint64 byteCount, unsigned allowedUnits = AllUnits);
};

} // namespace zuvo
