#pragma once

#include "Platform/FolderState.h"
#include "Transfer/Destination/FolderSink.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace zuvo {

class ReceivedFiles;

// The folders the manifest lists for a category, where they land: made when the category
// starts, an empty one too, and finished when it completes, once its files are in place. A
// folder this transfer made takes the source's mode and time; one that was there keeps its own,
// is opened for writing only for as long as placing needs it, and is given back what placing
// changed of it. Each category's folders go through the helper when its files would.
class CategoryFolders {
public:
    explicit CategoryFolders(ReceivedFiles& files);

    // What an earlier run of the transfer recorded: the folders it made, by relative path, and
    // those that were there, as they were then.
    void takeUp(const QStringList& made, const std::map<QString, FolderState>& found);
    // The folders this transfer made, and those that were there, as they were before it came.
    const QStringList& made() const { return m_madeInOrder; }
    const std::map<QString, FolderState>& found() const { return m_found; }

    // Makes the category's folders; what could not be made, and the refused ones, with why.
    QCoro::Task<FolderSink::Problems> make(const TransferManifest& manifest, const QString& categoryID);
    // Finishes the category's folders, the deepest first; what could not be.
    QCoro::Task<FolderSink::Problems> finish(const TransferManifest& manifest, const QString& categoryID);
    // Gives back what placing changed of the folders that were there and whose category has not
    // finished: the run ends without it.
    QCoro::Task<> giveBack();
    // A folder the source no longer has is neither made nor finished.
    void leaveOut(const QString& relativePath) { m_leftOut.insert(relativePath); }

private:
    // The folders' sink: through the helper when the category's files would go that way.
    QCoro::Task<std::unique_ptr<FolderSink>> sink();
    // The category's folders that may be placed; the refused ones go to `refused` when given.
    std::vector<FolderSink::Folder> toPlace(const TransferManifest& manifest, const QString& categoryID,
                                            FolderSink::Problems* refused) const;
    // The deepest first: setting a folder's own time must come after everything inside it.
    static void deepestFirst(std::vector<FolderSink::Folder>& folders);

    ReceivedFiles& m_files;
    // The folders that could not be made in this run, by relative path.
    QSet<QString> m_unmade;
    // The folders the source no longer has, by relative path.
    QSet<QString> m_leftOut;
    // The folders this transfer made, by relative path, in the order made.
    QSet<QString> m_made;
    QStringList m_madeInOrder;
    // The folders that were there, as they were before the transfer came to them.
    std::map<QString, FolderState> m_found;
    // Those of them opened by a category that has not finished, with where they are.
    std::map<QString, FolderSink::Folder> m_open;
};

} // namespace zuvo
