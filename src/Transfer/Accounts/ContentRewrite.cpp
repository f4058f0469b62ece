#include "Transfer/Accounts/ContentRewrite.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/OpenRegularFile.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zuvo {

namespace {

// The pieces in which a file too large to rewrite is searched for the old home.
constexpr qint64 kScanPiece = 4 * 1024 * 1024;
// The most characters before a path that decide whether it starts there: "file:\/\/", or the
// longest "user@host:" that names another computer.
constexpr qsizetype kLookBehind = 320;

const QString kNotUtf8 = QStringLiteral("Not UTF-8 text: only UTF-8 text is rewritten");
const QString kUtf16 = QStringLiteral("UTF-16 text: only UTF-8 text is rewritten");
const QString kTooLarge = QStringLiteral("Larger than 64 MB: too large to rewrite");
const QString kNotWrittenBack = QStringLiteral("Could not be written back: ");

QString reasonFor(ContentRewrite::Form form)
{
    switch (form) {
    case ContentRewrite::Form::database:
        return QStringLiteral("A database: its contents are never rewritten");
    case ContentRewrite::Form::binary:
        return QStringLiteral("Binary data: its contents are never rewritten");
    case ContentRewrite::Form::serialised:
        return QStringLiteral("Serialised data that counts its lengths, which a home of another length would break");
    case ContentRewrite::Form::bencoded:
        return QStringLiteral("Bencoded data that counts its lengths, which a home of another length would break");
    case ContentRewrite::Form::utf16Text:
        return kUtf16;
    case ContentRewrite::Form::otherText:
    case ContentRewrite::Form::propertyList:
    case ContentRewrite::Form::plainText:
        break;
    }
    return QStringLiteral("Not a format known to be plain text: a home of another length could break lengths it "
                          "counts");
}

// Each rule once, in order: a rule equal to one before it would find its pattern again in text
// that one wrote when the new name extends the old.
QList<PathRewriteRule> eachOnce(const QList<PathRewriteRule>& rules)
{
    QList<PathRewriteRule> once;
    for (const PathRewriteRule& rule : rules) {
        if (!rule.pattern.isEmpty() && !once.contains(rule))
            once.append(rule);
    }
    return once;
}

bool hasExtension(const QString& name, std::initializer_list<const char*> extensions)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    const QString extension = name.mid(dot + 1).toLower();
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const char* known) { return extension == QLatin1String(known); });
}

// Formats of plain text without counted lengths, by the file's place.
bool isKnownPlainText(const QString& relativePath)
{
    static const QStringList kNames{
        // Shell start-up files.
        QStringLiteral(".bashrc"), QStringLiteral(".bash_profile"), QStringLiteral(".bash_login"),
        QStringLiteral(".bash_logout"), QStringLiteral(".profile"), QStringLiteral(".zshrc"),
        QStringLiteral(".zprofile"), QStringLiteral(".zshenv"), QStringLiteral(".zlogin"), QStringLiteral(".zlogout"),
        // Tools' own configuration, git's among it.
        QStringLiteral(".gitconfig"), QStringLiteral(".npmrc"), QStringLiteral(".gemrc"),
        QStringLiteral(".tool-versions"), QStringLiteral(".ruby-version"), QStringLiteral(".python-version"),
        QStringLiteral(".nvmrc"), QStringLiteral(".asdfrc"),
    };
    const QString name = PathText::lastComponent(relativePath);
    if (kNames.contains(name))
        return true;
    if (hasExtension(name, {"ini", "json", "xml", "xbel", "desktop", "toml", "yaml", "yml", "conf", "cfg", "list",
                            "txt"}))
        return true;
    // Git's XDG folder, a repository's configuration, ssh's configuration, and the file manager's
    // bookmarks (a list of URIs).
    const QString path = QLatin1Char('/') + relativePath;
    return path.contains(QLatin1String("/.config/git/")) || path.endsWith(QLatin1String("/.git/config"))
        || path.endsWith(QLatin1String("/.ssh/config")) || path.contains(QLatin1String("/.ssh/config.d/"))
        || path.endsWith(QLatin1String("/gtk-3.0/bookmarks"));
}

