#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <sys/stat.h>

namespace zuvo {

// The few questions the developer-tools probes ask of the file system, answered without
// failing: a missing or unreadable item gives nothing. Safe on any thread.
class FileProbe {
public:
    // The item's status, following a final symbolic link.
    static std::optional<struct stat> status(const QString& path);
    // The status of the item itself: a symbolic link is not followed.
    static std::optional<struct stat> linkStatus(const QString& path);
    // Whether something exists at `path`, following symbolic links (a dangling link is nothing).
    static bool exists(const QString& path);
    // Whether `path` is a folder or a link to one.
    static bool isFolder(const QString& path);
    // The names of a folder's direct entries, hidden ones included, in the order the file
    // system gives them.
    static std::optional<QStringList> list(const QString& folder);
    // A whole file of the home `homeFolder`, read as HomeFileReader reads it, decoded as UTF-8;
    // nothing when it is not there, is passed over or is not valid UTF-8.
    static std::optional<QString> readUtf8(const QString& homeFolder, const QString& path);
};

} // namespace zuvo
