/*
 * Scans C++ source text for co_await and co_yield and reports, by line, certain constructs in the
 * full-expression that holds each one: a lambda that captures by copy, a brace initialiser, ?:, a
 * macro whose body holds braces or ?:, an aggregate built in parentheses, and a call that leaves
 * out a default argument built in braces or ?:. A hand-written tokenizer turns the source into
 * tokens. Knowledge::learn gathers macro names, aggregate class names, member functions per class
 * and default arguments, and Scan merges these with what the caller passes. Scan pairs all
 * brackets once, then widens each suspension to its statement and walks that statement's tokens.
 */
#include "tools/AwaitedExpressionScan.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace zuvo::test {

namespace {

// One token's text and the 1-based line it starts on; each finding takes its line from here.
struct Token {
    QString text;
    int line = 0;
};

bool isWord(const QString& text)
{
    // True for identifiers and keywords; numbers, punctuators and the empty text returned for
    // out-of-range lookups all fail.
    return !text.isEmpty() && (text.front().isLetter() || text.front() == QLatin1Char('_'));
}

// The tokens of the source without comments and preprocessor lines; every string or character
// literal is one token `"`.
std::vector<Token> tokensOf(const QString& s)
{
    std::vector<Token> out;
    const qsizetype n = s.size();
    // Returns a null QChar past the end, so looking one or two characters ahead never reads out of
    // range.
    const auto at = [&](qsizetype k) { return k < n ? s[k] : QChar(); };
    int line = 1;
    // A `#` starts a directive only while nothing but space has come before it on the line.
    bool lineStart = true;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char('\n')) {
            ++line;
            ++i;
            lineStart = true;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('#') && lineStart) {
            // A directive runs to the end of its line, and a backslash-newline continues it; each
            // continued line is still counted so later tokens keep their line numbers.
            while (i < n && s[i] != QLatin1Char('\n')) {
                if (s[i] == QLatin1Char('\\') && at(i + 1) == QLatin1Char('\n')) {
                    ++line;
                    ++i;
                }
                ++i;
            }
            continue;
        }
        // Anything other than space, a comment included, ends the line's start, so a later `#` on
        // that line becomes an ordinary token.
        lineStart = false;
        if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('/')) {
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            i += 2;
            while (i < n && !(s[i] == QLatin1Char('*') && at(i + 1) == QLatin1Char('/'))) {
                if (s[i] == QLatin1Char('\n'))
                    ++line;
                ++i;
            }
            i += 2;
            continue;
        }
        qsizetype literal = -1;
        if (c.isLetter() || c == QLatin1Char('_')) {
            qsizetype j = i;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('_')))
                ++j;
            const QString word = s.mid(i, j - i);
            const QChar next = at(j);
            // Raw string: the delimiter is the text between `"` and `(`, and the literal ends at
            // the first `)delim"` after the `(`. For example, `R"x(a)"b)x"` ends at `)x"`, not at
            // the `)"` inside it. With no `(` or no closing, the rest of the source is taken as
            // the literal. Newlines inside are counted.
            if (next == QLatin1Char('"') && word.endsWith(QLatin1Char('R'))
                && QStringList{"R", "u8R", "uR", "UR", "LR"}.contains(word)) {
                const qsizetype open = s.indexOf(QLatin1Char('('), j + 1);
                const QString close = QLatin1Char(')') + s.mid(j + 1, open - j - 1) + QLatin1Char('"');
                qsizetype end = open < 0 ? -1 : s.indexOf(close, open + 1);
                end = end < 0 ? n : end + close.size();
                out.push_back({QStringLiteral("\""), line});
                line += int(QStringView(s).mid(i, end - i).count(QLatin1Char('\n')));
                i = end;
                continue;
            }
            // An encoding prefix directly before a quote starts a literal at that quote; any other
            // word stays its own token.
            if ((next == QLatin1Char('"') || next == QLatin1Char('\''))
                && QStringList{"u8", "u", "U", "L"}.contains(word)) {
                literal = j;
            } else {
                out.push_back({word, line});
                i = j;
                continue;
            }
        }
        // An ordinary literal ends at its matching quote or at the end of the line. A backslash
        // skips the next character, so `"a\"b"` stays one token. Its contents never reach the
        // token stream, so braces or `?` inside strings are never reported.
        if (literal >= 0 || c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype start = literal >= 0 ? literal : i;
            const QChar quote = s[start];
            qsizetype j = start + 1;
            while (j < n && s[j] != quote && s[j] != QLatin1Char('\n')) {
                if (s[j] == QLatin1Char('\\'))
                    ++j;
                ++j;
            }
            out.push_back({QStringLiteral("\""), line});
            i = j + 1;
            continue;
        }
        // Numbers, including forms like `.5`, stay one token across letters, digits, dots,
        // underscores, digit separators (`1'000`) and the sign after an exponent letter (`1e+5`,
        // `0x1p-3`).
        if (c.isDigit() || (c == QLatin1Char('.') && at(i + 1).isDigit())) {
            qsizetype j = i + 1;
            while (j < n
                   && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('.') || s[j] == QLatin1Char('_')
                       || (s[j] == QLatin1Char('\'') && at(j + 1).isLetterOrNumber())
                       || ((s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))
                           && QStringLiteral("eEpP").contains(s[j - 1]))))
                ++j;
            out.push_back({s.mid(i, j - i), line});
            i = j;
            continue;
        }
        // Only these five are joined. Every other operator comes out one character per token, so
        // `>>` is two `>` and `==` is two `=`; the angle-depth and assignment checks below work on
        // these single tokens.
        static const QStringList kLong{QStringLiteral("..."), QStringLiteral("::"), QStringLiteral("->"),
                                       QStringLiteral("&&"), QStringLiteral("||")};
        qsizetype length = 1;
        for (const QString& punctuator : kLong) {
            if (QStringView(s).mid(i, punctuator.size()) == punctuator) {
                length = punctuator.size();
                break;
            }
        }
        out.push_back({s.mid(i, length), line});
        i += length;
    }
    return out;
}

