#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// Assigns a received preference file to the application it belongs to, from its tilde path
// alone, so that all files of one application form one staged bundle. Files of the three known
// vendor suites form one bundle per suite; any other file goes to the application whose
// reverse-DNS identifier its path carries, else to a catch-all bundle.
class AppPrefMapper {
public:
    struct Profile {
        QString bundleKey;
        QString displayName;
        QStringList triggers;
        // A path belongs to the suite when it begins with one of these (case-sensitive).
        QStringList pathPrefixes;

        bool matches(const QString& path) const;
    };

    struct Classification {
        QString bundleKey;
        QString displayName;
        QStringList triggers;

        bool operator==(const Classification&) const = default;
    };

    static constexpr const char* kUnclassifiedKey = "_unclassified";

    // The suites, in the order they are tried.
    static const QList<Profile>& knownProfiles();

    static Classification classify(const QString& path);

    // The reverse-DNS identifier that a path carries, or nothing.
    static std::optional<QString> bundleIDFromPath(const QString& path);

    // At least three labels of letters, numbers, "-" and "_" joined by "."; no label is empty,
    // so an identifier is always usable as one path component.
    static bool isReverseDNS(const QString& text);

private:
    static std::optional<QString> leadingFolder(const QString& prefix, const QString& path);
};

} // namespace zuvo