// Serialised data that counts its lengths: a pickle of protocol 2 or later, or a value as PHP
// serialises it, alone or as a session's "name|value".
bool isSerialised(QByteArrayView bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes.at(0)) == 0x80 && bytes.at(1) >= 2 && bytes.at(1) <= 5)
        return true;
    static const QRegularExpression form(QStringLiteral(R"(^(?:[A-Za-z0-9_]+\|)?)"
                                                        R"((?:[aO]:\d+:[{"]|[Cs]:\d+:"|i:-?\d+;|b:[01];|N;|)"
                                                        R"(d:-?(?:[\d.]+(?:[eE][-+]?\d+)?|INF|NAN);))"));
    return form.match(QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 64)))).hasMatch();
}

// Bencoded data: one dictionary or list, well formed up to its end, which is the end of the
// bytes, or up to where the bytes stop.
bool isBencoded(QByteArrayView bytes)
{
    if (bytes.isEmpty() || (bytes.front() != 'd' && bytes.front() != 'l'))
        return false;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype depth = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const char c = bytes.at(at);
        if (c == 'd' || c == 'l') {
            ++depth;
            ++at;
        } else if (c == 'e') {
            ++at;
            if (--depth == 0)
                return at == bytes.size();
        } else if (c == 'i') {
            ++at;
            if (at < bytes.size() && bytes.at(at) == '-')
                ++at;
            const qsizetype digits = at;
            while (at < bytes.size() && isDigit(bytes.at(at)))
                ++at;
            if (at < bytes.size() && (at == digits || bytes.at(at) != 'e'))
                return false;
            ++at;
        } else if (isDigit(c)) {
            qint64 length = 0;
            for (; at < bytes.size() && isDigit(bytes.at(at)); ++at) {
                if (length > bytes.size())
                    return false;
                length = length * 10 + (bytes.at(at) - '0');
            }
            if (at < bytes.size() && bytes.at(at) != ':')
                return false;
            at += 1 + length;
        } else {
            return false;
        }
    }
    return true;
}

// Text in UTF-16: a byte-order mark, or, in its first code units, none that is a control
// character but white space, and a zero high byte in at least half of them, as text in a
// Latin script has in that encoding.
bool isUtf16(QByteArrayView bytes)
{
    const auto byte = [&](qsizetype at) { return static_cast<unsigned char>(bytes.at(at)); };
    if (bytes.size() >= 2 && ((byte(0) == 0xff && byte(1) == 0xfe) || (byte(0) == 0xfe && byte(1) == 0xff)))
        return !(bytes.size() >= 4 && byte(2) == 0 && byte(3) == 0);
    const qsizetype units = std::min<qsizetype>(bytes.size(), 4096) / 2;
    if (units < 2)
        return false;
    for (const qsizetype high : {1, 0}) {
        qsizetype latin = 0;
        bool text = true;
        for (qsizetype unit = 0; unit < units && text; ++unit) {
            const char16_t value = char16_t(byte(2 * unit + high) << 8 | byte(2 * unit + 1 - high));
            text = value >= 0x20 || QChar(value).isSpace();
            latin += value < 0x100 ? 1 : 0;
        }
        if (text && latin * 2 >= units)
            return true;
    }
    return false;
}

// ---- Searching bytes for the old home, as the rules match it in text.

// One way the bytes may write a rule's pattern: in UTF-8 (also as JSON escapes it), in an
// eight-bit encoding, or in UTF-16 of either byte order.
struct Needle {
    QByteArray bytes;
    bool escaped = false;
    bool wholePath = false;
    // Bytes per code unit, and for two whether the first is the high one.
    qsizetype width = 1;
    bool bigEndian = false;

    char16_t unitAt(QByteArrayView text, qsizetype at) const
    {
        const auto byte = [&](qsizetype i) { return char16_t(static_cast<unsigned char>(text.at(i))); };
        if (width == 1)
            return byte(at);
        return bigEndian ? char16_t(byte(at) << 8 | byte(at + 1)) : char16_t(byte(at + 1) << 8 | byte(at));
    }
};

// A control character, as binary data keeps around the text it holds, or a byte-order mark, is
// no part of a path.
bool isControl(char16_t unit)
{
    return unit < 0x20 || unit == 0x7f || unit == 0xfeff;
}

