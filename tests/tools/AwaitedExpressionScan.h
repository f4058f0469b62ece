#pragma once

#include <QList>
#include <QString>

namespace zuvo::test {

// Finds, in C++ source text, what GCC 12 builds wrongly in a full-expression that contains
// co_await: an object initialised member by member (in braces, or a lambda that copies what it
// captures) and a choice between values (?:). The compiler gives each member, and each value of
// a choice, a place of its own in the coroutine frame, copies it bit for bit into the object it
// belongs to and then destroys both, so that what the member holds is released twice; of a
// choice it makes both values. Such a thing is made in a statement of its own before the
// co_await instead.
//
// The scan reads tokens, not types: it names every brace, copying lambda and ?: in such an
// expression, also where the member has nothing to release, and misses an aggregate initialised
// with parentheses, which reads as a constructor call.
class AwaitedExpressionScan {
public:
    struct Finding {
        int line = 0;
        QString what;

        bool operator==(const Finding&) const = default;
    };

    // In the order of the source.
    static QList<Finding> find(const QString& source);
};

} // namespace zuvo::test