// Whether the `=` at `i` assigns or gives a default, rather than being part of a comparison.
bool isAssignment(const std::vector<Token>& tokens, std::size_t i)
{
    // In `a == b` the first `=` is followed by `=` and the second follows one, so neither counts.
    // A `=` after any of these characters (`<=`, `!=`, `+=`, `|=` and so on) doesn't count either,
    // so only a plain `=`, as in `int x = 1`, is an assignment here.
    static const QSet<QString> kBefore{"=", "!", "<", ">", "+", "-", "*", "/", "%", "&", "|", "^"};
    return tokens[i].text == QLatin1String("=") && (i == 0 || !kBefore.contains(tokens[i - 1].text))
        && (i + 1 == tokens.size() || tokens[i + 1].text != QLatin1String("="));
}

// The index of the token that closes the bracket opened at `open`; the end when none does.
std::size_t closing(const std::vector<Token>& tokens, std::size_t open)
{
    // Counts all three bracket kinds together without checking that their kinds match; the opening
    // token itself raises the depth to 1. For `( a [ b ] )` the depth goes 1, 2, 1 and reaches 0
    // at `)`.
    int depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        const QString& t = tokens[i].text;
        if (t == QLatin1String("(") || t == QLatin1String("[") || t == QLatin1String("{"))
            ++depth;
        else if ((t == QLatin1String(")") || t == QLatin1String("]") || t == QLatin1String("}")) && --depth == 0)
            return i;
    }
    return tokens.size();
}

// The parts of the bracket opened at `open`, split at its own commas; angle brackets count only
// where `angles` says so of a part (in a declaration's type, not in what follows its `=`).
std::vector<std::pair<std::size_t, std::size_t>> partsOf(const std::vector<Token>& tokens, std::size_t open,
                                                         bool angles)
{
    // Each part is a half-open pair of token indices, [first, the comma or closing bracket). For
    // example, `(a, g(b, c), d)` gives three parts, because only commas at its own depth split.
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    const std::size_t close = closing(tokens, open);
    std::size_t first = open + 1;
    int depth = 0;
    int angle = 0;
    // Once a part's `=` is seen, `<` and `>` are comparisons again, so `int n = a < b, int m`
    // still splits at its comma; the flag is reset for each part.
    bool assigned = false;
    for (std::size_t i = open + 1; i < close; ++i) {
        const QString& t = tokens[i].text;
        if (t == QLatin1String("(") || t == QLatin1String("[") || t == QLatin1String("{"))
            ++depth;
        else if (t == QLatin1String(")") || t == QLatin1String("]") || t == QLatin1String("}"))
            --depth;
        else if (depth == 0 && angles && !assigned && t == QLatin1String("<"))
            ++angle;
        else if (depth == 0 && angles && !assigned && t == QLatin1String(">"))
            --angle;
        else if (depth == 0 && angle <= 0 && isAssignment(tokens, i))
            assigned = true;
        else if (depth == 0 && angle <= 0 && t == QLatin1String(",")) {
            parts.emplace_back(first, i);
            first = i + 1;
            assigned = false;
        }
    }
    // An empty `()` gives no parts, so a call without arguments counts as giving 0.
    if (first < close)
        parts.emplace_back(first, close);
    return parts;
}

