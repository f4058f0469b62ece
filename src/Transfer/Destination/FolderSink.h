#pragma once

#include "Platform/FolderState.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zuvo {

// The folders the manifest lists for a category, where they land: made before the category's
// files arrive, an empty one too, and once its files are in place given their modes and times,
// so that neither a read-only folder nor a time set too early stands in the way of its files.
// Only a folder the transfer made takes the source's mode and time: one that was there keeps
// its own, and is given back what placing changed of it.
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
    // What making the folders came to.
    struct Made {
        Problems problems;
        // The folders made now, by relative path.
        QStringList made;
        // Those that were there, by relative path, as they were.
        std::map<QString, FolderState> found;
    };

    virtual ~FolderSink() = default;

    // Makes each folder and those missing above it.
    virtual QCoro::Task<Made> make(std::vector<Folder> folders) = 0;
    // What each folder that is there and is the receiving account's is now, by relative path;
    // what is not there, or is another account's, is left out.
    virtual QCoro::Task<std::map<QString, FolderState>> lookAt(std::vector<Folder> folders) = 0;
    // Gives each folder the transfer made its mode and time, in the order given: the deepest
    // first, as setting a folder's time must come after everything inside it.
    virtual QCoro::Task<Problems> finish(std::vector<Folder> folders) = 0;
    // Gives each folder that was there back what placing changed of it, in the order given.
    virtual QCoro::Task<Problems> giveBack(std::vector<std::pair<Folder, FolderState>> folders) = 0;
};

} // namespace zuvo
