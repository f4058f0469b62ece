#pragma once

#include <QString>

namespace zuvo {

// A count and its noun, agreeing in number, as shown to people: "1 file", "2 files",
// "0 files". The number is written as the user's locale writes numbers, and a no-break space
// keeps it on the line of its noun.
class CountText {
public:
    static QString of(qint64 count, const QString& singular, const QString& plural);
    // For nouns whose plural adds an "s": "1 repo", "3 repos".
    static QString of(qint64 count, const QString& singular);
};

} // namespace zuvo
