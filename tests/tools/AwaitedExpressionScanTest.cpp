// No source of the project holds what GCC 12 builds wrongly in an expression that awaits, and the
// scan that keeps it so names every form this compiler gets wrong. This file holds those forms on
// purpose and is the one the scan of the sources passes over.

#include "tools/AwaitedExpressionScan.h"

#include "support/QtPrinters.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <set>

namespace zuvo {
namespace {

using test::AwaitedExpressionScan;

// Each object's life by its address: a destruction where no object lives is one too many.
struct Lives {
    // Addresses of the Tracked objects that have been constructed and not yet destroyed.
    std::set<const void*> live;
    // Counts each construction at an address that is already live and each destruction at an
    // address that is not live. The first test sets it back to 0 before each form.
    int faults = 0;
};
// Shared by every Tracked. After each form the first test resets live to hold only the outer
// lvalue, so objects left over from one form are not counted against the next.
Lives g_lives;

// Each constructor, the copy constructor included, registers the object's address, and the
// destructor removes it. Suppose a Holder's member is copied bit for bit to a new address and then
// both copies are destroyed. The copy was never registered, so its destruction finds no entry and
// faults becomes 1.
struct Tracked {
    Tracked() { born(); }
    Tracked(const Tracked&) { born(); }
    // Assignment registers nothing, because the object being assigned to is already live.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked()
    {
        // erase returns 0 when this address was never registered or has already been destroyed.
        if (g_lives.live.erase(this) == 0)
            ++g_lives.faults;
    }
    void born()
    {
        // insert's second is false when this address is already live, meaning it was constructed
        // twice with no destruction in between.
        if (!g_lives.live.insert(this).second)
            ++g_lives.faults;
    }
    // Something to copy bit for bit.
    int value = 1;
};

// An aggregate: its member is initialised in place. What the scan learns of these definitions is
// kDefinitions, the same text.
struct Holder {
    // Holder{lvalue} initialises this member in place through Tracked's copy constructor.
    Tracked tracked;
};

// A coroutine that runs to its end at once.
struct Task {
    // Every suspend point is suspend_never. The coroutine therefore runs to its end and frees its
    // frame inside the call, so every destruction has happened before g_lives is read.
    struct promise_type {
        // The Task holds no handle, so there is nothing to resume or destroy afterwards.
        Task get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        // Accepts any yielded value, so co_yield of a Holder, a Tracked or a choice all compile.
        template<typename T>
        std::suspend_never yield_value(T&&) noexcept
        {
            return {};
        }
        void unhandled_exception() { std::terminate(); }
    };
};

// await_ready returns true, so the coroutine never suspends and await_suspend is never called.
// await_resume gives an int so that a co_await can stand as the left operand of a comma.
struct Ready {
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) noexcept {}
    int await_resume() const noexcept { return 1; }
};

// Takes its argument by reference, so a temporary built in the call lives until the end of the
// full-expression that awaits.
template<typename T>
Ready take(const T&)
{
    return {};
}

// The `= {}` builds a Holder in braces at each call that leaves the argument out. takeHolder()
// therefore hides a brace initialisation inside the awaited expression.
Ready takeHolder(const Holder& holder = {})
{
    return take(holder);
}

// `choose` is looked up where the macro is expanded, which is the run lambda's parameter.
#define CHOOSE(a, b) (choose ? (a) : (b))
#define HOLD(x) Holder{x}

// The scan sees each form alone, wrapped in a function with none of these definitions. It knows
// them only from this text, which must therefore read as the definitions above do.
const char* const kDefinitions = R"(
struct Holder {
    Tracked tracked;
};
Ready takeHolder(const Holder& holder = {});
#define CHOOSE(a, b) (choose ? (a) : (b))
#define HOLD(x) Holder{x}
)";

// A statement in a coroutine, as the scan reads it and as this compiler builds it.
struct Form {
    // The statement as written in FORM, with `;` appended.
    const char* source;
    // A lambda without captures, which converts to this function pointer.
    Task (*run)(const Tracked& lvalue, bool choose);
    // The sources use it in place of the others.
    bool rewrite;
};

// The statement is both turned into a string and compiled inside a coroutine lambda, so the text
// that is scanned and the code that is run cannot differ. The casts keep forms that use only one
// parameter free of unused-parameter warnings.
#define FORM(rewrite, ...)                                                                                             \
    Form                                                                                                               \
    {                                                                                                                  \
        #__VA_ARGS__ ";", [](const Tracked& lvalue, bool choose) -> Task {                                             \
            (void)lvalue;                                                                                              \
            (void)choose;                                                                                              \
            __VA_ARGS__;                                                                                               \
            co_return;                                                                                                 \
        },                                                                                                             \
            rewrite                                                                                                    \
    }

