/*
 * Loads a property list once, at construction, converting it through libplist into a QVariantMap
 * that the typed reads then answer from. The constructor keeps the values only when the file is a
 * regular file, owned by the required owner, not writable by group or others, and parses as a
 * dictionary; otherwise the map stays empty and isLoaded() stays false. Every typed reader goes
 * through object() and coerces booleans, 64-bit integers, reals and texts by its own rules,
 * falling back to false, 0 or nothing.
 */
#include "Platform/ManagedPreferences.h"

#include "Platform/Log.h"

#include <QDateTime>
#include <QFile>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

ZUVO_LOGGING_CATEGORY(lcManagedPreferences, "ManagedPreferences")

namespace zuvo {

namespace {

// Lets unique_ptr free a libplist tree, so every return path of parse() releases the parsed root.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Copies a heap string that libplist handed over into a QString, then frees the original, which
// the caller owns.
QString takeString(char* raw)
{
    QString text = QString::fromUtf8(raw);
    std::free(raw);
    return text;
}

// Converts a node recursively: booleans, integers, reals, strings, data, dates, arrays and
// dictionaries map to their Qt types; any other node type gives an invalid QVariant.
QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        // Negative integers are stored in two's complement in the same 64 bits.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // A stored -1 arrives as 0xFFFFFFFFFFFFFFFF, and this conversion gives back -1.
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        return takeString(value);
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        QByteArray data(value, qsizetype(length));
        std::free(value);
        return data;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micros = 0;
        // The microseconds are read but not used, so the date has whole seconds.
        plist_get_date_val(node, &seconds, &micros);
        // Property-list dates count from 2001-01-01.
        return QDateTime::fromSecsSinceEpoch(qint64(seconds) + 978307200, Qt::UTC);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i)
            list.append(toVariant(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // A null key marks the end of the dictionary.
            if (!key)
                break;
            map.insert(takeString(key), toVariant(value));
        }
        std::free(iter);
        return map;
    }
    default:
        return {};
    }
}

// Reads trimmed decimal text as a 64-bit number; " 42 " gives 42, while "4.2", "" or a value
// beyond the qint64 range gives nothing.
std::optional<qint64> wholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

ManagedPreferences::ManagedPreferences(const QString& path, uid_t requiredOwner)
    : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    // Open first and check what was opened, so the file cannot be swapped between the two.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat info {};
    // A directory, device or other non-regular file at the path leaves the store empty.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    // Example: a file with the required owner and mode 0664 is rejected because its group may
    // write it; 0644 passes.
    if (info.st_uid != requiredOwner || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        qCWarning(lcManagedPreferences, "Ignoring managed preferences that an administrator does not control");
        ::close(fd);
        return;
    }
    QFile file;
    // AutoCloseHandle gives the descriptor to the QFile, which closes it when it goes out of
    // scope, so only a failed open needs the explicit close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    const auto values = parse(file.readAll());
    if (!values) {
        qCWarning(lcManagedPreferences, "Ignoring managed preferences that are not a property-list dictionary");
        return;
    }
    // The map and the flag are set together, so isLoaded() is true exactly when a dictionary was
    // kept.
    m_values = *values;
    m_loaded = true;
}

std::optional<QVariantMap> ManagedPreferences::parse(const QByteArray& bytes)
{
    // Empty input, and input too long for libplist's 32-bit length, is refused before parsing.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t raw = nullptr;
    // raw starts null, so a parse that produces no tree is rejected by the check below.
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    const PlistPtr root(raw);
    // A valid property list whose root is an array or a scalar does not count as preferences.
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;
    return toVariant(root.get()).toMap();
}

bool ManagedPreferences::contains(const QString& key) const
{
    return m_values.contains(key);
}

std::optional<QVariant> ManagedPreferences::object(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

std::optional<QStringList> ManagedPreferences::stringArray(const QString& key) const
{
    const auto value = object(key);
    // A single text under the key gives nothing rather than a one-element list.
    if (!value || value->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant& element : value->toList()) {
        // One element that is not a text rejects the whole list; numbers are not turned into text
        // here, unlike in string().
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

bool ManagedPreferences::boolValue(const QString& key) const
{
    const auto value = object(key);
    if (!value)
        return false;
    // Example: 2, 0.5, "Yes" and " 7 " are true; "no", "0", "on", a date, data or a list are
    // false.
    switch (value->typeId()) {
    case QMetaType::Bool:
        return value->toBool();
    case QMetaType::LongLong:
        return value->toLongLong() != 0;
    case QMetaType::Double:
        return value->toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value->toString().trimmed();
        if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        const auto number = wholeNumber(text);
        return number && *number != 0;
    }
    default:
        return false;
    }
}

qint64 ManagedPreferences::integer(const QString& key) const
{
    const auto value = object(key);
    if (!value)
        return 0;
    switch (value->typeId()) {
    case QMetaType::Bool:
        return value->toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value->toLongLong();
    case QMetaType::Double: {
        const double number = value->toDouble();
        // Reals are truncated toward zero while their magnitude stays below 9.2e18, just inside
        // the qint64 range, so -3.9 gives -3; NaN, infinities and larger values give 0.
        return std::isfinite(number) && std::fabs(number) < 9.2e18 ? qint64(number) : 0;
    }
    case QMetaType::QString:
        // A text that is not a whole number, such as "3.5", gives 0.
        return wholeNumber(value->toString()).value_or(0);
    default:
        return 0;
    }
}

std::optional<QString> ManagedPreferences::string(const QString& key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    // Numbers become decimal text; booleans, dates, data and collections give nothing.
    switch (value->typeId()) {
    case QMetaType::QString:
        return value->toString();
    case QMetaType::LongLong:
        return QString::number(value->toLongLong());
    case QMetaType::Double:
        // QString::number uses six significant digits by default, so 1234567.0 reads as
        // "1.23457e+06".
        return QString::number(value->toDouble());
    default:
        return std::nullopt;
    }
}

} // namespace zuvo
