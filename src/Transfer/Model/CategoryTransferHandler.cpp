#include "Transfer/Model/CategoryTransferHandler.h"

#include "Platform/PathText.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

TransferManifest::FileItem entryFor(const QString& absolutePath, const QString& categoryID, const struct stat& status)
{
    TransferManifest::FileItem item;
    item.relativePath = PathText::tildePath(absolutePath);
    item.absolutePath = absolutePath;
    // The length, so that the sender sends every byte; allocated sizes are for estimates.
    item.size = quint64(std::max<off_t>(status.st_size, 0));
    item.categoryID = categoryID;
    item.mode = quint16(status.st_mode & 07777);
    // Whole seconds, as the manifest carries them.
    item.sourceModified = QDateTime::fromSecsSinceEpoch(qint64(status.st_mtim.tv_sec), Qt::UTC);
    return item;
}

// Walks one folder by the bytes of its names, so that a name that is no text is seen, not
// mangled into another name.
class FolderWalk {
public:
    FolderWalk(const QString& categoryID, QList<TransferManifest::FileItem>& items,
               QList<TransferManifest::UnlistedEntry>* unlisted)
        : m_categoryID(categoryID)
        , m_items(items)
        , m_unlisted(unlisted)
    {
    }

    void walk(const QByteArray& folder)
    {
        DIR* listing = ::opendir(folder.constData());
        if (!listing) {
            unlisted(folder, QStringLiteral("The folder cannot be read: ") + errorText(errno));
            return;
        }
        std::vector<QByteArray> names;
        while (const dirent* entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(listing);

        for (const QByteArray& name : names) {
            const QByteArray path = folder + '/' + name;
            if (QString::fromUtf8(name).toUtf8() != name) {
                unlisted(path, QStringLiteral("The name is not valid UTF-8"));
                continue;
            }
            if (path.size() >= PATH_MAX) {
                unlisted(path, QStringLiteral("The path is longer than the system allows"));
                continue;
            }
            struct stat status {};
            if (::lstat(path.constData(), &status) != 0) {
                unlisted(path, QStringLiteral("The file cannot be read: ") + errorText(errno));
                continue;
            }
            if (S_ISDIR(status.st_mode))
                walk(path);
            else if (S_ISREG(status.st_mode))
                m_items.append(entryFor(QString::fromUtf8(path), m_categoryID, status));
        }
    }

private:
    static QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

    void unlisted(const QByteArray& path, const QString& reason)
    {
        if (m_unlisted)
            m_unlisted->append({PathText::tildePath(QString::fromUtf8(path)), m_categoryID, reason});
    }

    const QString& m_categoryID;
    QList<TransferManifest::FileItem>& m_items;
    QList<TransferManifest::UnlistedEntry>* m_unlisted;
};

} // namespace

QList<TransferManifest::FileItem> CategoryTransferHandler::enumerateFiles(const QStringList& paths) const
{
    QList<TransferManifest::FileItem> items;
    const QString category = categoryID();
    for (const QString& path : paths) {
        const QString expanded = PathText::expandTilde(path);
        struct stat status {};
        if (::stat(QFile::encodeName(expanded).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            items.append(enumerateDirectory(expanded, category, path));
        } else if (auto item = enumerateSingleFile(expanded, category)) {
            items.append(std::move(*item));
        }
    }
    return items;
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

void CategoryTransferHandler::postImport(const QStringList&) const
{
}

QCoro::Task<> CategoryTransferHandler::finishImport(CategoryImport) const
{
    co_return;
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
    return entryFor(path, categoryID, status);
}

QList<TransferManifest::FileItem>
CategoryTransferHandler::enumerateDirectory(const QString& folder, const QString& categoryID, const QString&,
                                            QList<TransferManifest::UnlistedEntry>* unlisted)
{
    QList<TransferManifest::FileItem> items;
    // Hidden and system entries are visited; links to folders are not entered. A folder that
    // is not there holds nothing to report.
    struct stat status {};
    const QByteArray root = QFile::encodeName(folder);
    if (::lstat(root.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return items;
    FolderWalk(categoryID, items, unlisted).walk(root);
    return items;
}

} // namespace zuvo
