#include "Transfer/Destination/ExistingFiles.h"

#include "Platform/PathText.h"
#include "Transfer/Files/IncomingFileWriter.h"

#include <QDir>

namespace zuvo {

std::optional<QString> ExistingFiles::accountPath(const QString& receivedPath, const ReceivedPathRule& rule)
{
    std::optional<QString> resolved = rule.resolve(receivedPath);
    if (!resolved || IncomingFileWriter::isTemporaryName(PathText::lastComponent(*resolved)))
        return std::nullopt;
    return resolved;
}

bool ExistingFiles::folderHoldsAny(const QString& folder, const ReceivedPathRule& rule)
{
    const QDir listed(folder);
    const QString tildeFolder = PathText::tildePath(listed.absolutePath(), rule.homeFolder());
    if (!tildeFolder.startsWith(QLatin1Char('~')) || !listed.exists())
        return false;
    const QStringList names =
        listed.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (accountPath(tildeFolder + QLatin1Char('/') + name, rule))
            return true;
    }
    return false;
}

} // namespace zuvo
