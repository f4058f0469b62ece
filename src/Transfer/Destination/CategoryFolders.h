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
//
// So do the folders on the way to them that the manifest does not list (~/.local, the home
// itself): one the transfer made, owner-only from its making, takes the source's mode and time
// as the manifest's way folders tell them, or the default mode; one that was there is looked at
// when the category starts, before anything lands in it, and given back its time when a
// category completes and at every end of the run.
class CategoryFolders {
public:
    explicit CategoryFolders(ReceivedFiles& files);

    // What an earlier run of the transfer recorded: the folders it made, by relative path, those
    // that were there, as they were then, and every folder that was there by where it is.
    void takeUp(const QStringList& made, const std::map<QString, FolderState>& found,
                const std::map<QString, FolderState>& foundPlaces);
    // The folders this transfer made, and those that were there, as they were before it came.
    const QStringList& made() const { return m_madeInOrder; }
    const std::map<QString, FolderState>& found() const { return m_found; }
    // Every folder that was there that placing may change, the manifest's and those on the way,
    // by where it is below the receiving home ("~/…", the home itself as "~"), as it was.
    std::map<QString, FolderState> foundPlaces() const;

    // Makes the category's folders; what could not be made, and the refused ones, with why.
    QCoro::Task<FolderSink::Problems> make(const TransferManifest& manifest, const QString& categoryID);
    // Finishes the category's folders, the deepest first; what could not be.
    QCoro::Task<FolderSink::Problems> finish(const TransferManifest& manifest, const QString& categoryID);
    // Gives back what placing changed of every folder that was there, as the run ends: whatever
    // ended it, a cancel's removals among it, may have changed them since their category
    // finished.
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
    // Where the manifest's folders land, and what the source told of the folders on their way,
    // by where they land.
    struct Places {
        QSet<QString> listed;
        std::map<QString, TransferManifest::WayFolder> way;
    };
    Places placesOf(const TransferManifest& manifest) const;
    // The places between the home and the category's folders and files, the home included,
    // that are none of the manifest's folders, with the source's mode and time where it told
    // them.
    std::vector<FolderSink::Folder> wayOf(const TransferManifest& manifest, const QString& categoryID,
                                          const Places& places) const;
    // The folder at `place` as a folder to change.
    FolderSink::Folder folderAt(const QString& place, const Places& places) const;
    // Every folder on the way that was there, with what it is given back.
    std::vector<std::pair<FolderSink::Folder, FolderState>> foundOnTheWay() const;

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
    // The folders on the way that were there, by where they are, as they were.
    std::map<QString, FolderState> m_foundOnTheWay;
};

} // namespace zuvo
