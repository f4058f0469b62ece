#pragma once

#include "Transfer/Destination/FolderSink.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace zuvo {

class ReceivedFiles;

// The folders the manifest lists for a category, where they land: made when the category
// starts, an empty one too, and given their modes and times when it completes, once its files
// are in place. Each category's folders go through the helper when its files would.
class CategoryFolders {
public:
    explicit CategoryFolders(ReceivedFiles& files);

    // Makes the category's folders; what could not be made, and the refused ones, with why.
    QCoro::Task<FolderSink::Problems> make(const TransferManifest& manifest, const QString& categoryID);
    // Gives the folders made their modes and times, the deepest first; what could not be.
    QCoro::Task<FolderSink::Problems> finish(const TransferManifest& manifest, const QString& categoryID);
    // A folder the source no longer has is neither made nor finished.
    void leaveOut(const QString& relativePath) { m_leftOut.insert(relativePath); }

private:
    // The folders' sink: through the helper when the category's files would go that way.
    QCoro::Task<std::unique_ptr<FolderSink>> sink();
    // The category's folders that may be placed; the refused ones go to `refused` when given.
    std::vector<FolderSink::Folder> toPlace(const TransferManifest& manifest, const QString& categoryID,
                                            FolderSink::Problems* refused) const;

    ReceivedFiles& m_files;
    // The folders that could not be made in this run, by relative path.
    QSet<QString> m_unmade;
    // The folders the source no longer has, by relative path.
    QSet<QString> m_leftOut;
};

} // namespace zuvo
