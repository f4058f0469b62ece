#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace zuvo {

// Dates as the user's locale writes them in numbers. The year always has four digits
// ("12/13/2026" in US English, "13.12.2026" in German); the C locale writes month/day/year
// with a 24-hour time.
class DateFormatter {
public:
    static QString numericDate(const QDate& date, const QLocale& locale = QLocale());
    // The numeric date and the short time of day, as given (no time zone is converted):
    // "12/13/2026, 3:04 PM".
    static QString numericDateTime(const QDateTime& dateTime, const QLocale& locale = QLocale());
    // The date part of a generated file's name: the numeric date with every "/" replaced by
    // "-", so it names no folder ("12-13-2026"); other separators stay.
    static QString fileNameStamp(const QDate& date, const QLocale& locale = QLocale());
};

} // namespace zuvo
