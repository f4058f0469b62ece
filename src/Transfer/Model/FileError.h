#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace zuvo {

// A problem with one file, recorded in the progress instead of ending the transfer.
struct FileError {
    QUuid id;
    // The item's path as the reporter knows it.
    QString filePath;
    QString categoryID;
    // The text shown to the user.
    QString error;
    QDateTime timestamp;
    // This side refused it by design, as it does on every run (AccountedEntry::refusedEveryRun).
    bool refusedEveryRun = false;

    // A new record with a fresh identity.
    static FileError make(QString filePath, QString categoryID, QString error, QDateTime timestamp)
    {
        return {QUuid::createUuid(), std::move(filePath), std::move(categoryID), std::move(error),
                std::move(timestamp)};
    }

    bool operator==(const FileError&) const = default;
};

} // namespace zuvo
