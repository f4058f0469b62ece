#include "DataCategories/CategoryHandlers/UserFilesHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace zuvo {

void UserFilesHandler::postImport(const QStringList& receivedFiles) const
{
    // Many files share a folder; each folder is made once.
    QSet<QString> folders;
    for (const QString& path : receivedFiles) {
        const QString folder = QFileInfo(path).path();
        if (folders.contains(folder))
            continue;
        folders.insert(folder);
        QDir().mkpath(folder);
    }
}

} // namespace zuvo
