#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace zuvo {

// The folders the manifest lists for a category, where they land: made before the category's
// files arrive, an empty one too, and given their modes and times once its files are in place,
// so that neither a read-only folder nor a time set too early stands in the way of its files.
//
// Two kinds, as for files (ReceivedFileSink): DirectFolderSink, this process's own work, and
// HelperFolderSink, the privileged helper's as the account that is to own the folders.
class FolderSink {
public:
    struct Folder {
        QString relativePath;
        QString target;
        // Permission bits, already masked.
        std::optional<quint16> mode;
        std::optional<QDateTime> modified;
    };
    // Folders that could not be made or finished, by relative path, with why.
    using Problems = std::vector<std::pair<QString, QString>>;

    virtual ~FolderSink() = default;

    // Makes each folder and those missing above it.
    virtual QCoro::Task<Problems> make(std::vector<Folder> folders) = 0;
    // Gives each folder its mode and time, in the order given: the deepest first, as setting a
    // folder's time must come after everything inside it.
    virtual QCoro::Task<Problems> finish(std::vector<Folder> folders) = 0;
};

} // namespace zuvo
