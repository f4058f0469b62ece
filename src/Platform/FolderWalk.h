#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace zuvo {

// A path walked one name at a time from a folder held open, as the system would walk it, but
// with every step taken by the caller, who judges what it meets before it passes: the folders
// entered are held by descriptor, ".." leaves the one entered last, and a symbolic link met on
// the way is replaced by the names it holds. What is walked is never reached through a link the
// walk did not follow, so what ".." leaves is the folder above, as the system has it.
class FolderWalk {
public:
    // How following a link went.
    enum class Followed { yes, tooManyLinks, outsideBase, unreadable };

    // The links one walk follows at most, as the system does.
    static constexpr int kMaxLinks = 40;

    // Walks `names` from the folder open as `base`, which it takes; `baseNames` are that
    // folder's names from "/" (none for "/" itself).
    FolderWalk(int base, QByteArrayList baseNames, const QByteArrayList& names);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The next name to pass, after the "." and ".." before it; nothing once every name is
    // passed, or when ".." would leave the base (escaped() then tells). Above "/" is "/".
    std::optional<QByteArray> next();
    bool escaped() const { return m_escaped; }
    // Whether no name is left after the one next() gave.
    bool atEnd() const { return m_left.empty(); }

    // The folder the next name is in.
    int folder() const { return m_folders.back(); }
    // Goes into the folder `name`, open as `fd`, which the walk takes.
    void enter(int fd, const QByteArray& name);
    // Puts the names the link `name` in folder() holds before those left: from the base again
    // when it names an absolute path, which must lie at or below the base. `unreadable` leaves
    // errno set.
    Followed follow(const QByteArray& name);

    // The path of `name` in folder(), as walked.
    QString pathOf(const QByteArray& name) const;

private:
    void backToBase();

    QByteArrayList m_baseNames;
    std::vector<int> m_folders;
    QByteArrayList m_walked;
    std::deque<QByteArray> m_left;
    int m_links = 0;
    bool m_escaped = false;
};

} // namespace zuvo
