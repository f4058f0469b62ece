/*
 * Formats the count in the default locale, joins the noun with a no-break space, and uses the
 * singular only for exactly 1.
 */
#include "Platform/CountText.h"

#include <QLocale>

namespace zuvo {

QString CountText::of(qint64 count, const QString& singular, const QString& plural)
{
    return QLocale().toString(count) + QChar(0x00A0) + (count == 1 ? singular : plural);
}

QString CountText::of(qint64 count, const QString& singular)
{
    return of(count, singular, singular + QLatin1Char('s'));
}

} // namespace zuvo
