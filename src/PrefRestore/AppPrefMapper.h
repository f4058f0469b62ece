#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// Assigns a received application-data file to the application it belongs to, from its tilde
// path alone, so that all files of one application form one staged bundle. Files of the known
// vendor suites form one bundle per suite, which any of the suite's applications (named by
// desktop-file or Flatpak identifier) triggers; any other file goes to the application whose
// identifier its folder carries (a Flatpak application's home in ~/.var/app, or a reverse-DNS
// folder of ~/.config or ~/.local/share), else to a catch-all bundle.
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

    // The application identifier that a path carries, or nothing.
    static std::optional<QString> bundleIDFromPath(const QString& path);
};

} // namespace zuvo
