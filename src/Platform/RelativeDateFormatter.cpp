/*
 * Turns the signed seconds between two moments into short text by walking a table of units from
 * largest to smallest and taking the first that fits at least once, in the future or the past.
 */
#include "Platform/RelativeDateFormatter.h"

#include <array>

namespace zuvo {

namespace {

struct RelativeUnit {
    qint64 seconds;
    const char* one;
    const char* many;
};

constexpr qint64 kDay = 86'400;

constexpr std::array<RelativeUnit, 7> kRelativeUnits{{
    {365 * kDay, "yr.", "yr."},
    {30 * kDay, "mo.", "mo."},
    {7 * kDay, "wk.", "wk."},
    {kDay, "day", "days"},
    {3'600, "hr.", "hr."},
    {60, "min.", "min."},
    {1, "sec.", "sec."},
}};

} // namespace

QString RelativeDateFormatter::shortText(const QDateTime& date, const QDateTime& reference)
{
    // secsTo is positive when `date` lies after `reference`, so a later date reads "in ..."; e.g.
    // 90 seconds ahead: 90/3600 is 0, 90/60 is 1, giving "in 1 min.".
    const qint64 difference = reference.secsTo(date);
    const qint64 distance = difference < 0 ? -difference : difference;
    for (const RelativeUnit& unit : kRelativeUnits) {
        const qint64 count = distance / unit.seconds;
        if (count < 1)
            continue;
        const QString amount = QString::number(count) + QLatin1Char(' ')
            + QString::fromLatin1(count == 1 ? unit.one : unit.many);
        return difference > 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return QStringLiteral("now");
}

} // namespace zuvo
