/*
 * Builds the checkpoint text that ResumeState::encoded() would give, without encoding again the
 * records that grow with every file. The completed files are kept as text that only grows. Each of
 * the three hash and stamp maps is a Members: its lines sorted by UTF-8 key, plus `joined`, the
 * text already assembled. set() appends a line that sorts last straight onto `joined`. It queues
 * other new lines in `added` for join() to merge. A replaced or erased line marks the whole map
 * `stale`, so it is rebuilt. of() encodes every other field whole and splices the prepared text in
 * at each key's place.
 */
#include "Transfer/Model/ResumeStateText.h"

#include "Platform/Json.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zuvo {

namespace {

// These must equal the keys ResumeState::fields() visits, because of() finds the growing records
// by comparing against these names.
constexpr std::string_view kCompletedFiles = "completedFiles";
constexpr std::string_view kReceivedHashes = "receivedHashes";
constexpr std::string_view kSentAs = "sentAs";
constexpr std::string_view kPlacedHashes = "placedHashes";

// An element of a list or a member of an object held by the record, indented as the record's
// text has it.
constexpr const char* kIndent = "    ";

} // namespace

// Each record is cleared before it is refilled, so no entry of an earlier state is left behind.
void ResumeStateText::reset(const ResumeState& state)
{
    m_completedFiles.clear();
    for (const QString& path : state.completedFiles)
        addCompletedFile(path);
    m_receivedHashes.clear();
    for (const auto& [path, hash] : state.receivedHashes)
        m_receivedHashes.set(path.toUtf8(), hash);
    m_sentAs.clear();
    for (const auto& [path, stamp] : state.sentAs)
        m_sentAs.set(path.toUtf8(), stamp);
    m_placedHashes.clear();
    for (const auto& [path, hash] : state.placedHashes)
        m_placedHashes.set(path.toUtf8(), hash);
}

void ResumeStateText::addCompletedFile(const QString& path)
{
    addCompletedUtf8(path.toUtf8());
}

void ResumeStateText::addCompletedUtf8(const QByteArray& path)
{
    // Each entry becomes a line break, the indent, the quoted path and a comma; of() drops the
    // last comma.
    m_completedFiles.append('\n').append(kIndent);
    json::appendQuoted(m_completedFiles, path);
    m_completedFiles.append(',');
}

void ResumeStateText::setReceivedHash(const QString& path, const std::optional<QString>& value)
{
    m_receivedHashes.set(path.toUtf8(), value);
}

void ResumeStateText::setSentAs(const QString& path, const std::optional<QString>& value)
{
    m_sentAs.set(path.toUtf8(), value);
}

void ResumeStateText::setPlacedHash(const QString& path, const std::optional<QString>& value)
{
    m_placedHashes.set(path.toUtf8(), value);
}

void ResumeStateText::completed(const QString& path, const std::optional<QString>& receivedHash,
                                const std::optional<QString>& sentAs, const std::optional<QString>& placedHash)
{
    // The path is converted to UTF-8 once and used as the key in all three maps.
    const QByteArray utf8 = path.toUtf8();
    addCompletedUtf8(utf8);
    m_receivedHashes.set(utf8, receivedHash);
    m_sentAs.set(utf8, sentAs);
    m_placedHashes.set(utf8, placedHash);
}

void ResumeStateText::Members::set(const QByteArray& key, const std::optional<QString>& value)
{
    // A std::string key sorts byte by byte, which is the order the UTF-8 text takes.
    std::string name(key.constData(), size_t(key.size()));
    if (!value) {
        // Erasing a key that is not there changes nothing. Once a line goes, `joined` still holds
        // it, so it must be rebuilt; when no lines are left, clear() resets everything and
        // appendTo() writes "{}".
        if (lines.erase(name) == 0)
            return;
        stale = !lines.empty();
        if (!stale)
            clear();
        return;
    }
    const QByteArray utf8 = value->toUtf8();
    QByteArray line;
    // Room for the quotes and what is between them, unless a character needs escaping.
    line.reserve(qsizetype(std::strlen(kIndent)) + key.size() + utf8.size() + 6);
    line.append(kIndent);
    json::appendQuoted(line, key);
    line.append(": ", 2);
    json::appendQuoted(line, utf8);
    const auto at = lines.lower_bound(name);
    // Setting a key to the same line it already has leaves `joined` untouched; a different line
    // marks it stale.
    if (at != lines.end() && at->first == name) {
        if (at->second == line)
            return;
        at->second = std::move(line);
        stale = true;
        return;
    }
    // True when the new key sorts after every existing key.
    const bool last = at == lines.end();
    const auto made = lines.emplace_hint(at, std::move(name), std::move(line));
    // A stale map is rebuilt from `lines` by join(), so the new line needs no further bookkeeping.
    if (stale)
        return;
    // After all the others: its line follows theirs.
    if (last && added.empty())
        joined.append('\n').append(made->second).append(',');
    else
        added.push_back(made);
}

