#pragma once

#include "Transfer/Model/CategoryImport.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// What one data category adds to a transfer: how its data becomes manifest entries, which
// entries the source cannot read, which incoming entries the destination objects to, and what
// the destination does once all of the category's files have arrived. The transfer engine is
// given one handler per category identifier by whoever builds it (CategoryHandlerTable); a
// category without a handler is sent and received without any of these steps.
//
// Handlers are small immutable values holding their category identifier; they run on the
// caller's thread and need no locking. Every operation has a default except the identifier.
class CategoryTransferHandler {
public:
    // What the destination found about one incoming entry, which is received all the same: an
    // issue of its category, or only a note worth knowing.
    struct DestinationProblem {
        QString path;
        QString reason;
        bool isNote = false;

        bool operator==(const DestinationProblem&) const = default;
    };

    virtual ~CategoryTransferHandler() = default;

    virtual QString categoryID() const = 0;

    // A folder the listing walked, for the destination to make as it was.
    struct WalkedFolder {
        // Its tilde path, as the files below it travel.
        QString path;
        // Its permission bits.
        quint16 mode = 0;
        // Whole seconds.
        std::optional<QDateTime> modified;

        bool operator==(const WalkedFolder&) const = default;
    };

    // What a listing found besides the files it lists.
    struct ListingReport {
        // The tilde paths the listing walked or took as a file, in order: those of its paths
        // that exist.
        QStringList roots;
        // What could not be taken because it could not be read or named: a name that is not
        // UTF-8, a path longer than the system allows, a folder or file that cannot be read.
        QList<TransferManifest::UnlistedEntry> unlisted;
        // What is left out on purpose: no file to move (a symbolic link below a root, never
        // followed, a named pipe, a socket, a device), or settings that never move.
        QList<TransferManifest::UnlistedEntry> notTaken;
        // Every folder walked, the roots included (the home itself is none), in walk order.
        QList<WalkedFolder> folders;
    };

    // The category's data as manifest entries, with what the listing found besides them in
    // `report` when it is given. The default walks each tilde path in order: a folder (followed
    // when the path itself is a symbolic link) gives every regular file below it, a file gives
    // itself, a missing path nothing; what never moves is left out.
    virtual QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths,
                                                             ListingReport* report = nullptr) const;

    // Source: the absolute path of every entry this machine cannot read (a missing file counts
    // as unreadable), in entry order.
    virtual QStringList validateSourceAccess(const QList<TransferManifest::FileItem>& items) const;

    // Destination: the problems found with the category's incoming entries. None by default.
    virtual QList<DestinationProblem> preflightDestination(const QList<TransferManifest::FileItem>& items) const;

    // Destination: post-processing of the category's received files, given as the absolute
    // paths where they were placed inside `homeFolder` (the mapped destination home, by the rule
    // for received paths). What it makes or changes there it reaches from the home without
    // following a link another account controls (ConfinedFolder). Nothing by default. May
    // throw; the engine ignores what it throws. Runs on the thread pool.
    virtual void postImport(const QStringList& receivedFiles, const QString& homeFolder) const;

    // Destination: the post-processing that needs this machine's services, on the main thread
    // after postImport(): rewriting the old account's paths inside received files, repairs
    // through the privileged helper. Nothing by default. Never fails.
    virtual QCoro::Task<> finishImport(CategoryImport import) const;
    // Destination: whether finishImport() rewrites the old account's paths inside the received
    // files (CategoryImport::rewriteReceivedFiles()). A file this process cannot rewrite where it
    // lands is then rewritten before it is placed. False by default.
    virtual bool rewritesContents() const;
    // Destination: whether postImport() or finishImport() may change a received file where it
    // lies; only then is each one looked at before and after them. True by default.
    virtual bool changesReceivedFiles() const;

    // Source: the transfer ended, however it ended: what the listing made for it goes. Nothing
    // by default.
    virtual void sourceTransferEnded() const;

    // The permission bits of the item at `path` (not following a final symbolic link);
    // nothing when they cannot be read.
    static std::optional<quint16> posixMode(const QString& path);

    // The entry of one file; nothing when its attributes cannot be read. The file is taken as
    // it is found (a symbolic link to a file gives the file's length).
    static std::optional<TransferManifest::FileItem> enumerateSingleFile(const QString& path,
                                                                         const QString& categoryID);

    // The entries of every regular file below `folder`, hidden files included, in walk order.
    // `folder` itself is followed when it is a symbolic link (a folder kept on another disk);
    // below it no symbolic link is followed. The places that never move, and those of
    // `leftOut` (tilde paths, see HomePlaces), are neither entered nor listed. What the walk meets besides
    // files goes to `report`, when it is given. `baseTildePath` is the folder's tilde form;
    // each entry's relative path is derived from its own absolute path.
    static QList<TransferManifest::FileItem> enumerateDirectory(const QString& folder, const QString& categoryID,
                                                                const QString& baseTildePath,
                                                                ListingReport* report = nullptr,
                                                                const QStringList& leftOut = {});

    // The default listing of `paths` for the category `categoryID`, leaving out `leftOut` as
    // enumerateDirectory() does.
    static QList<TransferManifest::FileItem> enumeratePaths(const QStringList& paths, const QString& categoryID,
                                                            ListingReport* report,
                                                            const QStringList& leftOut = {});
    // The same with "~" standing for `homeFolder`, in the paths given and in what is listed.
    static QList<TransferManifest::FileItem> enumeratePaths(const QStringList& paths, const QString& categoryID,
                                                            ListingReport* report, const QStringList& leftOut,
                                                            const QString& homeFolder);
};

} // namespace zuvo
