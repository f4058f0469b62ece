/*
 * Passes byte counts to the platform's formatter, which takes signed counts.
 */
#include "UI/Components/ByteText.h"

#include "Platform/ByteCountFormatter.h"

#include <limits>

namespace zuvo {

QString ByteText::of(quint64 bytes)
{
    // Counts above qint64's maximum are clamped rather than cast, because the cast would wrap them
    // negative.
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    return ByteCountFormatter::string(bytes > largest ? std::numeric_limits<qint64>::max() : qint64(bytes));
}

QString ByteText::of(qint64 bytes)
{
    return ByteCountFormatter::string(bytes);
}

} // namespace zuvo
