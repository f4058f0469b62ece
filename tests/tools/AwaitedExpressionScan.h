#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zuvo::test {

// Finds, in C++ source text, what GCC 12 builds wrongly in a full-expression that contains
// co_await or co_yield: an object initialised member by member (in braces, in parentheses when it
// is an aggregate, or a lambda that copies what it captures) and a choice between values (?:).
// The compiler gives each member, and each value of a choice, a place of its own in the coroutine
// frame, copies it bit for bit into the object it belongs to and then destroys both, so that what
// the member holds is released twice; of a choice it makes both values. Such a thing is made in a
// statement of its own before the co_await instead.
//
// The scan reads tokens, not types: it names every brace, copying lambda and ?: in such an
// expression, also where the member has nothing to release. What the expression holds without
// showing it is named from what the scan learnt of the sources (Knowledge): an aggregate
// initialised with parentheses, a call that leaves out a default argument made so, and a macro
// whose text holds braces or ?:.
class AwaitedExpressionScan {
public:
    struct Finding {
        int line = 0;
        QString what;

        bool operator==(const Finding&) const = default;
    };

    // What the sources define that hides such a form behind a name.
    struct Knowledge {
        // Types without a constructor of their own: aggregates (unless a base or a virtual
        // function makes them otherwise, which the scan does not tell).
        QSet<QString> aggregates;
        // Macros whose text holds braces or ?:.
        QSet<QString> macros;
        // A parameter's default argument, as its declaration reads, to be judged once every
        // aggregate is known.
        struct DefaultArgument {
            QString function;
            // The class it is declared in; empty for a free function.
            QString scope;
            // The parameter's place in the list, from 0.
            int index = 0;
            // The types the default argument builds: names followed by `(` or `{` in it, and the
            // parameter's own type when it is built in braces (`const Options& o = {}`).
            QStringList built;
            // It holds ?:.
            bool choice = false;
        };
        QList<DefaultArgument> defaults;
        // The member functions each class declares, by name: a call of one through an object may
        // be any of them.
        QMultiHash<QString, QString> members;

        // Learns what `source` defines.
        void learn(const QString& source);
    };

    // In the order of the source; `known` adds what other sources define.
    static QList<Finding> find(const QString& source, const Knowledge& known = {});
};

} // namespace zuvo::test