bool startsPathIn(QByteArrayView bytes, qsizetype at, const Needle& needle)
{
    if (at < needle.width || isControl(needle.unitAt(bytes, at - needle.width)))
        return true;
    const qsizetype units = std::min(at / needle.width, kLookBehind);
    QString before;
    // Bytes cut off before the look: no start of the text, and part of no host's name.
    if (units < at / needle.width)
        before.append(QLatin1Char('/'));
    for (qsizetype i = at - units * needle.width; i < at; i += needle.width) {
        const char16_t unit = needle.unitAt(bytes, i);
        // A character beyond ASCII is part of a name, and of no host's.
        before.append(unit < 0x80 ? QChar(unit) : QChar(QChar::ReplacementCharacter));
    }
    return PathPrefix::startsPathAt(before, before.size(), needle.escaped);
}

bool endsComponentIn(QByteArrayView bytes, qsizetype end, const Needle& needle)
{
    if (end + needle.width > bytes.size())
        return true;
    const char16_t unit = needle.unitAt(bytes, end);
    return isControl(unit) || (unit < 0x80 && PathPrefix::endsComponentAt(QString(QChar(unit)), 0));
}

QList<Needle> needlesOf(const QList<PathRewriteRule>& rules)
{
    QList<Needle> needles;
    for (const PathRewriteRule& rule : rules) {
        const bool path = rule.isPath();
        const QByteArray utf8 = rule.pattern.toUtf8();
        needles.append({utf8, false, path});
        if (path) {
            const QString escaped = QString(rule.pattern).replace(QLatin1Char('/'), QLatin1String("\\/"));
            needles.append({escaped.toUtf8(), true, true});
        }
        const bool latin = std::all_of(rule.pattern.cbegin(), rule.pattern.cend(),
                                       [](QChar c) { return c.unicode() < 0x100; });
        if (latin && rule.pattern.toLatin1() != utf8)
            needles.append({rule.pattern.toLatin1(), false, path});
        QByteArray little;
        QByteArray big;
        for (const QChar c : rule.pattern) {
            little.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
            big.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
        }
        needles.append({little, false, path, 2, false});
        needles.append({big, false, path, 2, true});
    }
    return needles;
}

// Whether `bytes` hold one of the needles where it counts; `atEnd`: nothing follows the bytes,
// so a match may end at their end. `judged`: the matches that bytes ending there could judge
// (the character after them whole) were judged already.
bool holdsNeedle(QByteArrayView bytes, const QList<Needle>& needles, bool atEnd, qsizetype judged = 0)
{
    // UTF-16 that spells a path in ASCII holds zero bytes.
    const bool wide = bytes.contains('\0');
    for (const Needle& needle : needles) {
        if (needle.width > 1 && !wide)
            continue;
        const qsizetype first = std::max<qsizetype>(0, judged - needle.bytes.size() - needle.width + 1);
        for (qsizetype at = bytes.indexOf(needle.bytes, first); at >= 0; at = bytes.indexOf(needle.bytes, at + 1)) {
            const qsizetype end = at + needle.bytes.size();
            if (!needle.wholePath)
                return true;
            // What follows the match must be known whole, unless nothing follows.
            if (end + needle.width <= judged || (end + needle.width > bytes.size() && !atEnd))
                continue;
            if (startsPathIn(bytes, at, needle) && endsComponentIn(bytes, end, needle))
                return true;
        }
    }
    return false;
}

// ---- The file.

// Gives `to` every extended attribute of `from`; the error of the first that cannot be read or
// given.
int copyAttributes(int from, int to)
{
    QByteArray names;
    for (;;) {
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? 0 : errno;
        names.resize(size);
        const ssize_t listed = size == 0 ? 0 : ::flistxattr(from, names.data(), size_t(size));
        if (listed >= 0) {
            names.truncate(listed);
            break;
        }
        if (errno != ERANGE)
            return errno;
    }
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value;
        for (;;) {
            const ssize_t size = ::fgetxattr(from, name.constData(), nullptr, 0);
            if (size < 0)
                return errno;
            value.resize(size);
            const ssize_t read = size == 0 ? 0 : ::fgetxattr(from, name.constData(), value.data(), size_t(size));
            if (read >= 0) {
                value.truncate(read);
                break;
            }
            if (errno != ERANGE)
                return errno;
        }
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return errno;
    }
    return 0;
}

