/*
 * Turns a signed byte count into display text: number() formats a scaled value and trims its
 * zeros, and ByteCountFormatter::string() picks the unit from kUnits, whose order and indexes give
 * each unit's power of 1000 and decimal count; the mask limits which units may be chosen.
 */
#include "Platform/ByteCountFormatter.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace zuvo {

namespace {

struct UnitInfo {
    unsigned flag;
    const char* name;
    int decimals;
};

constexpr std::array<UnitInfo, 7> kUnits{{
    {ByteCountFormatter::Bytes, "bytes", 0},
    {ByteCountFormatter::KB, "KB", 0},
    {ByteCountFormatter::MB, "MB", 1},
    {ByteCountFormatter::GB, "GB", 2},
    {ByteCountFormatter::TB, "TB", 2},
    {ByteCountFormatter::PB, "PB", 2},
    {ByteCountFormatter::EB, "EB", 2},
}};

// Writes `value` with `decimals` places, then drops trailing zeros and a bare point ("1.50"
// becomes "1.5", "2.00" becomes "2"); text without a point keeps its zeros, so "100" stays.
QString number(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

QString ByteCountFormatter::string(qint64 byteCount, unsigned allowedUnits)
{
    // An empty mask, or one with only unknown bits, counts as all units.
    if ((allowedUnits & AllUnits) == 0)
        allowedUnits = AllUnits;
    const bool negative = byteCount < 0;
    const double magnitude = std::fabs(double(byteCount));
    const QString sign = negative ? QStringLiteral("-") : QString();

    int smallest = -1;
    for (size_t i = 0; i < kUnits.size(); ++i) {
        if (allowedUnits & kUnits[i].flag) {
            smallest = int(i);
            break;
        }
    }

    // Zero shows "0 KB" when bytes and kilobytes are both allowed, and otherwise the smallest
    // allowed unit, as in "0 MB".
    if (byteCount == 0) {
        const int shown = kUnits[size_t(smallest)].flag == Bytes && (allowedUnits & KB) ? 1 : smallest;
        return QStringLiteral("0 %1").arg(QLatin1String(kUnits[size_t(shown)].name));
    }

    // The largest allowed unit in which the value is at least 1; a value that rounds up to
    // 1000 of that unit moves to the next one ("1 MB", not "1000 KB").
    const auto rounded = [&](int index) {
        const double factor = std::pow(10.0, kUnits[size_t(index)].decimals);
        return std::round(magnitude / std::pow(1000.0, double(index)) * factor) / factor;
    };
    int chosen = smallest;
    for (size_t i = 0; i < kUnits.size(); ++i) {
        if ((allowedUnits & kUnits[i].flag) && magnitude / std::pow(1000.0, double(i)) >= 1.0)
            chosen = int(i);
    }
    // For example, 999,999 bytes picks KB (999.999), which rounds to 1000, so MB is taken and
    // shows "1 MB".
    for (size_t next = size_t(chosen) + 1; next < kUnits.size() && rounded(chosen) >= 1000.0; ++next) {
        if (allowedUnits & kUnits[next].flag)
            chosen = int(next);
    }

    const UnitInfo& unit = kUnits[size_t(chosen)];
    const double scaled = magnitude / std::pow(1000.0, double(chosen));
    // Bytes are written whole, with "byte" only for exactly 1.
    if (unit.flag == Bytes) {
        const qint64 whole = qint64(magnitude);
        return sign + QString::number(whole) + (whole == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    return sign + number(scaled, unit.decimals) + QLatin1Char(' ') + QLatin1String(unit.name);
}

} // namespace zuvo