class Scan {
public:
    Scan(const QString& source, const AwaitedExpressionScan::Knowledge& known)
        : m_tokens(tokensOf(source))
        , m_match(m_tokens.size(), -1)
        , m_parent(m_tokens.size(), -1)
        , m_block(m_tokens.size(), -1)
    {
        // Pairs brackets with a stack, where any closing kind closes the innermost open one.
        // m_parent holds the innermost opening bracket enclosing each token, and a closing bracket
        // gets the same parent as its opening. A closing bracket with nothing open, or an opening
        // bracket never closed, keeps -1 in m_match.
        std::vector<int> open;
        for (int i = 0; i < int(m_tokens.size()); ++i) {
            m_parent[i] = open.empty() ? -1 : open.back();
            const QString& t = text(i);
            if (t == QLatin1String("(") || t == QLatin1String("[") || t == QLatin1String("{")) {
                open.push_back(i);
            } else if (isClosing(i) && !open.empty()) {
                m_match[open.back()] = i;
                m_match[i] = open.back();
                open.pop_back();
                m_parent[i] = open.empty() ? -1 : open.back();
            }
        }
        // Merged with what this source declares itself, so the file's own structs, macros and
        // defaults count without being passed in.
        AwaitedExpressionScan::Knowledge all = known;
        all.learn(source);
        m_aggregates = all.aggregates;
        m_macros = all.macros;
        m_members = all.members;
        // A call must give every argument up to the last one whose default is built so.
        for (const AwaitedExpressionScan::Knowledge::DefaultArgument& argument : all.defaults) {
            // A default is kept when it uses ?: or names an aggregate followed by `(` or `{`. For
            // example, with Options an aggregate, `Options o = {}` is kept, but `int n = count()`
            // is kept only if count is an aggregate name.
            const bool built = argument.choice
                || std::any_of(argument.built.begin(), argument.built.end(),
                               [&](const QString& name) { return m_aggregates.contains(name); });
            if (built)
                m_builtDefaults.insert(argument.function, argument);
        }
    }

