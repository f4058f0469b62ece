#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace zuvo {

// A folder inside an account's home, reached from the home one folder at a time without
// following any symbolic link below it: what root does in another account's home must never be
// led elsewhere by a link that account planted. The home's own path comes from the account
// database and is trusted as it stands. Holds the folder open; work in it goes through the
// *at calls on fd(). Failures throw std::system_error carrying the errno of the call that failed.
class ConfinedFolder {
public:
    // Who a folder made on the way belongs to from the moment it is made.
    struct Creator {
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // Opens `folder`, an absolute path that is `home` or lies below it by whole components (no
    // "." or ".." on the way). With a creator, missing folders are made and given to it.
    static ConfinedFolder open(const QString& home, const QString& folder,
                               std::optional<Creator> creator = std::nullopt);
    // The folder holding `path` (below `home`), opened as above, and the last name of `path`.
    static std::pair<ConfinedFolder, QByteArray> openParent(const QString& home, const QString& path,
                                                           std::optional<Creator> creator = std::nullopt);

    // The home this process keeps to by this walk when it works in `home`: the home itself when
    // the process runs as root and another account owns `home` (or it cannot be looked at);
    // nothing when the process may follow the links there as their own user does.
    static std::optional<QString> keptHome(const QString& home);

    // Opens the entry at `path` with `flags`, never through a link at it: below `keptHome`, its
    // folder opened as open() does, when given; by its path otherwise. A descriptor, or -1
    // with errno set.
    static int openEntry(const std::optional<QString>& keptHome, const QString& path, int flags);
    // The status of the entry at `path` itself, its folder reached as openEntry() does; 0, or -1
    // with errno set.
    static int statusOf(const std::optional<QString>& keptHome, const QString& path, struct stat& status);
    // Removes the file at `path`, its folder reached as openEntry() does; 0, or -1 with errno set.
    static int removeFile(const std::optional<QString>& keptHome, const QString& path);

    ConfinedFolder(ConfinedFolder&& other) noexcept;
    ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;
    ~ConfinedFolder();

    int fd() const { return m_fd; }
    // The descriptor, now the caller's to close.
    int release();

private:
    explicit ConfinedFolder(int fd);

    int m_fd = -1;
};

} // namespace zuvo