// A received file, opened only once its status shows a regular file, never through a link at its
// name: when the home to keep to is given, its folder is reached from the home without following
// a link another account controls either (ConfinedFolder). Written back whole beside itself and
// renamed over itself, keeping its mode and owner.
class ReceivedFile {
public:
    ReceivedFile(const QString& path, const std::optional<QString>& confinedHome)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return;
        try {
            if (confinedHome) {
                auto [folder, name] = ConfinedFolder::openParent(*confinedHome, path);
                m_folder = folder.release();
                m_name = std::move(name);
            } else {
                m_folder = ::open(QFile::encodeName(path.left(slash)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                m_name = QFile::encodeName(path.mid(slash + 1));
            }
        } catch (const std::system_error&) {
            return;
        }
        if (m_folder < 0)
            return;
        // What is put at its name instead of a file is not opened.
        const int held = ::openat(m_folder, m_name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0)
            return;
        m_fd = openHeldRegularFile(held, O_NONBLOCK, RegularFileAccess::read, &m_status);
        ::close(held);
    }
    ~ReceivedFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_folder >= 0)
            ::close(m_folder);
    }
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return qint64(m_status.st_size); }

    // Up to `count` bytes from the current offset; nothing when a read fails.
    std::optional<QByteArray> read(qint64 count)
    {
        QByteArray bytes(count, Qt::Uninitialized);
        qint64 done = 0;
        while (done < count) {
            const ssize_t got = ::read(m_fd, bytes.data() + done, size_t(count - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            done += got;
        }
        bytes.truncate(done);
        return bytes;
    }

    // Replaces the file's content whole; a failure leaves the file as it was and is told by its
    // error.
    int replace(QByteArrayView bytes) const
    {
        const QByteArray temporary = '.' + m_name.left(200) + ".zuvo-rewrite-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int fd =
            ::openat(m_folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        int error = 0;
        if (::geteuid() == 0 && ::fchown(fd, m_status.st_uid, m_status.st_gid) != 0)
            error = errno;
        qsizetype done = 0;
        while (error == 0 && done < bytes.size()) {
            const ssize_t count = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                error = count < 0 ? errno : EIO;
            done += std::max<ssize_t>(count, 0);
        }
        // What the file was besides its bytes: the attributes (an access list among them) before
        // the mode, which they may change, and the times last, which the writes changed.
        if (error == 0)
            error = copyAttributes(m_fd, fd);
        if (error == 0 && ::fchmod(fd, m_status.st_mode & 07777) != 0)
            error = errno;
        const timespec times[2]{m_status.st_atim, m_status.st_mtim};
        if (error == 0 && ::futimens(fd, times) != 0)
            error = errno;
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        ::close(fd);
        if (error == 0 && ::renameat(m_folder, temporary.constData(), m_folder, m_name.constData()) != 0)
            error = errno;
        if (error != 0)
            ::unlinkat(m_folder, temporary.constData(), 0);
        return error;
    }

private:
    int m_folder = -1;
    QByteArray m_name;
    int m_fd = -1;
    struct stat m_status {};
};

// Whether the rest of a file too large to read whole names the old home, read piece by piece.
bool streamNamesOldHome(ReceivedFile& file, const QByteArray& head, const QList<PathRewriteRule>& rules)
{
    ContentRewrite::Search search(rules);
    search.feed(head);
    for (;;) {
        const std::optional<QByteArray> piece = file.read(kScanPiece);
        if (!piece || piece->isEmpty())
            return search.found();
        search.feed(*piece);
    }
}

// ---- Property lists.

struct PlistDeleter {
    void operator()(void* node) const { plist_free(plist_t(node)); }
};
using PlistRoot = std::unique_ptr<void, PlistDeleter>;

struct PlistWalk {
    const QList<PathRewriteRule>& rules;
    const QString& filePath;
    QList<PathRewriteLog> logs;

    // Applies the rules to one string; the logs name the value as it stood in the file.
    std::optional<QString> rewriteString(const QString& original, const std::optional<QString>& key)
    {
        QString current = original;
        bool changed = false;
        for (const PathRewriteRule& rule : rules) {
            qsizetype replacements = 0;
            const QString next = rule.apply(current, &replacements);
            if (replacements == 0)
                continue;
            current = next;
            changed = true;
            logs.append({filePath, original, current, key});
        }
        return changed ? std::optional<QString>(current) : std::nullopt;
    }

    bool visit(plist_t node, const std::optional<QString>& key)
    {
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* raw = nullptr;
            plist_get_string_val(node, &raw);
            const QString value = QString::fromUtf8(raw);
            std::free(raw);
            const auto rewritten = rewriteString(value, key);
            if (!rewritten)
                return false;
            plist_set_string_val(node, rewritten->toUtf8().constData());
            return true;
        }
        case PLIST_DICT: {
            bool changed = false;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* rawKey = nullptr;
                plist_t child = nullptr;
                plist_dict_next_item(node, iter, &rawKey, &child);
                if (!child) {
                    std::free(rawKey);
                    break;
                }
                const QString childKey = QString::fromUtf8(rawKey);
                std::free(rawKey);
                changed = visit(child, childKey) || changed;
            }
            std::free(iter);
            return changed;
        }
        case PLIST_ARRAY: {
            bool changed = false;
            const uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count; ++i)
                changed = visit(plist_array_get_item(node, i), key) || changed;
            return changed;
        }
        default:
            return false;
        }
    }
};

