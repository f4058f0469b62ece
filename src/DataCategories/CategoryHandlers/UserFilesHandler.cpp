#include "DataCategories/CategoryHandlers/UserFilesHandler.h"

#include "Platform/ConfinedFolder.h"

#include <QSet>

#include <system_error>

namespace zuvo {

void UserFilesHandler::postImport(const QStringList& receivedFiles, const QString& homeFolder) const
{
    // Made as the files' folders were: owned by the home's account, and never through a link
    // another account controls, which may stand where a folder was by now.
    const ConfinedFolder::Creator creator = ConfinedFolder::creatorIn(homeFolder);
    // Many files share a folder; each folder is made once.
    QSet<QString> folders;
    for (const QString& path : receivedFiles) {
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (folder.isEmpty() || folders.contains(folder))
            continue;
        folders.insert(folder);
        try {
            ConfinedFolder::open(homeFolder, folder, creator);
        } catch (const std::system_error&) {
            // Outside the home, blocked, or a link there: passed over.
        }
    }
}

} // namespace zuvo
