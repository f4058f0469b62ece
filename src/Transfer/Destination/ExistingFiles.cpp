#include "Transfer/Destination/ExistingFiles.h"

#include "Platform/PathText.h"
#include "Transfer/Files/IncomingFileWriter.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

std::optional<QString> ExistingFiles::accountPath(const QString& receivedPath, const ReceivedPathRule& rule)
{
    std::optional<QString> resolved = rule.resolve(receivedPath);
    if (!resolved || IncomingFileWriter::isTemporaryName(PathText::lastComponent(*resolved)))
        return std::nullopt;
    return resolved;
}

std::optional<bool> ExistingFiles::folderHoldsAny(const QString& folder, const ReceivedPathRule& rule)
{
    const QDir listed(folder);
    const QString tildeFolder = PathText::tildePath(listed.absolutePath(), rule.homeFolder());
    if (!tildeFolder.startsWith(QLatin1Char('~')))
        return false;
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(listed.absolutePath());
    if (::stat(encoded.constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return std::nullopt;
    }
    if (!S_ISDIR(status.st_mode))
        return false;
    // As the program is now, not as it was started.
    if (::faccessat(AT_FDCWD, encoded.constData(), R_OK | X_OK, AT_EACCESS) != 0)
        return std::nullopt;
    const QStringList names =
        listed.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (accountPath(tildeFolder + QLatin1Char('/') + name, rule))
            return true;
    }
    return false;
}

} // namespace zuvo
