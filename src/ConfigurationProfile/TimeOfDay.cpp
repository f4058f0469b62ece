/*
 * Parses "H:M" text into a TimeOfDay. It checks each piece character by character before
 * converting it, then checks the hour and minute ranges.
 */
#include "ConfigurationProfile/TimeOfDay.h"

#include <QStringList>

namespace zuvo {

namespace {

std::optional<int> wholeNumber(const QString& piece)
{
    qsizetype start = 0;
    if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-')))
        start = 1;
    // A lone "+" or "-" has no digits and is rejected.
    if (start == piece.size())
        return std::nullopt;
    for (qsizetype i = start; i < piece.size(); ++i) {
        if (piece[i] < QLatin1Char('0') || piece[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    // The digit check already rejects spaces, letters and other forms. toInt still fails when the
    // digits overflow an int, such as eleven nines, and that gives nothing too.
    bool ok = false;
    const int value = piece.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

std::optional<TimeOfDay> TimeOfDay::parse(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto hour = wholeNumber(pieces[0]);
    const auto minute = wholeNumber(pieces[1]);
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59)
        return std::nullopt;
    return TimeOfDay{*hour, *minute};
}

} // namespace zuvo
