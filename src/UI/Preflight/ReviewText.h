#pragma once

#include "Platform/ConnectionType.h"

#include <QCoreApplication>
#include <QString>

namespace zuvo {

// How the review of the pre-flight report writes its figures.
class ReviewText {
    Q_DECLARE_TR_FUNCTIONS(zuvo::ReviewText)

public:
    // With the locale's grouping: 14,231.
    static QString count(qint64 value);
    // "14,231 files · 2.3 GB".
    static QString filesAndSize(qint64 files, qint64 bytes);
    // The catalogue's name of a category, the developer tools included; the identifier itself
    // when the catalogue has none.
    static QString categoryName(const QString& categoryID);
    // Whole seconds, rounded down to the unit shown: "~45s", "~59 min", "~1 h", "~1 h 30 min".
    static QString estimate(qint64 seconds);
    static QString transport(ConnectionType type);
    static QString transportSymbol(ConnectionType type);
};

} // namespace zuvo
