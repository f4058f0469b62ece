#pragma once

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zuvo {

// The temporary files of one transfer, each written down before it is made, so that every one
// can be removed again however a run ended: killed right after making one that no checkpoint
// lists yet, or its removal failed at the time. The journal is a file of the transfer's own
// beside its checkpoint; entries are appended as files are made and dropped once they were put
// in place or removed.
//
// A temporary file of the transfer carries the transfer's tag in its name, so that nothing
// named otherwise is ever taken for one of them.
//
// The journal also keeps the hidden names that files a cancel removes stand under for a moment
// (AsideRemoval), each written down before its file is moved there and dropped once the file is
// gone or back: a removal ended midway leaves the file to be given its name back.
//
// The journal is this program's own: it is read and written with the program's own rights in
// the program's own folder, also from a thread that acts for another account
// (FileSystemIdentity), as root does in the home it receives into.
//
// Safe to use from several threads. A journal that cannot be written (the state folder is not
// writable, the disk is full) still holds its entries for the runs of this process, says so in
// the log and is written whole again at its next entry; only a run killed before then leaves
// what it made.
class TemporaryJournal {
public:
    // The journal of the transfer `transferID` in the folder of checkpoints, `folder`.
    TemporaryJournal(const QString& folder, const QString& transferID);
    ~TemporaryJournal();
    TemporaryJournal(const TemporaryJournal&) = delete;
    TemporaryJournal& operator=(const TemporaryJournal&) = delete;

    // Eight hexadecimal digits that only this transfer's temporary files carry.
    static QString tagOf(const QString& transferID);
    const QString& tag() const { return m_tag; }
    // A new token for a temporary file's name: the tag, then eight random digits.
    QString newToken() const;
    // Whether `path` names a temporary file of this transfer.
    bool isOwnTemporary(const QString& path) const;

    const QString& path() const { return m_path; }

    // Writes down a temporary file about to be made.
    void record(const QString& temporary);
    // The file no longer exists as a temporary file: put in place, or removed.
    void settle(const QString& temporary);
    // What is written down and not settled: this run's, and what earlier runs left.
    QStringList outstanding();
    // Rewrites the journal with only what is outstanding; removes it when nothing is.
    void compact();

    // A file standing aside under a hidden name in its folder while it is being removed.
    struct Aside {
        // Where the file is at home.
        QString path;
        // Its hidden name in the same folder.
        QString name;

        QString asidePath() const;
        bool operator==(const Aside&) const = default;
    };
    // Writes down that the file at `aside.path` is about to be moved to `aside.name`; false when
    // that could not be written, and the file is not to be moved.
    bool recordAside(const Aside& aside);
    // The file no longer stands under that name: it is gone, or back.
    void settleAside(const Aside& aside);
    // What is written down and not settled, sorted.
    QList<Aside> asides();

private:
    // Each with the mutex held.
    void load();
    // False when the entry could not be written to the file.
    bool append(const QString& entry);
    void writeWhole();
    void closeFile();

    const QString m_path;
    const QString m_tag;
    QMutex m_mutex;
    bool m_loaded = false;
    QSet<QString> m_outstanding;
    // Each aside as written down (encodedAside()).
    QSet<QString> m_asides;
    // Entries appended since the journal was last written whole.
    qsizetype m_appended = 0;
    // Kept open for appending between rewrites: a file is made for every one received.
    int m_fd = -1;
    // The file lacks entries held here (a write failed): it is written whole at the next entry.
    bool m_behind = false;
};

} // namespace zuvo
