#include "Transfer/Model/ResumeStateText.h"

#include "Platform/Json.h"

#include <string_view>

namespace zuvo {

namespace {

constexpr std::string_view kCompletedFiles = "completedFiles";
constexpr std::string_view kReceivedHashes = "receivedHashes";
constexpr std::string_view kSentAs = "sentAs";
constexpr std::string_view kPlacedHashes = "placedHashes";

// An element of a list or a member of an object held by the record, indented as the record's
// text has it.
constexpr const char* kIndent = "    ";

} // namespace

void ResumeStateText::reset(const ResumeState& state)
{
    m_completedFiles.clear();
    m_completedFiles.reserve(state.completedFiles.size());
    for (const QString& path : state.completedFiles)
        addCompletedFile(path);
    m_receivedHashes.clear();
    for (const auto& [path, hash] : state.receivedHashes)
        set(m_receivedHashes, path, hash);
    m_sentAs.clear();
    for (const auto& [path, stamp] : state.sentAs)
        set(m_sentAs, path, stamp);
    m_placedHashes.clear();
    for (const auto& [path, hash] : state.placedHashes)
        set(m_placedHashes, path, hash);
}

void ResumeStateText::addCompletedFile(const QString& path)
{
    m_completedFiles.append(kIndent + json::quoted(path));
}

void ResumeStateText::setReceivedHash(const QString& path, const std::optional<QString>& value)
{
    set(m_receivedHashes, path, value);
}

void ResumeStateText::setSentAs(const QString& path, const std::optional<QString>& value)
{
    set(m_sentAs, path, value);
}

void ResumeStateText::setPlacedHash(const QString& path, const std::optional<QString>& value)
{
    set(m_placedHashes, path, value);
}

void ResumeStateText::set(Members& members, const QString& key, const std::optional<QString>& value)
{
    const QByteArray utf8 = key.toUtf8();
    std::string name(utf8.constData(), size_t(utf8.size()));
    if (!value) {
        members.erase(name);
        return;
    }
    QByteArray line(kIndent);
    json::appendQuoted(line, utf8);
    line.append(": ", 2);
    json::appendQuoted(line, value->toUtf8());
    members.insert_or_assign(std::move(name), std::move(line));
}

QByteArray ResumeStateText::joined(const QList<QByteArray>& lines, char open, char close)
{
    if (lines.isEmpty())
        return QByteArray(1, open) + close;
    qsizetype size = 8;
    for (const QByteArray& line : lines)
        size += line.size() + 2;
    QByteArray text;
    text.reserve(size);
    text.append(open);
    for (const QByteArray& line : lines)
        text.append("\n", 1).append(line).append(",", 1);
    text.chop(1);
    text.append("\n  ", 3).append(close);
    return text;
}

QByteArray ResumeStateText::joined(const Members& members)
{
    QList<QByteArray> lines;
    lines.reserve(qsizetype(members.size()));
    for (const auto& [key, line] : members)
        lines.append(line);
    return joined(lines, '{', '}');
}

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
    ResumeState::fields(state, [&](const char* key, const auto& member) {
        const std::string_view name(key);
        const Members* members = grown(name);
        // A map is left out while it is empty.
        if (name == kCompletedFiles || (members && !members->empty()))
            rest[key] = nullptr;
        else if (!members)
            writer.put(key, member);
    });
    QByteArray text("{");
    for (const auto& [key, value] : rest.items()) {
        text.append("\n  \"", 4).append(key.data(), qsizetype(key.size())).append("\": ", 3);
        if (key == kCompletedFiles)
            text.append(joined(m_completedFiles, '[', ']'));
        else if (const Members* members = grown(key))
            text.append(joined(*members));
        else
            text.append(json::dump(value, json::Format::Pretty).replace("\n", "\n  "));
        text.append(",", 1);
    }
    text.chop(1);
    text.append("\n}", 2);
    return text;
}

} // namespace zuvo
