#include "Transfer/Model/CategoryTransferHandler.h"

#include "Platform/AppPaths.h"
#include "Platform/FolderNames.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathText.h"
#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QUtf8StringView>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

// The names in `folder` but "." and "..", as the system gives them; nothing, with errno set, when
// it cannot be read.
std::optional<std::vector<QByteArray>> namesIn(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<QByteArray>> names = folderNames(fd);
    ::close(fd);
    return names;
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

// Walks one folder by the bytes of its names, so that a name that is no text is seen, not
// mangled into another name.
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

    void walk(const QByteArray& folder)
    {
        const std::optional<std::vector<QByteArray>> names = namesIn(folder);
        if (!names) {
            note(Note::unlisted, folder, QStringLiteral("The folder cannot be read: ") + systemErrorText(errno));
            return;
        }
        // Files are looked up among the places only where one of them can be, so that a large
        // folder costs no look-up per file.
        const bool holdsPlaces = mayHoldPlaces(QString::fromUtf8(folder));

        for (const QByteArray& name : *names) {
            const QByteArray path = folder + '/' + name;
            if (!QUtf8StringView(name).isValidUtf8()) {
                noteUnnameable(path);
                continue;
            }
            if (path.size() >= PATH_MAX) {
                note(Note::unlisted, path, QString::fromLatin1(AccountedEntry::kPathTooLong));
                continue;
            }
            struct stat status {};
            if (::lstat(path.constData(), &status) != 0) {
                note(Note::unlisted, path, QStringLiteral("The file cannot be read: ") + systemErrorText(errno));
                continue;
            }
            const QString absolute = QString::fromUtf8(path);
            if (S_ISDIR(status.st_mode)) {
                if (leavesOut(absolute))
                    continue;
                noteFolder(absolute, status);
                walk(path);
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

private:
    enum class Note { unlisted, notTaken };

    // An entry whose name is no text cannot be named on the other computer: a file is listed by
    // itself, and so is every file below a folder, which none of them can be named either; a
    // folder that holds none, by itself.
    void noteUnnameable(const QByteArray& path)
    {
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || !noteFilesBelow(path))
            note(Note::unlisted, path, QString::fromLatin1(AccountedEntry::kNameNotText));
    }

    // Lists each file below `folder`, whose name is no text, as not listed; whether there was
    // anything to list.
    bool noteFilesBelow(const QByteArray& folder)
    {
        const std::optional<std::vector<QByteArray>> names = namesIn(folder);
        if (!names)
            return false;
        bool noted = false;
        for (const QByteArray& name : *names) {
            const QByteArray path = folder + '/' + name;
            struct stat status {};
            const bool isFolder = ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
            if (!isFolder || !noteFilesBelow(path)) {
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
                                             const QStringList& leftOut, const QString& homeFolder)
{
    QList<TransferManifest::FileItem> items;
    FolderWalk walk(categoryID, items, report, HomePlaces::neverMoved() + leftOut, homeFolder);
    // The folder itself is followed when it is a link; a folder that is not there holds
    // nothing to report.
    struct stat status {};
    const QByteArray root = QFile::encodeName(folder);
    if (::stat(root.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || walk.leavesOut(folder))
        return items;
    if (PathText::tildePath(folder, homeFolder) != QLatin1String("~"))
        walk.noteFolder(folder, status);
    walk.walk(root);
    return items;
}

// The listing of tilde paths; see CategoryTransferHandler::enumeratePaths().
QList<TransferManifest::FileItem> listPaths(const QStringList& paths, const QString& categoryID,
                                            CategoryTransferHandler::ListingReport* report,
                                            const QStringList& leftOut, const QString& homeFolder)
{
    QList<TransferManifest::FileItem> items;
    const QStringList places = HomePlaces::neverMoved() + leftOut;
    for (const QString& path : paths) {
        const QString expanded = PathText::expandTilde(path, homeFolder);
        if (HomePlaces::isInside(places, PathText::tildePath(expanded, homeFolder)))
            continue;
        // The path itself is followed: a folder of the category may be kept on another disk.
        struct stat status {};
        if (::stat(QFile::encodeName(expanded).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            if (report)
                report->roots.append(path);
            items.append(walkFolder(expanded, categoryID, report, leftOut, homeFolder));
        } else if (S_ISREG(status.st_mode)) {
            if (report)
                report->roots.append(path);
            TransferManifest::FileItem item = entryFor(expanded, categoryID, status, homeFolder);
            // A file named through a link is read where the link led when it was listed: the
            // sender never follows a link at the name it reads.
            struct stat named {};
            if (::lstat(QFile::encodeName(expanded).constData(), &named) == 0 && S_ISLNK(named.st_mode)) {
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
    return walkFolder(folder, categoryID, report, leftOut, AppPaths::movedHome());
}

} // namespace zuvo
