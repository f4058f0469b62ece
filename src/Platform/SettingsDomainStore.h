#pragma once

#include <QString>

namespace zuvo {

// Programs' settings kept as one property list per domain in the user's preferences folder,
// "<preferences folder>/<domain>.plist"; the global domain "NSGlobalDomain" lives in
// ".GlobalPreferences.plist". Export and import move a whole domain to and from a file, as a
// settings tool does. Safe on any thread.
class SettingsDomainStore {
public:
    // The preferences folder of the user running the application: "~/Library/Preferences".
    SettingsDomainStore();
    explicit SettingsDomainStore(QString preferencesFolder);

    static QString defaultPreferencesFolder();
    const QString& preferencesFolder() const { return m_folder; }

    // The file holding `domain`; empty when the name is not a single path component.
    QString storePath(const QString& domain) const;

    // Writes the domain's settings to `file` as an XML property list (mode 0600 when new).
    // False when the domain has no settings that parse as a dictionary, or `file` cannot be
    // written: a domain without settings is never exported as an empty one.
    bool exportDomain(const QString& domain, const QString& file) const;

    // Replaces the domain's settings by the dictionary that `file` holds (XML or binary). False,
    // with the domain unchanged, when the file cannot be read or holds no dictionary, or when
    // the settings cannot be written.
    bool importDomain(const QString& domain, const QString& file) const;

private:
    QString m_folder;
};

} // namespace zuvo