// The rewrites of a property list; nothing when the bytes are none.
std::optional<ContentRewrite::Rewritten> rewritePlist(const QString& path, const QByteArray& bytes,
                                                      const QList<PathRewriteRule>& rules)
{
    if (bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    const bool binary = plist_is_binary(bytes.constData(), uint32_t(bytes.size())) != 0;
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    const PlistRoot root(parsed);
    if (!root)
        return std::nullopt;
    PlistWalk walk{rules, path, {}};
    if (!walk.visit(root.get(), std::nullopt))
        return ContentRewrite::Rewritten{};
    char* out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    ContentRewrite::Rewritten rewritten;
    // A failed serialisation leaves the file as it was.
    if (out && length > 0)
        rewritten = {{walk.logs, std::nullopt}, QByteArray(out, qsizetype(length))};
    std::free(out);
    return rewritten;
}

// ---- Text.

// The rewrites of UTF-8 text; nothing when the bytes are not UTF-8.
std::optional<ContentRewrite::Rewritten> rewriteText(const QString& path, const QByteArray& bytes,
                                                     const QList<PathRewriteRule>& rules)
{
    // A leading byte-order mark is kept as text, so it is written back with the rest.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    ContentRewrite::Rewritten rewritten;
    for (const PathRewriteRule& rule : rules) {
        qsizetype replacements = 0;
        QString next = rule.apply(text, &replacements);
        if (replacements == 0 || next == text)
            continue;
        text = std::move(next);
        rewritten.result.rewrites.append({path, rule.pattern, rule.replacement, std::nullopt});
    }
    if (!rewritten.result.rewrites.isEmpty())
        rewritten.bytes = text.toUtf8();
    return rewritten;
}

// `rules` are each once.
ContentRewrite::Rewritten rewriteWhole(ContentRewrite::Form form, const QString& path, const QByteArray& bytes,
                                       const QList<PathRewriteRule>& rules)
{
    using Form = ContentRewrite::Form;
    if (form == Form::propertyList) {
        if (std::optional<ContentRewrite::Rewritten> rewritten = rewritePlist(path, bytes, rules))
            return *rewritten;
        form = ContentRewrite::formOf(QString(), bytes);
    }
    const bool asText = form == Form::plainText
        || ((form == Form::otherText || form == Form::serialised || form == Form::bencoded)
            && ContentRewrite::keepsLengths(rules));
    bool notUtf8 = false;
    if (asText) {
        if (std::optional<ContentRewrite::Rewritten> rewritten = rewriteText(path, bytes, rules))
            return *rewritten;
        notUtf8 = true;
    }
    ContentRewrite::Rewritten left;
    if (holdsNeedle(bytes, needlesOf(rules), true))
        left.result.notRewritten = notUtf8 ? kNotUtf8 : reasonFor(form);
    return left;
}

} // namespace

