/*
 * Resolves paths that must stay inside an owner's home and opens folders below it one component at
 * a time. plainHome rewrites the home in plain form, and componentsInside splits a requested path
 * into the components below that home. openFolder then walks those components with openat from a
 * descriptor of the home, never following a symbolic link. With a creator it makes missing folders
 * as the creator's account, and ownedBy requires that account to own each folder made into and the
 * folder returned. Any failure comes back as a Folder with no descriptor and the errno of the
 * failing call.
 */
#include "zuvoHelper/ConfinedPath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::helper {

QString ConfinedPath::plainHome(const QString& home)
{
    // A relative home is rejected outright, since every later step starts from it as an absolute
    // folder.
    if (!home.startsWith(QLatin1Char('/')))
        return {};
    QStringList kept;
    // SkipEmptyParts drops doubled and trailing slashes, so "/home//ann/./" keeps "home" and "ann"
    // and becomes "/home/ann".
    for (const QString& part : home.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part != QLatin1String("."))
            kept.append(part);
    }
    // For the root itself kept stays empty and the result is "/".
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

std::optional<QStringList> ConfinedPath::componentsInside(const QString& home, const QString& path)
{
    const QString plain = plainHome(home);
    // An empty plain home marks a rejected home; a NUL character would cut the path short once it
    // is encoded as a C string for the system calls.
    if (plain.isEmpty() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    const QStringList homeParts = plain.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Compared component by component, so "/home/annex/x" is not inside "/home/ann", though its
    // text starts the same way.
    if (parts.size() < homeParts.size() || parts.mid(0, homeParts.size()) != homeParts)
        return std::nullopt;
    // For home "/home/ann" and path "/home/ann/.ssh/keys" this gives ".ssh" and "keys"; the home
    // itself gives an empty list.
    return parts.mid(homeParts.size());
}

ConfinedPath::Folder ConfinedPath::ownedBy(Folder folder, uid_t owner, const QString& path)
{
    struct stat status {};
    if (!folder.fd.isOpen())
        return folder;
    // A failed fstat reports only its errno, with no path or owner.
    if (::fstat(folder.fd.get(), &status) != 0)
        return {{}, errno, {}, 0};
    // The path and owner go back with the refusal so the caller can name the folder that stood in
    // the way.
    if (status.st_uid != owner)
        return {{}, EACCES, path, status.st_uid};
    return folder;
}

ConfinedPath::Folder ConfinedPath::openFolder(const QString& home, const QStringList& components,
                                              std::optional<Creator> creator, std::vector<FileDescriptor>* opened)
{
    // Kept until the function returns, so the whole walk, every folder made and every ownership
    // check happen as the creator's account.
    std::optional<FileSystemIdentity> acting;
    if (creator)
        acting.emplace(creator->account);
    QString path = plainHome(home);
    // The home is opened by its path as trusted; only the components below it get O_NOFOLLOW.
    FileDescriptor current(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isOpen())
        return {{}, errno};
    for (const QString& component : components) {
        const QByteArray name = QFile::encodeName(component);
        // O_NOFOLLOW makes openat fail on a symbolic link rather than follow it, and O_DIRECTORY
        // fails on anything that is not a folder.
        int fd = ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing component is made, and only when there is a creator; any other failure
        // ends the walk with its errno.
        if (fd < 0 && errno == ENOENT && creator) {
            // Made only in a folder of the account's.
            Folder above = ownedBy({std::move(current), 0}, creator->account.uid, path);
            // When refused, `above` carries EACCES with this folder's path and owner, and the
            // descriptor moved into it closes with it.
            if (!above.fd.isOpen())
                return above;
            current = std::move(above.fd);
            // EEXIST is accepted because the name may have appeared since the first openat; the
            // second openat then decides whether it is a folder and not a link.
            if (::mkdirat(current.get(), name.constData(), 0700) != 0 && errno != EEXIST)
                return {{}, errno};
            fd = ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            return {{}, errno};
        FileDescriptor next(fd);
        // A duplicate is kept because `current` is replaced on the next step and closes its
        // descriptor; the list ends with the folder returned.
        if (opened)
            opened->push_back(FileDescriptor(::dup(fd)));
        current = std::move(next);
        // The path only names folders in refusals; nothing is opened by it below the home.
        path += QLatin1Char('/') + component;
    }
    // The folder returned must be the account's as well, whether it was just made or already
    // there.
    if (creator)
        return ownedBy({std::move(current), 0}, creator->account.uid, path);
    return {std::move(current), 0};
}

} // namespace zuvo::helper
