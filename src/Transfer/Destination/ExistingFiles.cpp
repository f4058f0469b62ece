/*
 * Decides whether something in an account's home is the account's own. accountPath resolves a
 * received path through the rule and drops what the rule refuses and the transfer's temporary
 * names. folderHoldsAny lists one folder and asks accountPath about each entry, stopping at the
 * first that counts.
 */
#include "Transfer/Destination/ExistingFiles.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/PathText.h"
#include "Transfer/Files/IncomingFileWriter.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <system_error>

#include <dirent.h>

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
    const QString absolute = QDir(folder).absolutePath();
    const QString tildeFolder = PathText::tildePath(absolute, rule.homeFolder());
    // Only a folder whose tilde form starts with '~' lies inside the rule's home; any other holds
    // nothing of the account's.
    if (!tildeFolder.startsWith(QLatin1Char('~')))
        return false;
    // Root looks into another account's home without following the links the account made there.
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(rule.homeFolder());
    int fd = -1;
    if (keptHome) {
        try {
            fd = ConfinedFolder::open(*keptHome, absolute).release();
        } catch (const std::system_error& error) {
            // Sets errno from the exception so the check below judges both ways of opening alike.
            errno = error.code().value();
        }
    } else {
        fd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        // A missing folder, or a path that is no folder, holds nothing; any other error leaves the
        // answer unknown.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return std::nullopt;
    }
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<bool> holds = false;
    for (;;) {
        // readdir returns null both at the end and on error; only a nonzero errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                holds = std::nullopt;
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // Each entry is judged in received form, such as "~/Docs/name".
        if (accountPath(tildeFolder + QLatin1Char('/') + name, rule)) {
            holds = true;
            break;
        }
    }
    ::closedir(listing);
    return holds;
}

} // namespace zuvo