bool ContentRewrite::keepsLengths(const QList<PathRewriteRule>& rules)
{
    return std::all_of(rules.cbegin(), rules.cend(), [](const PathRewriteRule& rule) {
        return rule.pattern.toUtf8().size() == rule.replacement.toUtf8().size();
    });
}

ContentRewrite::Form ContentRewrite::formOf(const QString& relativePath, QByteArrayView bytes)
{
    if (hasExtension(PathText::lastComponent(relativePath), {"plist"}))
        return Form::propertyList;
    // What the bytes are tells more than the name: a serialised file may be called ".txt".
    if (bytes.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        return Form::database;
    if (isSerialised(bytes))
        return Form::serialised;
    if (isBencoded(bytes))
        return Form::bencoded;
    if (isUtf16(bytes))
        return Form::utf16Text;
    if (bytes.contains('\0'))
        return Form::binary;
    if (isKnownPlainText(relativePath))
        return Form::plainText;
    return Form::otherText;
}

ContentRewrite::Result ContentRewrite::rewrite(const QString& path, const QString& relativePath,
                                               const QList<PathRewriteRule>& rules,
                                               const std::optional<QString>& confinedHome)
{
    const QList<PathRewriteRule> once = eachOnce(rules);
    if (once.isEmpty())
        return {};
    ReceivedFile file(path, confinedHome);
    if (!file.isOpen())
        return {};
    if (file.size() > kMaxRewrittenSize) {
        std::optional<QByteArray> head = file.read(kScanPiece);
        if (!head)
            return {};
        Result left;
        if (streamNamesOldHome(file, *head, once))
            left.notRewritten = kTooLarge;
        return left;
    }
    const std::optional<QByteArray> bytes = file.read(file.size());
    if (!bytes)
        return {};
    Rewritten rewritten = rewriteWhole(formOf(relativePath, *bytes), path, *bytes, once);
    if (!rewritten.bytes)
        return rewritten.result;
    // Told as left as it was, not as rewritten.
    if (const int error = file.replace(*rewritten.bytes); error != 0)
        return {{}, kNotWrittenBack + systemErrorText(error)};
    return rewritten.result;
}

ContentRewrite::Rewritten ContentRewrite::rewriteContents(const QByteArray& bytes, const QString& path,
                                                          const QString& relativePath,
                                                          const QList<PathRewriteRule>& rules)
{
    const QList<PathRewriteRule> once = eachOnce(rules);
    if (once.isEmpty())
        return {};
    return rewriteWhole(formOf(relativePath, bytes), path, bytes, once);
}

QString ContentRewrite::tooLargeReason()
{
    return kTooLarge;
}

struct ContentRewrite::Search::Needles {
    QList<Needle> needles;
    // The bytes kept from one piece to the next: a match across them is found in the next,
    // with all it needs before it.
    qsizetype overlap = 0;
};

ContentRewrite::Search::Search(const QList<PathRewriteRule>& rules)
{
    auto needles = std::make_shared<Needles>();
    needles->needles = needlesOf(eachOnce(rules));
    for (const Needle& needle : std::as_const(needles->needles))
        needles->overlap = std::max(needles->overlap, needle.bytes.size() + (kLookBehind + 2) * needle.width);
    m_needles = std::move(needles);
}

void ContentRewrite::Search::feed(QByteArrayView bytes)
{
    if (m_found || bytes.isEmpty())
        return;
    // A match that ends in what was kept was judged in the piece before, with what came before
    // it, which is cut off now; only one that ends at its end waited for what follows.
    const qsizetype kept = m_window.size();
    m_window.append(bytes);
    if (holdsNeedle(m_window, m_needles->needles, false, kept)) {
        m_found = true;
        m_window.clear();
        return;
    }
    m_window = m_window.right(m_needles->overlap);
}

bool ContentRewrite::Search::found() const
{
    return m_found || holdsNeedle(m_window, m_needles->needles, true, m_window.size());
}

} // namespace zuvo