void ResumeStateText::Members::clear()
{
    lines.clear();
    joined.clear();
    added.clear();
    stale = false;
}

void ResumeStateText::Members::join() const
{
    // With nothing waiting and nothing stale, `joined` already matches `lines`.
    if (!stale && added.empty())
        return;
    qsizetype size = 0;
    // Each line is followed by a line break and a comma, which are the 2 extra bytes.
    for (const auto& [key, line] : lines)
        size += line.size() + 2;
    QByteArray text;
    text.reserve(size);
    if (stale) {
        // Rebuilt whole from `lines`, in key order.
        for (const auto& [key, line] : lines)
            text.append('\n').append(line).append(',');
    } else {
        // The lines joined before stay in their order: the runs of them between the lines added
        // are copied whole.
        std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a->first < b->first; });
        // Lines not waiting in `added` lie in `joined` in key order, each taking its size plus 2
        // bytes. The span from `run` to `runEnd` is therefore a stretch of consecutive joined
        // lines, copied in one piece.
        auto next = added.cbegin();
        qsizetype run = 0;
        qsizetype runEnd = 0;
        for (auto entry = lines.cbegin(); entry != lines.cend(); ++entry) {
            // Sorted `added` follows the same order as `lines`, so each waiting entry is met when
            // the walk reaches its iterator. For example, with joined "a","c" and waiting "b", the
            // walk copies the "a" span, then writes "b", then copies the "c" span after the loop.
            if (next == added.cend() || entry != *next) {
                runEnd += entry->second.size() + 2;
                continue;
            }
            text.append(joined.constData() + run, runEnd - run);
            run = runEnd;
            text.append('\n').append(entry->second).append(',');
            ++next;
        }
        text.append(joined.constData() + run, runEnd - run);
    }
    joined = std::move(text);
    added.clear();
    stale = false;
}

void ResumeStateText::Members::appendTo(QByteArray& text) const
{
    if (lines.empty()) {
        text.append("{}", 2);
        return;
    }
    join();
    // The size minus 1 leaves out the last comma, and the closing brace sits at the two-space
    // indent of the record's own members.
    text.append('{').append(joined.constData(), joined.size() - 1).append("\n  }", 4);
}

// The three growing maps are encoded from what they were told, not from `state`, so every change
// to them must have been reported first.
QByteArray ResumeStateText::of(const ResumeState& state) const
{
    // The rest of the record coded as usual; the growing records stand there by their keys, so
    // that all come in the text's order.
    Json rest;
    json::Writer writer(rest);
    const std::pair<std::string_view, const Members*> maps[] = {
        {kReceivedHashes, &m_receivedHashes}, {kSentAs, &m_sentAs}, {kPlacedHashes, &m_placedHashes}};
    const auto grown = [&maps](std::string_view name) -> const Members* {
        for (const auto& [key, members] : maps) {
            if (key == name)
                return members;
        }
        return nullptr;
    };
    // completedFiles and any non-empty growing map get a null placeholder that only holds their
    // key's place. Other plain fields are written as usual. An empty growing map is left out
    // altogether, as omittedWhenEmpty leaves it out in encoded().
    ResumeState::fields(state, [&](const char* key, const auto& member) {
        const std::string_view name(key);
        const Members* members = grown(name);
        // A map is left out while it is empty.
        if (name == kCompletedFiles || (members && !members->lines.empty()))
            rest[key] = nullptr;
        else if (!members)
            writer.put(key, member);
    });
    QByteArray text;
    // The 4096 bytes are room for the small remaining fields.
    text.reserve(m_completedFiles.size() + m_receivedHashes.joined.size() + m_sentAs.joined.size()
                 + m_placedHashes.joined.size() + 4096);
    text.append('{');
    // Keys come out in the Json object's order, so the spliced texts stand where encoded() would
    // put them.
    for (const auto& [key, value] : rest.items()) {
        text.append("\n  \"", 4).append(key.data(), qsizetype(key.size())).append("\": ", 3);
        if (key == kCompletedFiles) {
            // No completed file gives "[]"; otherwise the size minus 1 drops the last entry's
            // comma.
            if (m_completedFiles.isEmpty())
                text.append("[]", 2);
            else
                text.append('[').append(m_completedFiles.constData(), m_completedFiles.size() - 1).append("\n  ]", 4);
        } else if (const Members* members = grown(key)) {
            members->appendTo(text);
        } else {
            // Indenting each inner line by two more spaces nests a pretty-printed value one level
            // under the record.
            text.append(json::dump(value, json::Format::Pretty).replace("\n", "\n  "));
        }
        text.append(',');
    }
    // completedFiles always has a placeholder, so at least one field was written and there is
    // always a comma to drop.
    text.chop(1);
    text.append("\n}", 2);
    return text;
}

} // namespace zuvo