// A rewrite must neither destroy an object twice nor be named. A form that is not a rewrite must
// be named only when this compiler really destroys twice, so a form it builds correctly passes
// whether named or not.
TEST(AwaitedExpressionScan, NamesEveryFormThatThisCompilerDestroysTwiceAndNoneOfTheirRewrites)
{
    const Form forms[] = {
        FORM(false, co_await take(Holder{lvalue})),
        FORM(false, co_await take(Holder{})),
        FORM(false, co_await take([lvalue] {})),
        FORM(false, co_await take([copy = lvalue] {})),
        FORM(false, co_await take(choose ? Tracked() : lvalue)),
        FORM(false, const Holder holder{(co_await take(lvalue), lvalue)}),
        FORM(false, co_await take(Holder(lvalue))),
        FORM(false, co_await takeHolder()),
        FORM(false, co_await take(CHOOSE(Tracked(), lvalue))),
        FORM(false, co_await take(HOLD(lvalue))),
        FORM(false, co_yield Holder{lvalue}),
        FORM(false, co_yield choose ? Tracked() : lvalue),
        FORM(true, co_await take(lvalue)),
        FORM(true, co_await take(Tracked(lvalue))),
        FORM(true, const Holder holder{lvalue}; co_await take(holder)),
        FORM(true, const auto copying = [lvalue] {}; co_await take(copying)),
        FORM(true, const Tracked chosen = choose ? Tracked() : lvalue; co_await take(chosen)),
        FORM(true, co_await take([&lvalue] {})),
        FORM(true, const Holder holder(lvalue); co_await take(holder)),
        FORM(true, const Holder holder{}; co_await takeHolder(holder)),
        FORM(true, const Holder holder = HOLD(lvalue); co_yield holder),
    };
    AwaitedExpressionScan::Knowledge known;
    known.learn(QString::fromLatin1(kDefinitions));
    // Lives through the whole loop. Its address is the one entry live should hold after each form.
    const Tracked lvalue;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.source);
        g_lives.faults = 0;
        // With choose true, each ?: takes its first value, Tracked().
        form.run(lvalue, true);
        // A size other than 1 means some object was left registered or lvalue's own entry was
        // erased. Either way the object lives were unbalanced.
        const bool destroyedTwice = g_lives.faults > 0 || g_lives.live.size() != 1;
        g_lives.live = {&lvalue};
        const QString coroutine = QStringLiteral("Task f(const Tracked& lvalue, bool choose)\n{\n    ")
            + QString::fromLatin1(form.source) + QStringLiteral("\n    co_return;\n}\n");
        const bool named = !AwaitedExpressionScan::find(coroutine, known).isEmpty();
        if (form.rewrite) {
            EXPECT_FALSE(destroyedTwice) << "a rewrite this compiler gets wrong";
            EXPECT_FALSE(named);
        } else if (destroyedTwice) {
            EXPECT_TRUE(named) << "this compiler destroys an object of it twice";
        }
    }
}

