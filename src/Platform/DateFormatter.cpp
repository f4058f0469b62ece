#include "Platform/DateFormatter.h"

namespace zuvo {

namespace {

// A two-digit year becomes a four-digit one; other fields stay as the locale has them.
QString withFullYear(const QString& format)
{
    QString out;
    for (qsizetype i = 0; i < format.size();) {
        if (format.at(i) == QLatin1Char('\'')) {
            // Quoted literal text, copied unchanged.
            const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype stop = end < 0 ? format.size() : end + 1;
            out += format.mid(i, stop - i);
            i = stop;
            continue;
        }
        if (format.at(i) != QLatin1Char('y')) {
            out += format.at(i++);
            continue;
        }
        qsizetype run = 0;
        while (i + run < format.size() && format.at(i + run) == QLatin1Char('y'))
            ++run;
        out += QString(run == 2 ? 4 : run, QLatin1Char('y'));
        i += run;
    }
    return out;
}

QString numericDateFormat(const QLocale& locale)
{
    // The C locale's own short form names the month; its numeric form is the POSIX one.
    if (locale.language() == QLocale::C)
        return QStringLiteral("MM/dd/yyyy");
    return withFullYear(locale.dateFormat(QLocale::ShortFormat));
}

QString shortTimeFormat(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return QStringLiteral("HH:mm");
    return locale.timeFormat(QLocale::ShortFormat);
}

} // namespace

QString DateFormatter::numericDate(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, numericDateFormat(locale));
}

QString DateFormatter::numericDateTime(const QDateTime& dateTime, const QLocale& locale)
{
    return numericDate(dateTime.date(), locale) + QStringLiteral(", ") + locale.toString(dateTime.time(), shortTimeFormat(locale));
}

QString DateFormatter::fileNameStamp(const QDate& date, const QLocale& locale)
{
    return numericDate(date, locale).replace(QLatin1Char('/'), QLatin1Char('-'));
}

} // namespace zuvo
