#include "DataCategories/CategoryHandlers/UserFilesHandler.h"

#include "Platform/AppPaths.h"
#include "Transfer/ReceivedPathRule.h"

#include <QDir>
#include <QFileInfo>

namespace zuvo {

void UserFilesHandler::postImport(const QStringList& receivedFiles) const
{
    // The paths come from the peer's manifest: only those that land inside the home are used.
    const ReceivedPathRule rule(AppPaths::homeFolder());
    for (const QString& path : receivedFiles) {
        const auto resolved = rule.resolve(path);
        if (!resolved)
            continue;
        QDir().mkpath(QFileInfo(*resolved).path());
    }
}

} // namespace zuvo
