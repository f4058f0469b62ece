#include "Platform/CodePointOrder.h"

#include <algorithm>

namespace zuvo {

namespace {

// Moves surrogates above the rest of the basic plane so that code units compare as code points.
char16_t codePointRank(char16_t unit)
{
    if (unit >= 0xD800 && unit < 0xE000)
        return char16_t(unit + 0x2000);
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    return unit;
}

} // namespace

bool codePointLess(QStringView a, QStringView b)
{
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](QChar x, QChar y) {
        return codePointRank(x.unicode()) < codePointRank(y.unicode());
    });
}

} // namespace zuvo
