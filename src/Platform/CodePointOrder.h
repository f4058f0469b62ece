#pragma once

#include <QStringView>

namespace zuvo {

// Orders texts by their Unicode code points, as the peers' and the file formats' plain string
// comparison does. Comparing UTF-16 units alone would put characters beyond the basic plane
// (stored as surrogates) before those from U+E000 to U+FFFF.
bool codePointLess(QStringView a, QStringView b);

} // namespace zuvo
