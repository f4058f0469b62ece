#include "Transfer/Model/CategoryTransferHandler.h"

#include "Platform/PathText.h"

#include <QDirIterator>
#include <QFile>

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
    return item;
}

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

QList<TransferManifest::FileItem> CategoryTransferHandler::enumerateDirectory(const QString& folder,
                                                                            const QString& categoryID,
                                                                            const QString&)
{
    QList<TransferManifest::FileItem> items;
    // Hidden and system entries are visited; links to folders are not entered.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        items.append(entryFor(path, categoryID, status));
    }
    return items;
}

} // namespace zuvo
