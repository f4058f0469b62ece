#pragma once

#include "DataCategories/DataCategory.h"
#include "DataCategories/SizeMeasurement.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace zuvo {

// Estimates how much disk space a data category occupies, from its paths: the allocated size
// of the regular, non-hidden files below each folder, and of each single file named (hidden or
// not), without what never moves and what the category leaves out. Only an estimate: a
// manifest lists lengths. What cannot be read is named, not silently counted as empty. Keeps
// no state between calls.
class SizeCalculator {
public:
    struct Estimate {
        quint64 bytes = 0;
        SizeMeasurement measurement;
    };

    // The estimate of `category`, measured on the thread pool; 0 for a category without paths
    // or whose paths do not exist.
    QCoro::Task<Estimate> calculateSize(const DataCategory& category) const;

    // The places of the category's paths that its estimate does not count (tilde paths, see
    // HomePlaces): what never moves and what its listing leaves out.
    static QStringList notCounted(const DataCategory& category);

    // The same measure, synchronously on the caller's thread, with "~" standing for `home` and
    // the places of `notCounted` not counted.
    static Estimate measure(const QStringList& paths, const QString& home, const QStringList& notCounted);
};

} // namespace zuvo
