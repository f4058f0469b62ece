#pragma once

#include "Platform/UserFolderMove.h"
#include "Transfer/Wire/SharedPlace.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>

namespace zuvo {

// Where the files of one migration land when two of them would share a place on the
// destination. Moving user folders by kind can merge two folders of the source into one: a
// German desktop's ~/Dokumente/x.txt moves to the new home's ~/Documents/x.txt, where a leftover
// ~/Documents/x.txt lands too. Of the files that would share a place, the one that moved with
// its kind keeps it (the settings rewritten for the new home point at it); each other lands
// beside it as "<name> (from <its source folder>)<extension>", numbered when that name is taken
// as well. A file whose place a folder of the migration needs lands beside it the same way.
// Folders that share a place merge; the mode and time of the one that moved with its kind hold.
//
// Where two source folders merge, names that differ only in letter case count as one place: the
// merged folder may lie on a file system that does not tell them apart. Names within one source
// folder are left as the source has them.
//
// The rule reads only the paths, never their order, so both computers come to the same places
// from one manifest; files an earlier run of the transfer placed stay where they are. A name
// beside is never one the destination already holds: the destination takes the next name the
// plan leaves free (besideNames()) and tells where the file landed (placedAt()). A value, safe on
// any thread.
class SharedPlaces {
public:
    struct File {
        QString relativePath;
        QString categoryID;
    };

    // What an earlier run of the same transfer placed.
    struct Earlier {
        // The files in place.
        QSet<QString> placed;
        // Where files were placed beside another (tilde paths); it holds for those in place.
        std::map<QString, QString> beside;
    };

    // The names beside another a file may take, its planned one first: as many as the review
    // asks the destination about as placing tries there.
    static constexpr qsizetype kNamesBeside = 100;

    // Every file at the place the move gives it.
    SharedPlaces() = default;

    // The places of `files` and `folders` (received tilde paths) when the user folders move by
    // `move`.
    static SharedPlaces find(const QList<File>& files, const QStringList& folders, const UserFolderMove& move,
                             const Earlier& earlier = {});

    // The tilde path at which a received path lands: beside another, or where `move` puts it.
    QString placed(const QString& receivedPath, const UserFolderMove& move) const;
    // Whether the file lands beside another.
    bool isBeside(const QString& receivedPath) const { return m_beside.find(receivedPath) != m_beside.end(); }
    // The names a file placed beside another may take there, at most `count`, in the order they
    // are tried: where it lands now, then the numbers after its own that no file of the plan
    // claims. Empty for a file that keeps its place.
    QStringList besideNames(const QString& receivedPath, qsizetype count) const;
    // The plan with the file placed beside another landed at `placedAs`, one of its names beside.
    SharedPlaces placedAt(const QString& receivedPath, const QString& placedAs) const;

    // The files placed beside another, by relative path; empty when every file keeps its place.
    const std::map<QString, QString>& beside() const { return m_beside; }
    // The same with the places they would share, in path order.
    const QList<SharedPlace>& entries() const { return m_entries; }
    // A folder of the manifest whose place another folder of it takes: the other's mode and
    // time hold there.
    bool givesWay(const QString& folderPath) const { return m_givingWay.contains(folderPath); }

private:
    // How a name beside is made: "<stem> (from <origin>[, <number>])<extension>" in `folder`.
    struct BesideName {
        QString folder;
        QString stem;
        QString origin;
        QString extension;
        int number = 1;
    };

    std::map<QString, QString> m_beside;
    // The files named beside another by this plan, by relative path.
    std::map<QString, BesideName> m_names;
    // The places, case-folded, that files and folders of the plan claim in the folders where
    // files land beside another.
    QSet<QString> m_claimed;
    QList<SharedPlace> m_entries;
    QSet<QString> m_givingWay;
};

} // namespace zuvo
