#pragma once

#include <QString>
#include <QtGlobal>

namespace zuvo {

// A byte count as the screens show sizes ("1.5 MB"); counts beyond the largest signed count
// read as that.
class ByteText {
public:
    static QString of(quint64 bytes);
    static QString of(qint64 bytes);
};

} // namespace zuvo
