#include "Transfer/Model/CategoryTransferHandler.h"

#include "Platform/AppPaths.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/FolderNames.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QUtf8StringView>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

TransferManifest::FileItem entryFor(const QString& absolutePath, const QString& categoryID, const struct stat& status,
                                    const QString& homeFolder)
{
    TransferManifest::FileItem item;
    item.relativePath = PathText::tildePath(absolutePath, homeFolder);
    item.absolutePath = absolutePath;
    // The length, so that the sender sends every byte; allocated sizes are for estimates.
    item.size = quint64(std::max<off_t>(status.st_size, 0));
    item.categoryID = categoryID;
    item.mode = quint16(status.st_mode & 07777);
    // Whole seconds, as the manifest carries them.
    item.sourceModified = QDateTime::fromSecsSinceEpoch(qint64(status.st_mtim.tv_sec), Qt::UTC);
    return item;
}

CategoryTransferHandler::WalkedFolder folderFor(const QString& absolutePath, const struct stat& status,
                                               const QString& homeFolder)
{
    return {PathText::tildePath(absolutePath, homeFolder), quint16(status.st_mode & 0777),
            QDateTime::fromSecsSinceEpoch(qint64(status.st_mtim.tv_sec), Qt::UTC)};
}

// What a walk passes over instead of taking it as a file, or nothing for a file or folder.
std::optional<QString> notTakenReason(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("A symbolic link is not followed");
    if (S_ISFIFO(mode))
        return QStringLiteral("A named pipe is not copied");
    if (S_ISSOCK(mode))
        return QStringLiteral("A socket is not copied");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("A device is not copied");
    return std::nullopt;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder open for the walk, closed with it.
class OpenFolder {
public:
    explicit OpenFolder(int fd)
        : m_fd(fd)
    {
    }
    ~OpenFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// How a listing reaches the places of a home. In a home this process follows no link in (root in
// another account's home, ConfinedFolder::keptHome()), a place is reached from the home one folder
// at a time, and a link at it or on the way to it is not followed; otherwise a place is reached by
// its path, a link at it followed: a folder of the category may be kept on another disk.
class HomeReach {
public:
    explicit HomeReach(const QString& homeFolder)
        : m_home(homeFolder)
        , m_kept(ConfinedFolder::keptHome(homeFolder))
    {
    }

    bool followsLinks() const { return !m_kept; }

    // The status of the place at `path`; 0, or -1 with errno set (ELOOP for a link at it or on
    // the way that is not followed).
    int statusOf(const QString& path, struct stat& status) const
    {
        if (!m_kept || isHome(path))
            return ::stat(QFile::encodeName(path).constData(), &status);
        if (ConfinedFolder::statusOf(m_kept, path, status) != 0)
            return -1;
        if (S_ISLNK(status.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        return 0;
    }

    // The folder at `path`, open; -1 with errno set when it cannot be opened.
    int openFolder(const QString& path) const
    {
        if (!m_kept)
            return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        try {
            return ConfinedFolder::open(*m_kept, path).release();
        } catch (const std::system_error& error) {
            errno = error.code().value();
            return -1;
        }
    }

private:
    bool isHome(const QString& path) const { return PathPrefix::normalised(path) == PathPrefix::normalised(m_home); }

    QString m_home;
    std::optional<QString> m_kept;
};

// Walks one folder by descriptor and by the bytes of its names, so that a name that is no text is
// seen, not mangled into another name, and no folder below is entered through a link put in its
// place.
class FolderWalk {
public:
    FolderWalk(const QString& categoryID, QList<TransferManifest::FileItem>& items,
               CategoryTransferHandler::ListingReport* report, QStringList leftOut, QString homeFolder)
        : m_categoryID(categoryID)
        , m_items(items)
        , m_report(report)
        , m_leftOut(std::move(leftOut))
        , m_home(std::move(homeFolder))
    {
    }

    // Whether an entry is one of the places left out.
    bool leavesOut(const QString& absolutePath) const
    {
        return HomePlaces::isInside(m_leftOut, PathText::tildePath(absolutePath, m_home));
    }

    // Walks the folder open as `fd`, known as `folder`.
    void walk(int fd, const QByteArray& folder)
    {
        const std::optional<std::vector<QByteArray>> names = folderNames(fd);
        if (!names) {
            noteUnreadable(folder);
            return;
        }
        // Files are looked up among the places only where one of them can be, so that a large
        // folder costs no look-up per file.
        const bool holdsPlaces = mayHoldPlaces(QString::fromUtf8(folder));

        for (const QByteArray& name : *names) {
            const QByteArray path = folder + '/' + name;
            if (!QUtf8StringView(name).isValidUtf8()) {
                noteUnnameable(fd, name, path);
                continue;
            }
            if (path.size() >= PATH_MAX) {
                note(Note::unlisted, path, QString::fromLatin1(AccountedEntry::kPathTooLong));
                continue;
            }
            struct stat status {};
            if (::fstatat(fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                note(Note::unlisted, path, QStringLiteral("The file cannot be read: ") + systemErrorText(errno));
                continue;
            }
            const QString absolute = QString::fromUtf8(path);
            if (S_ISDIR(status.st_mode)) {
                if (leavesOut(absolute))
                    continue;
                noteFolder(absolute, status);
                const OpenFolder below(::openat(fd, name.constData(), kFolderFlags));
                if (below.fd() < 0)
                    noteUnreadable(path);
                else
                    walk(below.fd(), path);
                continue;
            }
            if (holdsPlaces && leavesOut(absolute))
                continue;
            if (S_ISREG(status.st_mode))
                m_items.append(entryFor(absolute, m_categoryID, status, m_home));
            else if (const std::optional<QString> reason = notTakenReason(status.st_mode))
                note(Note::notTaken, path, *reason);
        }
    }

    void noteFolder(const QString& absolutePath, const struct stat& status)
    {
        if (m_report)
            m_report->folders.append(folderFor(absolutePath, status, m_home));
    }

    // The folder at `path` cannot be opened or read, for the current errno.
    void noteUnreadable(const QByteArray& path)
    {
        note(Note::unlisted, path, QStringLiteral("The folder cannot be read: ") + systemErrorText(errno));
    }

private:
    enum class Note { unlisted, notTaken };

    // An entry whose name is no text cannot be named on the other computer: a file is listed by
    // itself, and so is every file below a folder, which none of them can be named either; a
    // folder that holds none, by itself. `name` is in the folder open as `fd`.
    void noteUnnameable(int fd, const QByteArray& name, const QByteArray& path)
    {
        const OpenFolder folder(::openat(fd, name.constData(), kFolderFlags));
        if (folder.fd() < 0 || !noteFilesBelow(folder.fd(), path))
            note(Note::unlisted, path, QString::fromLatin1(AccountedEntry::kNameNotText));
    }

    // Lists each file below the folder open as `fd`, known as `folder`, whose name is no text, as
    // not listed; whether there was anything to list.
    bool noteFilesBelow(int fd, const QByteArray& folder)
    {
        const std::optional<std::vector<QByteArray>> names = folderNames(fd);
        if (!names)
            return false;
        bool noted = false;
        for (const QByteArray& name : *names) {
            const QByteArray path = folder + '/' + name;
            const OpenFolder below(::openat(fd, name.constData(), kFolderFlags));
            if (below.fd() < 0 || !noteFilesBelow(below.fd(), path)) {
                note(Note::unlisted, path,
                     QString::fromLatin1(QUtf8StringView(name).isValidUtf8() ? AccountedEntry::kFolderNameNotText
                                                                             : AccountedEntry::kNameNotText));
            }
            noted = true;
        }
        return noted;
    }

    // Whether a place left out lies directly in `folder`.
    bool mayHoldPlaces(const QString& folder) const
    {
        const QString tilde = PathText::tildePath(folder, m_home);
        const qsizetype depth = tilde.count(QLatin1Char('/'));
        for (const QString& place : m_leftOut) {
            const QString parent = place.left(place.lastIndexOf(QLatin1Char('/')));
            if (parent.count(QLatin1Char('/')) == depth && HomePlaces::isInside({parent}, tilde))
                return true;
        }
        return false;
    }

    void note(Note kind, const QByteArray& path, const QString& reason)
    {
        if (!m_report)
            return;
        // Each by its own name, also where two names differ only in bytes that are no text.
        TransferManifest::UnlistedEntry entry{PathText::tildePath(PathText::readable(path), m_home), m_categoryID,
                                              reason};
        (kind == Note::unlisted ? m_report->unlisted : m_report->notTaken).append(std::move(entry));
    }

    const QString& m_categoryID;
    QList<TransferManifest::FileItem>& m_items;
    CategoryTransferHandler::ListingReport* m_report;
    QStringList m_leftOut;
    QString m_home;
};

// Every regular file below `folder`; see CategoryTransferHandler::enumerateDirectory().
QList<TransferManifest::FileItem> walkFolder(const QString& folder, const QString& categoryID,
                                             CategoryTransferHandler::ListingReport* report,
                                             const QStringList& leftOut, const QString& homeFolder,
                                             const HomeReach& reach)
{
    QList<TransferManifest::FileItem> items;
    FolderWalk walk(categoryID, items, report, HomePlaces::neverMoved() + leftOut, homeFolder);
    // The folder itself is followed when it is a link and the home's links are; a folder that is
    // not there holds nothing to report, one that cannot be opened is reported.
    if (walk.leavesOut(folder))
        return items;
    const OpenFolder root(reach.openFolder(folder));
    const int error = errno;
    struct stat status {};
    if (root.fd() >= 0 ? ::fstat(root.fd(), &status) != 0
                       : reach.statusOf(folder, status) != 0 || !S_ISDIR(status.st_mode))
        return items;
    if (PathText::tildePath(folder, homeFolder) != QLatin1String("~"))
        walk.noteFolder(folder, status);
    if (root.fd() < 0) {
        errno = error;
        walk.noteUnreadable(QFile::encodeName(folder));
        return items;
    }
    walk.walk(root.fd(), QFile::encodeName(folder));
    return items;
}

// The listing of tilde paths; see CategoryTransferHandler::enumeratePaths().
QList<TransferManifest::FileItem> listPaths(const QStringList& paths, const QString& categoryID,
                                            CategoryTransferHandler::ListingReport* report,
                                            const QStringList& leftOut, const QString& homeFolder)
{
    QList<TransferManifest::FileItem> items;
    const QStringList places = HomePlaces::neverMoved() + leftOut;
    const HomeReach reach(homeFolder);
    for (const QString& path : paths) {
        const QString expanded = PathText::expandTilde(path, homeFolder);
        if (HomePlaces::isInside(places, PathText::tildePath(expanded, homeFolder)))
            continue;
        // The path itself is followed where the home's links are: a folder of the category may be
        // kept on another disk.
        struct stat status {};
        if (reach.statusOf(expanded, status) != 0) {
            // A link not followed is named as such; what is not there is nothing.
            if (errno == ELOOP && report) {
                report->notTaken.append(
                    {PathText::tildePath(expanded, homeFolder), categoryID, *notTakenReason(S_IFLNK)});
            }
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            if (report)
                report->roots.append(path);
            items.append(walkFolder(expanded, categoryID, report, leftOut, homeFolder, reach));
        } else if (S_ISREG(status.st_mode)) {
            if (report)
                report->roots.append(path);
            TransferManifest::FileItem item = entryFor(expanded, categoryID, status, homeFolder);
            // A file named through a link is read where the link led when it was listed: the
            // sender never follows a link at the name it reads.
            struct stat named {};
            if (reach.followsLinks() && ::lstat(QFile::encodeName(expanded).constData(), &named) == 0
                && S_ISLNK(named.st_mode)) {
                char resolved[PATH_MAX];
                if (!::realpath(QFile::encodeName(expanded).constData(), resolved))
                    continue;
                item.absolutePath = QFile::decodeName(resolved);
            }
            items.append(std::move(item));
        } else if (report) {
            // Read, a pipe or a device would never end.
            report->notTaken.append({PathText::tildePath(expanded, homeFolder), categoryID,
                                     notTakenReason(status.st_mode).value_or(QStringLiteral("Not a file"))});
        }
    }
    return items;
}

} // namespace

QList<TransferManifest::FileItem> CategoryTransferHandler::enumerateFiles(const QStringList& paths,
                                                                          ListingReport* report) const
{
    return enumeratePaths(paths, categoryID(), report);
}

QList<TransferManifest::FileItem> CategoryTransferHandler::enumeratePaths(const QStringList& paths,
                                                                          const QString& categoryID,
                                                                          ListingReport* report,
                                                                          const QStringList& leftOut)
{
    return listPaths(paths, categoryID, report, leftOut, AppPaths::movedHome());
}

QList<TransferManifest::FileItem> CategoryTransferHandler::enumeratePaths(const QStringList& paths,
                                                                          const QString& categoryID,
                                                                          ListingReport* report,
                                                                          const QStringList& leftOut,
                                                                          const QString& homeFolder)
{
    return listPaths(paths, categoryID, report, leftOut, homeFolder);
}

QStringList CategoryTransferHandler::validateSourceAccess(const QList<TransferManifest::FileItem>& items) const
{
    QStringList denied;
    for (const auto& item : items) {
        if (::access(QFile::encodeName(item.absolutePath).constData(), R_OK) != 0)
            denied.append(item.absolutePath);
    }
    return denied;
}

QList<CategoryTransferHandler::DestinationProblem>
CategoryTransferHandler::preflightDestination(const QList<TransferManifest::FileItem>&) const
{
    return {};
}

void CategoryTransferHandler::postImport(const QStringList&, const QString&) const
{
}

QCoro::Task<> CategoryTransferHandler::finishImport(CategoryImport) const
{
    co_return;
}

bool CategoryTransferHandler::rewritesContents() const
{
    return false;
}

bool CategoryTransferHandler::changesReceivedFiles() const
{
    return true;
}

void CategoryTransferHandler::sourceTransferEnded() const
{
}

std::optional<quint16> CategoryTransferHandler::posixMode(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return quint16(status.st_mode & 07777);
}

std::optional<TransferManifest::FileItem> CategoryTransferHandler::enumerateSingleFile(const QString& path,
                                                                                     const QString& categoryID)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return entryFor(path, categoryID, status, AppPaths::movedHome());
}

QList<TransferManifest::FileItem> CategoryTransferHandler::enumerateDirectory(const QString& folder,
                                                                              const QString& categoryID,
                                                                              const QString&, ListingReport* report,
                                                                              const QStringList& leftOut)
{
    const QString home = AppPaths::movedHome();
    return walkFolder(folder, categoryID, report, leftOut, home, HomeReach(home));
}

} // namespace zuvo