TEST(AwaitedExpressionScan, ReadsEachStatementThatAwaitsAsAWhole)
{
    using Finding = AwaitedExpressionScan::Finding;
    // These texts must equal the scan's own words, since Finding compares `what` with ==.
    const QString braces = QStringLiteral("an object initialised in braces");
    const QString lambda = QStringLiteral("a lambda that copies what it captures");
    const QString choice = QStringLiteral("a choice between values (?:)");
    const QString aggregate = QStringLiteral("an aggregate initialised in parentheses");
    const QString defaultArgument = QStringLiteral("a default argument initialised in braces or ?:");
    const QString macro = QStringLiteral("a macro that holds braces or ?:");
    struct Case {
        const char* name;
        const char* source;
        QList<Finding> found;
    };
    // Example: in the for case, Item i{} and i = Item{} sit in parts of the head that hold no
    // co_await. They are read apart from `co_await more()`, so nothing is named.
    const Case cases[] = {
        {"a statement over lines", "x = co_await ask(a,\n    Request{b});", {{2, braces}}},
        {"the initialiser of a variable", "const Reply reply{\n    co_await ask()};", {{1, braces}}},
        {"a condition", "if (co_await ask(c ? 1 : 2))\n    f({});", {{1, choice}}},
        {"a for's head, part by part", "for (Item i{}; co_await more(); i = Item{})\n    {}", {}},
        {"a co_return", "co_return Placing{co_await state()};", {{1, braces}}},
        {"a lambda's captures, not its body", "co_await run([a, &b]() -> Task<> {\n    X x{};\n    co_await y;\n});",
         {{1, lambda}}},
        {"a lambda's own statement that awaits", "run([a] {\n    co_await y(Z{});\n});", {{2, braces}}},
        {"captures by reference and this", "co_await run([&, this] {});\nco_await run([&a, this] {});", {}},
        {"captures by copy", "co_await run([=] {});\nco_await run([*this] {});", {{1, lambda}, {2, lambda}}},
        {"a subscript, an attribute and a structured binding",
         "const auto [a, b] = co_await pair(v[0]);\n[[maybe_unused]] int c = co_await one();", {}},
        {"statements before and after", "Request r{a};\nco_await ask(r);\nReply s{b};", {}},
        {"blocks around", "switch (k) {\ncase Kind::a: {\n    co_await ask();\n    break;\n}\n}", {}},
        {"after a block of an earlier statement", "if (a) {\n    b = T{};\n}\nco_await ask();", {}},
        {"a lambda's body before the co_await",
         "connect(x, [a] { f(); }, co_await ask());", {{1, lambda}}},
        {"comments, strings and directives",
         "// co_await x(T{});\n#define A co_await x(T{})\nco_await log(\"{?}\", '{');\n/* co_await y{} */", {}},
        {"a raw string", "co_await send(R\"(\n{\"a\": 1 ? 2 : 3}\n)\");\nco_await ask(T{});", {{4, braces}}},
        {"the operator that makes an awaiter", "Awaiter operator co_await() { return Awaiter{m_state}; }", {}},
        {"a definition's braces", "struct A { int a = co_await b; };", {}},
        {"a co_yield", "co_yield Item{a};\nco_yield b ? c : d;\nco_yield e;", {{1, braces}, {2, choice}}},
        {"an aggregate in parentheses",
         "struct P {\n    int a;\n};\ntemplate<typename T>\nstruct Box {\n    T t;\n};\n"
         "co_await ask(P(1), Box<int>(2));\nco_await x.P(1);",
         {{8, aggregate}}},
        {"a constructor, an inherited one or a virtual function make no aggregate",
         "struct Q {\n    explicit Q(int);\n};\nstruct R : Q {\n    using Q::Q;\n};\n"
         "struct S {\n    virtual int f();\n};\nco_await ask(Q(1), R(2), S());",
         {}},
        {"a call that leaves out a default argument built so",
         "struct P {\n    int a;\n};\nTask<> ask(int a, const P& p = {}, int b = c ? 1 : 2);\n"
         "Task<> tell(QList<int> l = {});\nco_await ask(1);\nco_await ask(1, p);\nco_await ask(1, p, 3);\n"
         "co_await tell();",
         {{6, defaultArgument}, {7, defaultArgument}}},
        {"a member call that may be another class's function of the name",
         "struct P {\n    int a;\n};\nstruct A {\n    Task<> start(const P& p = {});\n};\nstruct B {\n    Task<> start();\n};\n"
         "co_await b->start();\nco_await A::start();\nco_await a.start(p);",
         {{11, defaultArgument}}},
        {"macros that hold braces or a choice",
         "#define PICK(a) (a ? 1 : 2)\n#define MAKE(a) \\\n    P{a}\n#define PLAIN(a) f(a)\n"
         "co_await ask(PICK(x));\nco_await ask(MAKE(x), PLAIN(y));",
         {{5, macro}, {6, macro}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QList equality also compares order, so findings must come in source order.
        EXPECT_EQ(AwaitedExpressionScan::find(QString::fromUtf8(c.source)), c.found) << c.source;
    }
}

TEST(AwaitedExpressionScan, FindsNothingInTheSources)
{
    // What every source defines counts in every other.
    QHash<QString, QString> sources;
    AwaitedExpressionScan::Knowledge known;
    for (const char* folder : {"src", "tests"}) {
        // ZUVO_SOURCE_DIR must expand to a string literal, since it is joined to "/" by literal
        // concatenation.
        QDirIterator files(QStringLiteral(ZUVO_SOURCE_DIR "/") + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // This file holds the wrong forms on purpose.
            if (path.endsWith(QLatin1String("/AwaitedExpressionScanTest.cpp")))
                continue;
            QFile file(path);
            // ASSERT stops the test here rather than scanning with a file left unlearnt.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QString source = QString::fromUtf8(file.readAll());
            known.learn(source);
            sources.insert(path, source);
        }
    }
    QStringList found;
    // A QHash has no set order, so the sort below keeps the failure message the same from run to
    // run.
    for (auto source = sources.cbegin(); source != sources.cend(); ++source) {
        for (const AwaitedExpressionScan::Finding& finding : AwaitedExpressionScan::find(source.value(), known))
            found.append(QStringLiteral("%1:%2: %3").arg(source.key()).arg(finding.line).arg(finding.what));
    }
    found.sort();
    // An empty list means no source holds a form the scan names.
    EXPECT_EQ(found, QStringList()) << "make it in a statement of its own before the co_await";
}

} // namespace
} // namespace zuvo
