#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>

namespace zuvo {

// Where one home's user folders go in another: the folder of each kind ("documents",
// "pictures" …; see HomePlaces) onto the other home's folder of the same kind, so that a German
// desktop's ~/Dokumente fills an English desktop's ~/Documents. A kind only one of the two homes
// has, or that both keep in the same place, stays where it is. Paths are home-relative tilde
// paths; a folder that is not one ("~" itself, "/x", "~/a/../b") is not moved. A value, safe on
// any thread.
class UserFolderMove {
public:
    // Kind → tilde folder.
    using Folders = std::map<QString, QString>;

    // Moves nothing.
    UserFolderMove() = default;
    UserFolderMove(const Folders& from, const Folders& to);

    // `tildePath` with the folder of a kind it lies in (the most specific one, by whole
    // components) replaced by the other home's folder of that kind; unchanged when it lies in
    // none that moves.
    QString apply(const QString& tildePath) const;

    // The folders that move, from → to, by kind name; a folder two kinds share moves with the
    // first.
    const QList<std::pair<QString, QString>>& moves() const { return m_moves; }
    bool isEmpty() const { return m_moves.isEmpty(); }
    // Each move as the screens show it, home-relative: "Dokumente → Documents".
    QStringList landings() const;

    bool operator==(const UserFolderMove&) const = default;

private:
    QList<std::pair<QString, QString>> m_moves;
};

} // namespace zuvo
