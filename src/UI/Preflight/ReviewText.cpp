/*
 * Formats the review's figures as text: counts with the locale's grouping, a file count with its
 * size, category names, rough durations, and a connection type's name and symbol name. All the
 * functions are static and keep no state.
 */
#include "UI/Preflight/ReviewText.h"

#include "DataCategories/DataCategory.h"
#include "Platform/CountText.h"
#include "UI/Components/ByteText.h"

#include <QLocale>

namespace zuvo {

QString ReviewText::count(qint64 value)
{
    return QLocale().toString(value);
}

QString ReviewText::filesAndSize(qint64 files, qint64 bytes)
{
    return CountText::of(files, tr("file")) + QStringLiteral(" · ") + ByteText::of(bytes);
}

QString ReviewText::categoryName(const QString& categoryID)
{
    // The developer tools are appended so their identifier finds a name too; the first match wins,
    // and an unknown identifier comes back as it is.
    QList<DataCategory> catalogue = DataCategory::allCategories();
    catalogue.append(DataCategory::engineeringTools());
    for (const DataCategory& category : catalogue) {
        if (category.id == categoryID)
            return category.displayName;
    }
    return categoryID;
}

QString ReviewText::estimate(qint64 seconds)
{
    // Each unit rounds down: 90 gives "~1 min"; 5400 gives hours 1 and minutes 90 % 60 = 30, so
    // "~1 h 30 min"; 7200 gives "~2 h".
    if (seconds < 60)
        return QStringLiteral("~") + QString::number(seconds) + QStringLiteral("s");
    if (seconds < 3600)
        return QStringLiteral("~") + QString::number(seconds / 60) + tr(" min");
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    if (minutes == 0)
        return QStringLiteral("~") + QString::number(hours) + tr(" h");
    return QStringLiteral("~") + QString::number(hours) + tr(" h ") + QString::number(minutes) + tr(" min");
}

QString ReviewText::transport(ConnectionType type)
{
    switch (type) {
    case ConnectionType::wifi:
        return tr("Wi-Fi");
    case ConnectionType::ethernet:
        return tr("Ethernet");
    case ConnectionType::thunderbolt:
        return tr("Thunderbolt");
    }
    // Reached only by a value outside the enum, which gets an empty name.
    return {};
}

QString ReviewText::transportSymbol(ConnectionType type)
{
    switch (type) {
    case ConnectionType::wifi:
        return QStringLiteral("wifi");
    case ConnectionType::ethernet:
        return QStringLiteral("cable.connector");
    case ConnectionType::thunderbolt:
        return QStringLiteral("bolt.fill");
    }
    return {};
}

} // namespace zuvo
