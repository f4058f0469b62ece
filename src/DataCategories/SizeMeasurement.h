#pragma once

#include "Platform/Json.h"

#include <QHashFunctions>
#include <QStringList>

namespace zuvo {

// How a category's size estimate was measured: the figure is whole, or it leaves out what could
// not be read.
struct SizeMeasurement {
    // What of the category could not be read (folders, mostly), as tilde paths (absolute outside
    // the home): what lies in them is not counted.
    QStringList unreadablePaths;

    static void fields(auto& self, auto&& visit) { visit("unreadablePaths", self.unreadablePaths); }

    bool operator==(const SizeMeasurement&) const = default;
};

inline size_t qHash(const SizeMeasurement& measurement, size_t seed = 0)
{
    return qHash(measurement.unreadablePaths, seed);
}

} // namespace zuvo
