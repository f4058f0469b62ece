#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace zuvo {

// An application with data in this user's home, and whether it is installed here.
// Identified by its application identifier when it has one, else by its name.
struct AppCompatibilityEntry {
    enum class Status {
        installed,
        missing,
    };

    enum class UserChoice {
        skip,
        // Move the data although the application is missing.
        transferAnyway,
        // The user means to install the application.
        install,
    };

    // Display name; unique within one scan's list.
    QString appName;
    // The application identifier its folder is named by (a Flatpak application's, or a
    // reverse-DNS folder's); absent for an application known only by its folder's name.
    std::optional<QString> bundleID;
    // Bytes of its data: the sizes of its folders.
    quint64 dataSize = 0;
    // Tilde path of the first data item found.
    QString dataPath;
    Status status = Status::installed;
    // The application's store page, always an https link.
    std::optional<QUrl> storeURL;
    UserChoice userChoice = UserChoice::skip;

    const QString& id() const { return bundleID ? *bundleID : appName; }

    bool operator==(const AppCompatibilityEntry&) const = default;
};

} // namespace zuvo
