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
    // pattern that is an absolute path matches only as a whole path (PathPrefix::startsPathAt)
    // ending where a component ends (PathPrefix::endsComponentAt): "/home/ann" rewrites neither
    // "/home/anne" nor "/mnt/old/home/ann", but "<dir>/home/ann</dir>", "${D:-/home/ann}" and
    // "file:///home/ann/x"; it also matches as JSON writes it with every "/" escaped,
    // "\/home\/ann", whose replacement is escaped alike.
    QString apply(const QString& text) const;
    // The same, counting the replacements made.
    QString apply(const QString& text, qsizetype* replacements) const;

    // An absolute path without a trailing "/": matched as a whole path.
    bool isPath() const;

    static void fields(auto& self, auto&& visit)
    {
        visit("pattern", self.pattern);
        visit("replacement", self.replacement);
    }

    bool operator==(const PathRewriteRule&) const = default;
};

} // namespace zuvo
