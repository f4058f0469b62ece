#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <sys/types.h>

namespace zuvo {

// The organisation's managed preferences: a property list (XML or binary) at a fixed system
// location that only an administrator can write. A file that is not owned by the required
// owner, or that group or others may write, is ignored: policy must come from an
// administrator. Reads follow the typed-read rules of a user-defaults store.
class ManagedPreferences {
public:
    static constexpr const char* kDefaultPath = "/etc/zuvo/managed-preferences/com.zuvo.config.plist";

    // `requiredOwner` is root except in tests, which build the store on a fixture of their own.
    explicit ManagedPreferences(const QString& path = QString::fromLatin1(kDefaultPath),
                                uid_t requiredOwner = 0);

    const QString& path() const { return m_path; }
    // Whether the file exists, is trusted and holds a dictionary.
    bool isLoaded() const { return m_loaded; }

    // Untyped lookup: a value of any type counts.
    bool contains(const QString& key) const;
    std::optional<QVariant> object(const QString& key) const;
    // A list of texts, or nothing when missing or when any element is not a text.
    std::optional<QStringList> stringArray(const QString& key) const;
    // False when missing; numbers are true when not 0; texts such as "YES", "true" or "1" are true.
    bool boolValue(const QString& key) const;
    // 0 when missing or not a number; a text holding a whole number is read as that number.
    qint64 integer(const QString& key) const;
    // The text, a number written as text, or nothing.
    std::optional<QString> string(const QString& key) const;

    // Parses property-list bytes into a map; nothing when they do not hold a dictionary.
    static std::optional<QVariantMap> parse(const QByteArray& bytes);

private:
    QString m_path;
    QVariantMap m_values;
    bool m_loaded = false;
};

} // namespace zuvo