    QList<AwaitedExpressionScan::Finding> findings()
    {
        QList<AwaitedExpressionScan::Finding> found;
        for (int i = 0; i < int(m_tokens.size()); ++i) {
            // `operator co_await` declares the operator and is not a suspension. Several
            // suspensions in one statement inspect the same range and report the same findings
            // again; sorting by line and then unique drops repeats that end up next to each other.
            const bool suspends = text(i) == QLatin1String("co_await") || text(i) == QLatin1String("co_yield");
            if (suspends && previous(i) != QLatin1String("operator"))
                inspect(fullExpressionOf(i), found);
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

private:
    struct Range {
        // Inclusive token indices.
        int first;
        int last;
    };

    const QString& text(int i) const
    {
        // Out of range, the text is empty, so previous(0) and lookahead past the end equal no
        // keyword or punctuator.
        static const QString none;
        return i >= 0 && i < int(m_tokens.size()) ? m_tokens[size_t(i)].text : none;
    }
    const QString& previous(int i) const { return text(i - 1); }
    bool isOpening(int i) const
    {
        return text(i) == QLatin1String("(") || text(i) == QLatin1String("[") || text(i) == QLatin1String("{");
    }
    bool isClosing(int i) const
    {
        return text(i) == QLatin1String(")") || text(i) == QLatin1String("]") || text(i) == QLatin1String("}");
    }
    bool isControlHead(int open) const
    {
        static const QSet<QString> kControl{"if", "while", "switch", "for", "catch"};
        // Only a `(` directly after one of these keywords is a control head.
        return text(open) == QLatin1String("(") && kControl.contains(previous(open));
    }

    // A `[` that opens a lambda's captures, not a subscript, an attribute or a structured binding.
    bool isLambda(int i) const
    {
        // An unmatched `[` is never a lambda.
        if (text(i) != QLatin1String("[") || m_match[i] < 0)
            return false;
        const QString& before = previous(i);
        // `[[` on either side marks an attribute.
        if (before == QLatin1String("[") || text(i + 1) == QLatin1String("["))
            return false;
        const bool reference = before == QLatin1String("&") || before == QLatin1String("&&");
        // Structured bindings: `auto [a, b]`, `auto& [a, b]` and `auto&& [a, b]`.
        if (before == QLatin1String("auto") || (reference && text(i - 2) == QLatin1String("auto")))
            return false;
        static const QSet<QString> kBeforeExpression{"return", "co_return", "co_await", "co_yield", "throw", "case"};
        // An expression starts after these keywords, so `co_await [x] { ... }()` opens a lambda.
        if (kBeforeExpression.contains(before))
            return true;
        // After an operand it is a subscript.
        static const QSet<QString> kOperandEnd{")", "]", "\"", ">"};
        // For example, `v[0]` after a word and `f()[0]` after `)` are subscripts; after `(`, `,`,
        // `=` or `{` the `[` opens a lambda.
        return !(isWord(before) || kOperandEnd.contains(before) || (!before.isEmpty() && before.front().isDigit()));
    }

    // The `{` of the body of the lambda whose captures open at `i`; -1 when none follows.
    int lambdaBody(int i) const
    {
        // Steps over `(params)` and `[[attributes]]` as whole groups, and over single tokens such
        // as mutable, noexcept or `-> T`, until it reaches `{`. A `;` first means there is no
        // body. If a group is unmatched, k becomes 0 and the result is -1.
        int k = m_match[i] + 1;
        while (k < int(m_tokens.size()) && text(k) != QLatin1String("{")) {
            if (text(k) == QLatin1String(";"))
                return -1;
            k = (text(k) == QLatin1String("(") || text(k) == QLatin1String("[")) ? m_match[k] + 1 : k + 1;
            if (k <= 0)
                return -1;
        }
        return k < int(m_tokens.size()) ? k : -1;
    }

    // Whether the `{` at `i` opens a block of statements rather than an initialiser.
    bool isBlock(int i)
    {
        // Cached per brace, because the checks below ask about the same braces repeatedly and
        // recurse into parents.
        if (m_block[i] >= 0)
            return m_block[i] == 1;
        // After `)` comes a function or control body, after `]` a lambda without a parameter list,
        // after `;`, `}` or `:` a nested block or a labelled one, and after the other entries a
        // body that follows specifiers.
        static const QSet<QString> kBeforeBlock{")",  "]",        ";",     "}",        ":",        "else",
                                                "do", "try",      "mutable", "noexcept", "override", "final",
                                                "",   "constexpr", "const"};
        const QString& before = previous(i);
        bool block = false;
        if (kBeforeBlock.contains(before)) {
            block = true;
        } else if (before == QLatin1String("{")) {
            // A `{` directly inside another is a block when the outer one is a block or when it is
            // at top level, so the inner brace of `x{{1, 2}}` is an initialiser.
            block = m_parent[i] < 0 || isBlock(m_parent[i]);
        } else {
            // A trailing return type: `-> Type {`.
            int depth = 0;
            // For `[]() -> std::vector<int> {`, the walk back passes `>` (depth 1), int, `<`
            // (depth 0), vector, `::` and std, then reaches `->` at depth 0, so the brace is a
            // block. `x{1}` or `return {1}` walks back to a non-word and stays an initialiser.
            for (int j = i - 1; j >= 0; --j) {
                const QString& t = text(j);
                if (t == QLatin1String(">"))
                    ++depth;
                else if (t == QLatin1String("<"))
                    --depth;
                else if (t == QLatin1String("->") && depth == 0) {
                    block = true;
                    break;
                } else if (depth == 0 && !isWord(t) && t != QLatin1String("::") && t != QLatin1String("&")
                           && t != QLatin1String("&&") && t != QLatin1String("*"))
                    break;
            }
            // struct, class, union, enum and namespace definitions.
            static const QSet<QString> kDefinition{"struct", "class", "union", "enum", "namespace"};
            static const QSet<QString> kBeforeDefinition{";", "{", "}", "(", ")", "="};
            // For `struct A : public B {`, the walk back passes B, public and `:` and reaches
            // struct before any stopping token; `enum class E : int {` finds class. After `=`, the
            // walk stops at once.
            for (int j = i - 1; !block && j >= 0 && !kBeforeDefinition.contains(text(j)); --j)
                block = kDefinition.contains(text(j));
        }
        m_block[i] = block ? 1 : 0;
        return block;
    }

    // The full-expression that holds the co_await at `i`.
    Range fullExpressionOf(int i)
    {
        // Each enclosing bracket that is neither a block brace nor a control head belongs to the
        // expression, and low and high move out to it. In `x = h(co_await f());`, they become the
        // `(` and `)` of h, and the climb stops at the function body.
        int group = m_parent[i];
        int low = i;
        int high = i;
        while (group >= 0) {
            if ((text(group) == QLatin1String("{") && isBlock(group)) || isControlHead(group))
                break;
            low = group;
            high = m_match[group];
            group = m_parent[group];
        }
        // Trimmed to the `;`-separated clause: in `for (int i = 0; i < co_await n(); ++i)` only `i
        // < co_await n()` is kept, while in `if (co_await ready())` the whole condition is kept.
        if (group >= 0 && text(group) == QLatin1String("(")) {
            // A condition, or a part of a for's head.
            int first = low;
            while (first > group + 1 && text(first - 1) != QLatin1String(";"))
                --first;
            int last = high;
            while (last < m_match[group] - 1 && text(last + 1) != QLatin1String(";"))
                ++last;
            return {first, last};
        }
        const int begin = group + 1;
        // The statement lies within the enclosing block or, at top level, within the whole source.
        const int end = group >= 0 ? m_match[group] - 1 : int(m_tokens.size()) - 1;
        int j = low - 1;
        while (j >= begin) {
            const QString& t = text(j);
            if (t == QLatin1String(";") || t == QLatin1String("else") || t == QLatin1String("do")
                || t == QLatin1String("try"))
                break;
            // Labels `default:`, access specifiers and `case X:` with a one-token X start a
            // statement; other colons, such as those of ?: or base lists, do not stop the walk.
            if (t == QLatin1String(":")
                && (QSet<QString>{"default", "public", "private", "protected"}.contains(previous(j))
                    || text(j - 2) == QLatin1String("case")))
                break;
            // In `if (c) x = co_await f();` the statement begins after the head's `)`.
            if (t == QLatin1String(")") && isControlHead(m_match[j]))
                break;
            // A block's `}` either closes a lambda body inside the expression, after which the
            // walk goes on before the lambda's captures, or closes an earlier statement, which
            // ends the walk.
            if (t == QLatin1String("}") && isBlock(m_match[j])) {
                // A lambda's body inside the expression, or the end of a statement before it.
                const int captures = capturesBefore(m_match[j]);
                if (captures >= 0) {
                    j = captures - 1;
                    continue;
                }
                break;
            }
            // Closing brackets jump to before their opening, so a `;` nested inside a group
            // doesn't end the statement.
            j = isClosing(j) ? m_match[j] - 1 : j - 1;
        }
        const int first = j + 1;
        j = high + 1;
        // Goes forward to the next `;` at this level, skipping groups whole so that a lambda
        // body's statements stay inside. An unmatched opening advances one token. At the end of
        // the block without a `;`, the range stops before the closing brace.
        while (j <= end && text(j) != QLatin1String(";"))
            j = isOpening(j) && m_match[j] > 0 ? m_match[j] + 1 : j + 1;
        return {first, j - 1};
    }

    // The `[` of the lambda whose body opens at `body`; -1 when it is no lambda's.
    int capturesBefore(int body) const
    {
        // Walks back from the body over `(params)` groups and single tokens such as mutable or `->
        // T`; meeting `;` or a brace before any `]` means there is no lambda.
        int k = body - 1;
        while (k >= 0 && text(k) != QLatin1String("]") && text(k) != QLatin1String(";") && text(k) != QLatin1String("{")
               && text(k) != QLatin1String("}"))
            k = text(k) == QLatin1String(")") ? m_match[k] - 1 : k - 1;
        if (k < 0 || text(k) != QLatin1String("]"))
            return -1;
        const int open = m_match[k];
        // The `[` must itself be a lambda's, and its body must be this very brace.
        return open >= 0 && isLambda(open) && lambdaBody(open) == body ? open : -1;
    }

    static bool copies(const std::vector<QString>& capture)
    {
        // A capture copies unless it begins with `&` or `&&` or is exactly `this`. `=`, `x`,
        // `*this` and `p = std::move(q)` copy; `&`, `&x` and `this` don't; `[]` gives one empty
        // part, which doesn't.
        return !capture.empty() && capture.front() != QLatin1String("&") && capture.front() != QLatin1String("&&")
            && !(capture.size() == 1 && capture.front() == QLatin1String("this"));
    }

    void inspect(Range range, QList<AwaitedExpressionScan::Finding>& found)
    {
        int j = range.first;
        while (j <= range.last) {
            const QString& t = text(j);
            const int line = m_tokens[size_t(j)].line;
            if (isLambda(j)) {
                // The captures' tokens are split at commas into one part per capture.
                std::vector<std::vector<QString>> captures(1);
                for (int k = j + 1; k < m_match[j]; ++k) {
                    if (text(k) == QLatin1String(","))
                        captures.emplace_back();
                    else
                        captures.back().push_back(text(k));
                }
                if (std::any_of(captures.begin(), captures.end(), copies))
                    found.append({line, QStringLiteral("a lambda that copies what it captures")});
                // Its body is statements of its own.
                const int body = lambdaBody(j);
                // If the body is inside the range, its statements are skipped, since they are not
                // part of this expression; otherwise only the captures are skipped. Either way,
                // the walk resumes with whatever follows, such as the `()` of an immediate call.
                j = body > 0 && body <= range.last ? m_match[body] + 1 : m_match[j] + 1;
                continue;
            }
            // Each token gives at most one finding, and the checks are tried in this order: a `{`
            // that isn't a block (`f({1})`, `T{}`), `?`, a learned macro name, and then a word
            // followed by a call.
            if (t == QLatin1String("{") && !isBlock(j))
                found.append({line, QStringLiteral("an object initialised in braces")});
            else if (t == QLatin1String("?"))
                found.append({line, QStringLiteral("a choice between values (?:)")});
            else if (m_macros.contains(t))
                found.append({line, QStringLiteral("a macro that holds braces or ?:")});
            else if (const int call = isWord(t) ? callOpening(j) : -1; call >= 0) {
                // `S(1, 2)` for an aggregate S is reported; `obj.S(...)` and `~S()` are not.
                if (!isMember(j) && m_aggregates.contains(t))
                    found.append({line, QStringLiteral("an aggregate initialised in parentheses")});
                else if (leavesOutBuiltDefault(j, call))
                    found.append({line, QStringLiteral("a default argument initialised in braces or ?:")});
            }
            ++j;
        }
    }

    // Whether the name at `i` is a member named after an object (`a.b`, `a->b`) or a destructor.
    bool isMember(int i) const
    {
        // `operator` is counted here too, so `operator S(...)` is not taken as building S.
        return previous(i) == QLatin1String(".") || previous(i) == QLatin1String("->")
            || previous(i) == QLatin1String("~") || previous(i) == QLatin1String("operator");
    }

    // The `(` that follows the name at `i`, past its template arguments; -1 when none does.
    int callOpening(int i) const
    {
        // Template arguments are skipped by counting depth on each `<`. A `;` or `{` before the
        // depth returns to zero means the `<` was a comparison. For `make<std::pair<int,
        // int>>(x)`, the two `>` tokens bring depth 2 down to 0.
        int k = i + 1;
        if (text(k) == QLatin1String("<")) {
            int depth = 0;
            for (; k < int(m_tokens.size()); ++k) {
                if (text(k) == QLatin1String("<"))
                    ++depth;
                else if (text(k) == QLatin1String(">") && --depth == 0)
                    break;
                else if (text(k) == QLatin1String(";") || text(k) == QLatin1String("{"))
                    return -1;
            }
            ++k;
        }
        // Only a `(` that has a matching `)` counts.
        return text(k) == QLatin1String("(") && m_match[k] > 0 ? k : -1;
    }

    // Whether the call of the name at `i`, whose `(` is at `open`, leaves out a default argument
    // built in braces or ?:: whichever function of the name it may call does. A call named after a
    // class (`A::f`) is one of that class's, or of a namespace; any other may be any function of
    // the name.
    bool leavesOutBuiltDefault(int i, int open) const
    {
        if (previous(i) == QLatin1String("~") || previous(i) == QLatin1String("operator"))
            return false;
        const QString& name = text(i);
        const QString qualifier = previous(i) == QLatin1String("::") ? text(i - 2) : QString();
        // With angles off, `f(a < b, c)` counts as two arguments.
        const int given = int(partsOf(m_tokens, std::size_t(open), false).size());
        // The scopes are each class that declares a member function of this name, plus the scope
        // of each kept default for it, which is empty for a function outside any class.
        QSet<QString> scopes;
        for (auto member = m_members.constFind(name); member != m_members.constEnd() && member.key() == name; ++member)
            scopes.insert(member.value());
        for (auto argument = m_builtDefaults.constFind(name);
             argument != m_builtDefaults.constEnd() && argument.key() == name; ++argument)
            scopes.insert(argument->scope);
        // `A::f` keeps only scope A and the empty scope; an unqualified or member call keeps every
        // scope.
        if (!qualifier.isEmpty())
            scopes.removeIf([&](const QString& scope) { return !scope.isEmpty() && scope != qualifier; });
        const auto leftOut = [&](const QString& scope) {
            for (auto argument = m_builtDefaults.constFind(name);
                 argument != m_builtDefaults.constEnd() && argument.key() == name; ++argument) {
                // Indexes are 0-based, so the arguments given cover indexes 0 to given-1, and a
                // default at any index from given upward is left out.
                if (argument->scope == scope && given <= argument->index)
                    return true;
            }
            return false;
        };
        // Every scope must leave a default out. For `struct S { void f(int a, Options o = {}); };`
        // with Options an aggregate, `s.f(1)` gives 1, which is ≤ index 1, so it is reported;
        // `s.f(1, o)` is not. If class T also declares f without such a default, T fails and
        // nothing is reported.
        return !scopes.isEmpty() && std::all_of(scopes.begin(), scopes.end(), leftOut);
    }

    std::vector<Token> m_tokens;
    QSet<QString> m_aggregates;
    QSet<QString> m_macros;
    // Keyed by function name; holds only the defaults kept by the constructor.
    QMultiHash<QString, AwaitedExpressionScan::Knowledge::DefaultArgument> m_builtDefaults;
    // Maps a member function's name to each class whose body declares it.
    QMultiHash<QString, QString> m_members;
    // The index of each bracket's partner, or -1.
    std::vector<int> m_match;
    // The innermost opening bracket enclosing each token, or -1 at top level.
    std::vector<int> m_parent;
    // Per `{`: 1 a block, 0 an initialiser, -1 not yet known.
    std::vector<int> m_block;
};

} // namespace

void AwaitedExpressionScan::Knowledge::learn(const QString& source)
{
    // Macros: their directives, continued lines joined.
    static const QRegularExpression kDefine(QStringLiteral(R"(^\s*#\s*define\s+([A-Za-z_]\w*)(\([^)]*\))?(.*)$)"));
    // Backslash-newlines become spaces, so a macro spread over several lines is matched as one.
    // The pattern captures the name, a parameter list only when it directly follows the name, and
    // the body.
    const QStringList lines = QString(source).replace(QStringLiteral("\\\n"), QStringLiteral(" ")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch define = kDefine.match(line);
        if (!define.hasMatch())
            continue;
        // A body holding `?` or `{`, as in `#define MAKE(x) Foo{x}`, records the macro's name.
        const std::vector<Token> body = tokensOf(define.captured(3));
        if (std::any_of(body.begin(), body.end(), [](const Token& token) {
                return token.text == QLatin1String("?") || token.text == QLatin1String("{");
            }))
            macros.insert(define.captured(1));
    }

    // tokensOf leaves out directives, so the macros above never appear among these tokens.
    const std::vector<Token> tokens = tokensOf(source);
    const auto text = [&](std::size_t i) -> const QString& {
        static const QString none;
        return i < tokens.size() ? tokens[i].text : none;
    };
    // The classes whose definitions hold the token reached: name and closing brace.
    std::vector<std::pair<QString, std::size_t>> classes;
    // The braces open at the token reached, each with the name of the class whose body it opens.
    std::vector<QString> braces;
    // Maps the index of a class body's `{` to the class name; when the walk reaches that brace it
    // pushes the name, while every other brace pushes an empty name.
    QHash<std::size_t, QString> classBodies;
    // Each `(` raises this count and each `)` lowers it; only a `(` met at count 0 can start a
    // member declaration.
    int parentheses = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        while (!classes.empty() && classes.back().second < i)
            classes.pop_back();
        const QString& t = text(i);
        if (t == QLatin1String("{"))
            braces.push_back(classBodies.value(i));
        else if (t == QLatin1String("}") && !braces.empty())
            braces.pop_back();
        else if (t == QLatin1String(")"))
            --parentheses;
        // A member function's declaration: a name and its parameters right in a class's body.
        if (t == QLatin1String("(") && parentheses++ == 0 && i > 0 && isWord(text(i - 1)) && !braces.empty()
            && !braces.back().isEmpty())
            members.insert(text(i - 1), braces.back());
        // A class's definition: `struct Name [final] [: bases] {`.
        if ((t == QLatin1String("struct") || t == QLatin1String("class")) && (i == 0 || text(i - 1) != QLatin1String("enum"))
            && isWord(text(i + 1))) {
            const QString name = text(i + 1);
            std::size_t k = i + 2;
            if (text(k) == QLatin1String("final"))
                ++k;
            // The base list is skipped up to `{`; meeting `;`, `(` or `)` first means this is no
            // definition.
            if (text(k) == QLatin1String(":")) {
                while (k < tokens.size() && text(k) != QLatin1String("{") && text(k) != QLatin1String(";")
                       && text(k) != QLatin1String("(") && text(k) != QLatin1String(")"))
                    ++k;
            }
            // A declaration such as `struct S;` or `struct S s;` is not a definition.
            if (text(k) != QLatin1String("{"))
                continue;
            // It has a constructor of its own, inherits its base's or has virtual functions.
            const std::size_t end = closing(tokens, k);
            bool aggregate = true;
            int depth = 0;
            for (std::size_t m = k + 1; m < end && aggregate; ++m) {
                const QString& member = text(m);
                if (member == QLatin1String("(") || member == QLatin1String("[") || member == QLatin1String("{"))
                    ++depth;
                else if (member == QLatin1String(")") || member == QLatin1String("]") || member == QLatin1String("}"))
                    --depth;
                else if (depth == 0 && member == QLatin1String("virtual"))
                    aggregate = false;
                else if (depth == 0 && member == name && text(m + 1) == QLatin1String("(") && text(m - 1) != QLatin1String("~"))
                    aggregate = false;
                else if (depth == 0 && member == QLatin1String("using") && text(m + 2) == QLatin1String("::")
                         && text(m + 1) == text(m + 3))
                    aggregate = false;
            }
            if (aggregate)
                aggregates.insert(name);
            // Popped once the walk passes the class's closing brace; the walk itself goes on into
            // the body.
            classes.emplace_back(name, end);
            classBodies.insert(k, name);
            continue;
        }
        // A parameter list with default arguments: `name(... = ...)`.
        static const QSet<QString> kNotFunctions{"if", "while", "for", "switch", "catch", "return", "co_return",
                                                 "co_await", "co_yield", "sizeof", "decltype", "alignof", "noexcept"};
        // Only a `(` that follows a word other than these keywords can open a parameter list.
        if (t != QLatin1String("(") || i == 0 || !isWord(text(i - 1)) || kNotFunctions.contains(text(i - 1)))
            continue;
        // With angles on, `std::map<int, int> m = {}` stays one parameter.
        const auto parts = partsOf(tokens, i, true);
        for (std::size_t index = 0; index < parts.size(); ++index) {
            const auto [first, last] = parts[index];
            std::size_t equals = first;
            while (equals < last && !isAssignment(tokens, equals))
                ++equals;
            // Only a declaration names a type and then the parameter before its `=`.
            if (equals == last || equals < first + 2 || !isWord(text(equals - 1)) || !isWord(text(first)))
                continue;
            DefaultArgument argument;
            argument.function = text(i - 1);
            // The scope is the innermost class whose definition holds the token, and empty outside
            // any class.
            if (!classes.empty())
                argument.scope = classes.back().first;
            argument.index = int(index);
            // choice is set when the default holds `?`. built collects each word followed by `(`
            // or `{`: `Options{}` gives Options and `make()` gives make.
            for (std::size_t m = equals + 1; m < last; ++m) {
                argument.choice = argument.choice || text(m) == QLatin1String("?");
                if (isWord(text(m)) && (text(m + 1) == QLatin1String("(") || text(m + 1) == QLatin1String("{")))
                    argument.built.append(text(m));
            }
            // Braces that build the parameter's own type, `= {}`: the type is the last name
            // outside template arguments before the parameter's (`Options` of `const Options& o`).
            if (text(equals + 1) == QLatin1String("{")) {
                QString type;
                int angle = 0;
                // Stopping at `m + 1 < equals` leaves out the parameter's own name.
                for (std::size_t m = first; m + 1 < equals; ++m) {
                    if (text(m) == QLatin1String("<"))
                        ++angle;
                    else if (text(m) == QLatin1String(">"))
                        --angle;
                    else if (angle == 0 && isWord(text(m)) && text(m) != QLatin1String("const"))
                        type = text(m);
                }
                argument.built.append(type);
            }
            // A default is kept here only with `?` or at least one built name; Scan's constructor
            // then keeps only those whose names include an aggregate.
            if (argument.choice || !argument.built.isEmpty())
                defaults.append(std::move(argument));
        }
    }
}

QList<AwaitedExpressionScan::Finding> AwaitedExpressionScan::find(const QString& source, const Knowledge& known)
{
    // Scan copies the caller's Knowledge before learning from the source, so `known` is never
    // changed.
    return Scan(source, known).findings();
}

} // namespace zuvo::test
