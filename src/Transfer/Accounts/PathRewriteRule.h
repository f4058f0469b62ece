#pragma once

#include "Platform/Json.h"

#include <QString>

namespace zuvo {

// One replacement of an old-account path by its new-account form.
struct PathRewriteRule {
    // The text to find, literally and case-sensitively.
    QString pattern;
    QString replacement;

    // `text` with every occurrence of the pattern replaced, left to right, non-overlapping. A
    // pattern that is an absolute path matches only where a whole path component ends after
    // it, so "/home/ann" never rewrites inside "/home/anne".
    QString apply(const QString& text) const;
    // The same, counting the replacements made.
    QString apply(const QString& text, qsizetype* replacements) const;

    static void fields(auto& self, auto&& visit)
    {
        visit("pattern", self.pattern);
        visit("replacement", self.replacement);
    }

    bool operator==(const PathRewriteRule&) const = default;
};

} // namespace zuvo
