#include "DataCategories/CategoryHandlers/UserFilesHandler.h"

#include "Platform/AppPaths.h"
#include "Transfer/Accounts/ReceivedPathRule.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace zuvo {

void UserFilesHandler::postImport(const QStringList& receivedFiles) const
{
    // The paths come from the peer's manifest: only those that land inside the home are used.
    const ReceivedPathRule rule(AppPaths::homeFolder());
    // Many files share a folder; each folder is made once.
    QSet<QString> folders;
    for (const QString& path : receivedFiles) {
        const auto resolved = rule.resolve(path);
        if (!resolved)
            continue;
        const QString folder = QFileInfo(*resolved).path();
        if (folders.contains(folder))
            continue;
        folders.insert(folder);
        QDir().mkpath(folder);
    }
}

} // namespace zuvo
