#include "zuvoHelper/ConfinedPath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zuvo::helper {

QString ConfinedPath::plainHome(const QString& home)
{
    if (!home.startsWith(QLatin1Char('/')))
        return {};
    QStringList kept;
    for (const QString& part : home.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part != QLatin1String("."))
            kept.append(part);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

std::optional<QStringList> ConfinedPath::componentsInside(const QString& home, const QString& path)
{
    const QString plain = plainHome(home);
    if (plain.isEmpty() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    const QStringList homeParts = plain.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < homeParts.size() || parts.mid(0, homeParts.size()) != homeParts)
        return std::nullopt;
    return parts.mid(homeParts.size());
}

ConfinedPath::Folder ConfinedPath::openFolder(const QString& home, const QStringList& components,
                                              std::optional<Creator> creator, std::vector<FileDescriptor>* opened)
{
    FileDescriptor current(::open(QFile::encodeName(plainHome(home)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isOpen())
        return {{}, errno};
    for (const QString& component : components) {
        const QByteArray name = QFile::encodeName(component);
        int fd = ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool made = false;
        if (fd < 0 && errno == ENOENT && creator) {
            made = ::mkdirat(current.get(), name.constData(), 0777) == 0;
            if (!made && errno != EEXIST)
                return {{}, errno};
            fd = ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            return {{}, errno};
        FileDescriptor next(fd);
        if (made && ::fchown(fd, creator->uid, creator->gid) != 0)
            return {{}, errno};
        if (opened)
            opened->push_back(FileDescriptor(::dup(fd)));
        current = std::move(next);
    }
    return {std::move(current), 0};
}

} // namespace zuvo::helper
