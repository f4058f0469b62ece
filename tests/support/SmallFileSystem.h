#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

namespace zuvo::test {

// A file system of `size` mounted on `folder` for as long as it lives, its top folder given to
// `owner` when one is named. Mounting needs root; mounted() says whether it worked.
class SmallFileSystem {
public:
    SmallFileSystem(const QString& folder, const char* size, std::optional<std::pair<uid_t, gid_t>> owner = {})
        : m_folder(QFile::encodeName(folder))
    {
        QByteArray options = QByteArray("size=") + size + ",mode=0755";
        if (owner)
            options += ",uid=" + QByteArray::number(owner->first) + ",gid=" + QByteArray::number(owner->second);
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }

    // Another program takes every byte that is left.
    void fill() const
    {
        const int fd = ::open((m_folder + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray block(64 * 1024, 'f');
        while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

} // namespace zuvo::test
