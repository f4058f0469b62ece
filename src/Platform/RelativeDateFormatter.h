#pragma once

#include <QDateTime>
#include <QString>

namespace zuvo {

// How far a moment lies from another, as people say it in short: the largest whole unit, cut
// not rounded ("in 6 days", "in 1 wk.", "in 3 hr.", "2 min. ago"); under a second is "now".
class RelativeDateFormatter {
public:
    static QString shortText(const QDateTime& date, const QDateTime& reference);
};

} // namespace zuvo
