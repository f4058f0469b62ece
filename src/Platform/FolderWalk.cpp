/*
 * Walks names one at a time over a stack of folder descriptors whose bottom is the base. next()
 * takes names from the queue, enter() pushes a folder, ".." pops one, and follow() puts a link's
 * names at the front of the queue. m_walked holds one name per pushed folder so that pathOf() can
 * rebuild the path, and every descriptor is closed when it is popped or when the walk ends.
 */
#include "Platform/FolderWalk.h"

#include <QFile>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

namespace zuvo {

FolderWalk::FolderWalk(int base, QByteArrayList baseNames, const QByteArrayList& names)
    : m_baseNames(std::move(baseNames))
    , m_folders{base}
    , m_left(names.cbegin(), names.cend())
{
    // The names of an absolute link target lose their empty parts too, so both lists must be free
    // of empties for the prefix comparison in follow() to match.
    m_baseNames.removeAll(QByteArray());
}

FolderWalk::~FolderWalk()
{
    for (const int fd : m_folders)
        ::close(fd);
}

std::optional<QByteArray> FolderWalk::next()
{
    while (!m_left.empty()) {
        QByteArray name = m_left.front();
        m_left.pop_front();
        if (name.isEmpty() || name == ".")
            continue;
        if (name != "..")
            return name;
        // ".." closes the folder entered last; at the base it ends the walk as escaped, except
        // when the base is "/", where it stays at "/" and the walk goes on.
        if (m_folders.size() > 1) {
            ::close(m_folders.back());
            m_folders.pop_back();
            m_walked.removeLast();
        } else if (!m_baseNames.isEmpty()) {
            m_escaped = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void FolderWalk::enter(int fd, const QByteArray& name)
{
    m_folders.push_back(fd);
    m_walked.append(name);
}

FolderWalk::Followed FolderWalk::follow(const QByteArray& name)
{
    if (++m_links > kMaxLinks)
        return Followed::tooManyLinks;
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(folder(), name.constData(), target.data(), size_t(target.size()));
    // Zero bytes, or a target that fills the whole buffer, is refused with an errno set here; a
    // negative length already left readlinkat's errno.
    if (length <= 0 || length >= target.size()) {
        if (length >= 0)
            errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return Followed::unreadable;
    }
    target.truncate(length);
    QByteArrayList names = target.split('/');
    if (target.startsWith('/')) {
        names.removeAll(QByteArray());
        // Named from the root, it must name the base as the base is written, before anything.
        if (names.size() < m_baseNames.size() || names.mid(0, m_baseNames.size()) != m_baseNames)
            return Followed::outsideBase;
        names = names.mid(m_baseNames.size());
        backToBase();
    }
    // Pushing in reverse keeps the target's order: target "a/b" in front of "c" leaves "a", "b",
    // "c".
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        m_left.push_front(*it);
    return Followed::yes;
}

QString FolderWalk::pathOf(const QByteArray& name) const
{
    return QFile::decodeName('/' + (m_baseNames + m_walked + QByteArrayList{name}).join('/'));
}

void FolderWalk::backToBase()
{
    while (m_folders.size() > 1) {
        ::close(m_folders.back());
        m_folders.pop_back();
    }
    m_walked.clear();
}

} // namespace zuvo
